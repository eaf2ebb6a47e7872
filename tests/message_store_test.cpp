#include "codec/message_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "json_lines.h"

namespace smstag {
namespace {

// The published PDUs of tests/data/deliver.jsonl, by id.
const testdata::Json& Vector(const std::string& id) {
  static const std::map<std::string, testdata::Json> rows = [] {
    std::string error;
    std::map<std::string, testdata::Json> m;
    for (auto& row :
         testdata::ReadJsonLines(std::string(SMSTAG_TESTDATA_DIR) + "/deliver.jsonl", &error))
      m[row["id"].str] = row;
    EXPECT_EQ(error, "");
    return m;
  }();
  auto it = rows.find(id);
  EXPECT_NE(it, rows.end()) << id;
  static const testdata::Json kNone;
  return it == rows.end() ? kNone : it->second;
}

std::string Wide(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
  return out;
}

// "%s#%s#" and the pad byte, then the text as 16-bit units, low byte first.
std::string Received(const std::string& sender, const std::string& stamp, const std::string& body) {
  std::string s = sender + "#" + stamp + "#";
  if (s.size() % 2) s += '\0';
  return s + body;
}
std::string Received(const testdata::Json& row, const std::u16string& text) {
  return Received(row["sender"].str, "20" + row["scts"].str, Wide(text));
}

std::string Bytes(const MsgNode* n) {
  return std::string(reinterpret_cast<const char*>(n->data), n->len);
}

// A part as the decoder leaves it: 7-bit, one septet per byte.
DecodedPdu Part(const char* sender, uint16_t ref, uint8_t total, uint8_t seq,
                const std::string& septets) {
  DecodedPdu r = {};
  std::strncpy(r.sender, sender, sizeof r.sender - 1);
  std::strcpy(r.timestamp, "2024-01-15 08:30:00");
  r.first_octet = 0x44;
  r.udl = uint8_t(septets.size());
  std::memcpy(r.user_data, septets.data(), septets.size());
  r.part_flag = 1;
  r.part_ref = ref;
  r.part_total = total;
  r.part_seq = seq;
  return r;
}

class StoreTest : public ::testing::Test {
 protected:
  // The clock stands still unless a test steps it.
  StoreTest() { now_ = 5000; }
  ~StoreTest() override {
    for (MsgList* l : {&raw_, &inbox_, &parts_}) MsgList_Clear(l);
  }
  void Raw(uint16_t key, const std::string& hex) {
    ASSERT_EQ(MsgList_Append(&raw_, MsgNode_New(key, hex.data(), uint16_t(hex.size()))), 1);
  }
  // A part as the store keeps it, arrived now.
  void Add(const DecodedPdu& part) {
    const WaitingPart waiting{part, now_};
    ASSERT_EQ(MsgList_Append(&parts_, MsgNode_New(part.part_ref, &waiting, sizeof waiting)), 1);
  }
  static inline uint64_t now_ = 0;
  // Each returns how many messages went out with a part missing.
  int32_t Store() { return StoreMessages(&raw_, &inbox_, &parts_, now_); }
  int32_t Assemble() { return AssembleParts(&parts_, &inbox_, now_); }
  // The inbox as (key, text) in list order.
  std::vector<std::pair<uint16_t, std::string>> Inbox() const {
    std::vector<std::pair<uint16_t, std::string>> v;
    for (const MsgNode* n = inbox_.head; n; n = n->next) v.emplace_back(n->key, Bytes(n));
    return v;
  }

  MsgList raw_ = {}, inbox_ = {}, parts_ = {};
};

using Inboxed = std::vector<std::pair<uint16_t, std::string>>;

// ---------------------------------------------------------------------------
// Single messages, byte for byte.

TEST_F(StoreTest, SingleMessageTexts) {
  const std::string hello = Wide(u"Hello");
  struct Case {
    const char* what;
    std::string pdu;
    std::string text;
  } cases[] = {
      {"worked 7-bit example", "0891214365870921F30405812143F500004210518003002305C8329BFD06",
       Received("12345", "2024-01-15 08:30:00", hello)},
      {"12-digit sender: a pad byte (gammu tests/at-sms)", Vector("gammu-at-sms-03")["pdu"].str,
       Received(Vector("gammu-at-sms-03"), u"Ok sir")},
      {"@ and the extension table (python-gsmmodem)", Vector("pgm-ext-accent")["pdu"].str,
       Received(Vector("pgm-ext-accent"), u"@{t\u00E9st}!")},
      {"class 1, DCS 0xF1 (ModemManager)", Vector("mm-dcsf1-sfr")["pdu"].str,
       Received(Vector("mm-dcsf1-sfr"), testdata::Utf16(Vector("mm-dcsf1-sfr")["text"].str))},
      {"8-bit octets as they are (ModemManager)", Vector("mm-pdu3-8bit")["pdu"].str,
       Received(Vector("mm-pdu3-8bit"), u"") + "\xE8\x32\x9B\xFD\x46\x97\xD9\xEC\x37\xDE"},
      {"compressed: prefix alone, odd, padded",
       "0891214365870921F3040481214300204210518003002305C8329BFD06",
       Received("1234", "2024-01-15 08:30:00", "")},
      {"UCS-2 up to its first U+0000",
       "0891214365870921F30405812143F500084210518003002306004100000042",
       Received("12345", "2024-01-15 08:30:00", Wide(u"A"))},
  };
  uint16_t key = 1;
  Inboxed want;
  for (const Case& c : cases) {
    Raw(key, c.pdu);
    want.emplace_back(key++, c.text);
  }
  Store();
  EXPECT_EQ(raw_.count, 0);
  const Inboxed got = Inbox();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i], want[i]);
  }
  // The first case in full: storage index 3 would give key 4; 36 bytes.
  EXPECT_EQ(want[0].second.size(), 36u);
  EXPECT_EQ(want[1].second[33], '\0');
}

TEST_F(StoreTest, OversizedSingleTextIsCutAt512Bytes) {
  // TP-UDL 255 with all 224 octets there (more than a TPDU may hold): 255
  // septets of 0, which is "@", behind a 26-byte prefix.
  Raw(1, "0891214365870921F30405812143F5000042105180030023FF" + std::string(448, '0'));
  Store();
  ASSERT_EQ(inbox_.count, 1);
  std::string at;
  for (int i = 0; i < (512 - 26) / 2; ++i) at += std::string("@\0", 2);
  EXPECT_EQ(Bytes(inbox_.head), Received("12345", "2024-01-15 08:30:00", at));
}

TEST_F(StoreTest, OnlySmsDeliverReachesTheInbox) {
  Raw(1, Vector("gammu-info-sr")["pdu"].str);         // status report
  Raw(2, "0011000B817044763185F60000AD044D76F80C");   // stored SMS-SUBMIT (gammu#333)
  Raw(3, "AFSDLF SDKFJSKDLFJLKSDJF");                 // not a PDU
  MsgList_Append(&raw_, MsgNode_New(4, nullptr, 0));  // no text at all
  Raw(5, Vector("gammu-at-sms-03")["pdu"].str);
  Store();
  EXPECT_EQ(raw_.count, 0);
  EXPECT_EQ(parts_.count, 0);
  ASSERT_EQ(inbox_.count, 1);
  EXPECT_EQ(inbox_.head->key, 5);
}

// ---------------------------------------------------------------------------
// Joining.

TEST_F(StoreTest, PartsAreJoinedInSequenceOrderWhateverTheirArrival) {
  // ModemManager's two-part test message, part 2 listed first.
  Raw(1, Vector("mm-multipart-2")["pdu"].str);
  Raw(2, Vector("mm-multipart-1")["pdu"].str);
  // gammu's two UCS-2 parts behind a 9-octet header: "A" and "B".
  Raw(3, Vector("gammu-cmt-ucs2-concat-2")["pdu"].str);
  Raw(4, Vector("gammu-cmt-ucs2-concat-1")["pdu"].str);
  Store();
  const testdata::Json& first = Vector("mm-multipart-1");
  const std::u16string joined =
      testdata::Utf16(first["text"].str + Vector("mm-multipart-2")["text"].str);
  EXPECT_EQ(Inbox(), (Inboxed{{500 + 76, Received(first, joined)},
                              {500 + 42, Received(Vector("gammu-cmt-ucs2-concat-1"), u"AB")}}));
  EXPECT_EQ(parts_.count, 0);
  EXPECT_EQ(raw_.count, 0);
}

TEST_F(StoreTest, AWholeGroupIsJoinedAtTheEndOfThePassThatCompletesIt) {
  // Hel + lo, reference 0x2A; part 1 alone first.
  const DecodedPdu p1 = Part("12345", 0x2A, 2, 1, "Hel"), p2 = Part("12345", 0x2A, 2, 2, "lo");
  Add(p1);
  Assemble();
  EXPECT_EQ(inbox_.count, 0);
  EXPECT_EQ(parts_.count, 1);
  // A single message stored in the same pass stands before the joined one.
  Raw(9, "0891214365870921F30405812143F500004210518003002305C8329BFD06");
  Add(p2);
  EXPECT_EQ(Store(), 0);  // whole: nothing is counted
  EXPECT_EQ(Inbox(), (Inboxed{{9, Received("12345", "2024-01-15 08:30:00", Wide(u"Hello"))},
                              {542, Received("12345", "2024-01-15 08:30:00", Wide(u"Hello"))}}));
  EXPECT_EQ(parts_.count, 0);
}

TEST_F(StoreTest, PartsThatCannotBeJoinedAreDropped) {
  // Part 1 read twice (a deletion that failed), once in the same pass and once later.
  Add(Part("12345", 7, 2, 1, "ab"));
  Add(Part("12345", 7, 2, 1, "ab"));
  Assemble();
  EXPECT_EQ(parts_.count, 1);
  Add(Part("12345", 7, 2, 1, "ab"));
  Add(Part("12345", 7, 0, 0, "x"));  // total 0
  Add(Part("12345", 7, 2, 0, "x"));  // sequence 0
  Add(Part("12345", 7, 2, 3, "x"));  // beyond the total
  Add(Part("12345", 7, 2, 2, "cd"));
  Assemble();
  EXPECT_EQ(Inbox(), (Inboxed{{507, Received("12345", "2024-01-15 08:30:00", Wide(u"abcd"))}}));
  EXPECT_EQ(parts_.count, 0);
}

TEST_F(StoreTest, GroupsAreKeptApartBySenderReferenceAndTotal) {
  const std::string stamp = "2024-01-15 08:30:00";
  Add(Part("111", 0x10, 2, 2, "B2"));
  Add(Part("222", 0x10, 2, 1, "a1"));
  Add(Part("111", 0x10, 2, 1, "A1"));
  Add(Part("111", 0x10, 3, 1, "x"));    // same sender and reference, other total
  Add(Part("111", 0x0210, 2, 1, "y"));  // 16-bit reference, same low byte
  Add(Part("222", 0x10, 2, 2, "a2"));
  Add(Part("111", 0x0210, 2, 2, "z"));
  Assemble();
  // Every key is 500 + the reference modulo 256.
  EXPECT_EQ(Inbox(), (Inboxed{{516, Received("111", stamp, Wide(u"A1B2"))},
                              {516, Received("222", stamp, Wide(u"a1a2"))},
                              {516, Received("111", stamp, Wide(u"yz"))}}));
  EXPECT_EQ(parts_.count, 1);  // part 1 of 3 waits for its partners
}

TEST_F(StoreTest, AnEscapeAtTheEndOfAPartCarriesIntoTheNext) {
  Add(Part("12345", 1, 2, 1, "ab\x1B"));
  Add(Part("12345", 1, 2, 2,
           "\x65"
           "c"));
  Assemble();
  ASSERT_EQ(inbox_.count, 1);
  EXPECT_EQ(Bytes(inbox_.head), Received("12345", "2024-01-15 08:30:00", Wide(u"ab\u20ACc")));
}

TEST_F(StoreTest, JoinedTextStopsBeforeThePartThatWouldPass2048Bytes) {
  // 7-bit: a 26-byte prefix and 306 bytes a part; six parts give 1862.
  for (uint8_t seq = 1; seq <= 7; ++seq)
    Add(Part("12345", 3, 7, seq, std::string(153, char('a' + seq))));
  // UCS-2: 134 octets a part; fifteen give 2036.
  for (uint8_t seq = 1; seq <= 16; ++seq) {
    DecodedPdu p = Part("12345", 4, 16, seq, "");
    p.dcs = 0x08;
    p.udl = 134;
    for (int i = 0; i < 134; i += 2) p.user_data[i] = uint8_t('@' + seq);
    Add(p);
  }
  Assemble();
  ASSERT_EQ(inbox_.count, 2);
  const std::string seven = Bytes(inbox_.head), ucs2 = Bytes(inbox_.tail);
  EXPECT_EQ(seven.size(), 1862u);
  EXPECT_EQ(seven.substr(26, 2), std::string("b\0", 2));
  EXPECT_EQ(seven.substr(1860, 2), std::string("g\0", 2));
  EXPECT_EQ(ucs2.size(), 2036u);
  EXPECT_EQ(ucs2[2034], char('@' + 15));
  EXPECT_EQ(parts_.count, 0);
}

// ---------------------------------------------------------------------------
// Parts whose message never completes.

std::string Mark() { return Wide(kMissingPartMark); }

TEST_F(StoreTest, AnIncompleteMessageGoesOutAfterItsTimeWithTheMarkOnce) {
  const std::string stamp = "2024-01-15 08:30:00";
  Add(Part("12345", 9, 3, 3, "three"));
  Add(Part("12345", 9, 3, 1, "one"));
  now_ += kIncompleteMs - 1;
  EXPECT_EQ(Assemble(), 0);
  EXPECT_EQ(inbox_.count, 0);
  EXPECT_EQ(parts_.count, 2);
  now_ += 1;
  EXPECT_EQ(Assemble(), 1);
  const Inboxed once = {{509, Received("12345", stamp, Wide(u"one") + Mark() + Wide(u"three"))}};
  EXPECT_EQ(Inbox(), once);
  EXPECT_EQ(parts_.count, 0);
  now_ += kIncompleteMs;
  EXPECT_EQ(Assemble(), 0);
  EXPECT_EQ(Inbox(), once);
  // Part 2 comes after all: a message of its own, which waits its own time.
  DecodedPdu late = Part("12345", 9, 3, 2, "two");
  std::strcpy(late.timestamp, "2024-01-15 08:31:10");
  Add(late);
  now_ += kIncompleteMs - 1;
  EXPECT_EQ(Assemble(), 0);
  EXPECT_EQ(inbox_.count, 1);
  now_ += 1;
  EXPECT_EQ(Assemble(), 1);
  ASSERT_EQ(inbox_.count, 2);
  EXPECT_EQ(Bytes(inbox_.tail),
            Received("12345", "2024-01-15 08:31:10", Mark() + Wide(u"two") + Mark()));
}

TEST_F(StoreTest, TheTimeIsTheFirstPartsArrivalAndPartsGetTheClockOfTheirPass) {
  // Parts decoded by the store carry the driver's clock, not the PDU's.
  Raw(1, Vector("mm-multipart-1")["pdu"].str);
  Store();
  ASSERT_EQ(parts_.count, 1);
  EXPECT_EQ(reinterpret_cast<const WaitingPart*>(parts_.head->data)->arrived_ms, now_);
  now_ += kIncompleteMs / 2;
  Add(Part("999", 1, 3, 2, "b"));
  now_ += kIncompleteMs / 2;
  Store();
  // The ModemManager part has waited its time; the other only half of it.
  ASSERT_EQ(inbox_.count, 1);
  EXPECT_EQ(inbox_.head->key, 500 + 76);
  EXPECT_EQ(parts_.count, 1);
}

TEST_F(StoreTest, AnOrphanPartNeverJoinsALaterMessageOfTheSameReference) {
  // Part 2 of an earlier message waits; its reference comes round again.
  const std::string old_stamp = "2024-01-15 08:30:00", new_stamp = "2024-01-16 09:00:00";
  struct Case {
    const char* what;
    std::vector<DecodedPdu> parts;  // after the orphan, in arrival order
    Inboxed inbox;
    int32_t waiting;
    int32_t incomplete;  // of the messages delivered
  } cases[] = {
      {"a day later: the orphan goes out marked, the new message whole",
       {Part("12345", 5, 2, 1, "N1"), Part("12345", 5, 2, 2, "N2")},
       {{505, Received("12345", old_stamp, Mark() + Wide(u"O2"))},
        {505, Received("12345", new_stamp, Wide(u"N1N2"))}},
       0,
       1},
      {"close in time, part 2 first: another text in the orphan's place",
       {Part("12345", 5, 2, 2, "N2"), Part("12345", 5, 2, 1, "N1")},
       {{505, Received("12345", old_stamp, Wide(u"N1N2"))}},
       1,
       0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Add(Part("12345", 5, 2, 2, "O2"));
    for (DecodedPdu& p : c.parts) {
      if (std::string(c.what).rfind("a day", 0) == 0) std::strcpy(p.timestamp, new_stamp.c_str());
      Add(p);
    }
    EXPECT_EQ(Assemble(), c.incomplete);
    EXPECT_EQ(Inbox(), c.inbox);
    EXPECT_EQ(parts_.count, c.waiting);
    MsgList_Clear(&inbox_);
    MsgList_Clear(&parts_);
  }
}

TEST_F(StoreTest, BeyondItsBoundPartListGivesUpTheGroupThatWaitedLongest) {
  for (int32_t i = 0; i <= kPartListMax; ++i) {
    Add(Part(std::to_string(1000 + i).c_str(), uint16_t(i), 2, 2, "p"));
    now_ += 1;
  }
  EXPECT_EQ(Assemble(), 1);
  EXPECT_EQ(Inbox(),
            (Inboxed{{500, Received("1000", "2024-01-15 08:30:00", Mark() + Wide(u"p"))}}));
  EXPECT_EQ(parts_.count, kPartListMax);
}

TEST_F(StoreTest, RoomCountsEveryMessageTheStoreMayStillMake) {
  for (int i = 0; i < kInboxMax - 10; ++i) MsgList_Append(&inbox_, MsgNode_New(1, "x", 1));
  for (uint16_t i = 0; i < 6; ++i) Add(Part("1", i, 2, 1, "p"));
  Raw(1, Vector("gammu-at-sms-03")["pdu"].str);
  Raw(2, Vector("gammu-at-sms-03")["pdu"].str);
  EXPECT_EQ(StoreRoom(inbox_.count, &raw_, &parts_), 2);
  Raw(3, Vector("gammu-at-sms-03")["pdu"].str);
  Raw(4, Vector("gammu-at-sms-03")["pdu"].str);
  Raw(5, Vector("gammu-at-sms-03")["pdu"].str);
  EXPECT_EQ(StoreRoom(inbox_.count, &raw_, &parts_), 0);
}

// A one-part-of-two 8-bit SMS-DELIVER from 12345, reference ref, one text octet.
std::string OrphanPdu(uint8_t ref, uint8_t octet) {
  char hex[80];
  std::snprintf(hex, sizeof hex, "004405812143F50004421051800300230705%s%02X0201%02X", "0003", ref,
                octet);
  return hex;
}

TEST_F(StoreTest, PartsThatNeverCompleteKeepMemoryBoundedAndAreAllDelivered) {
  // 100,000 first parts of two, each a message of its own, taken only while
  // the store has room, as the poll does; the host fetches now and then.
  // Bytes held: every node with its data block and zero tail.
  const auto held = [](const MsgList& l) {
    size_t bytes = 0;
    for (const MsgNode* n = l.head; n; n = n->next)
      bytes += sizeof(MsgNode) + n->len + kNodeZeroTail;
    return bytes;
  };
  constexpr int32_t kParts = 100000;
  const size_t bound = size_t(kInboxMax) * (sizeof(MsgNode) + kJoinedTextMax + kNodeZeroTail) +
                       size_t(kInboxMax) * (sizeof(MsgNode) + sizeof(WaitingPart) + kNodeZeroTail);
  // Empties inbox; counts the messages that went out marked.
  const auto FetchMarked = [this] {
    int32_t marked = 0;
    for (const MsgNode* n = inbox_.head; n; n = n->next)
      marked += Bytes(n).find(Mark()) != std::string::npos;
    MsgList_Clear(&inbox_);
    return marked;
  };
  size_t most = 0;
  int32_t taken = 0, fetched = 0, counted = 0, most_parts = 0, most_inbox = 0;
  for (int32_t pass = 0; taken < kParts; ++pass) {
    for (int32_t room = StoreRoom(inbox_.count, &raw_, &parts_); room > 0 && taken < kParts;
         --room, ++taken)
      Raw(1, OrphanPdu(uint8_t(taken), uint8_t(taken >> 8)));
    counted += Store();
    most = std::max(most, held(inbox_) + held(parts_));
    most_parts = std::max(most_parts, parts_.count);
    most_inbox = std::max(most_inbox, inbox_.count);
    now_ += 1000;
    if (pass % 7 == 6) fetched += FetchMarked();  // the host's fetches
  }
  now_ += kIncompleteMs;
  counted += Assemble();
  fetched += FetchMarked();
  EXPECT_EQ(fetched, kParts);  // each went out once, marked: nothing lost
  EXPECT_EQ(counted, kParts);  // and was counted once
  EXPECT_EQ(parts_.count, 0);
  EXPECT_LE(most_parts, kPartListMax);
  EXPECT_LE(most_inbox, kInboxMax);
  EXPECT_LE(most, bound);
  std::printf(
      "[ measured ] most held by inbox and part_list: %zu bytes (bound %zu); "
      "parts waiting at most %d, inbox at most %d\n",
      most, bound, int(most_parts), int(most_inbox));
}

TEST_F(StoreTest, NullListsAreLeftAlone) {
  Raw(1, "0891214365870921F30405812143F500004210518003002305C8329BFD06");
  StoreMessages(&raw_, nullptr, &parts_, now_);
  StoreMessages(&raw_, &inbox_, nullptr, now_);
  AssembleParts(nullptr, &inbox_, now_);
  EXPECT_EQ(raw_.count, 1);
  EXPECT_EQ(inbox_.count, 0);
}

}  // namespace
}  // namespace smstag
