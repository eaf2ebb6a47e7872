#include "sms/receive/poll.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "codec/cmgl.h"
#include "codec/message_store.h"
#include "modem_fixture.h"

namespace smstag {
namespace {

using host::Read;
using host::Silent;
using host::Sleep;
using host::Step;
using host::Write;
using Steps = std::vector<Step>;

// ---------------------------------------------------------------------------

TEST(ParseCmgl, IndexIsTheFirstFieldPlusOne) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"+CMGL: 3,1,,24\r\n", 4},
      {"+CMGL: 0,0,,23\r\n", 1},
      {"+CMGL: 17,3,35\r\n", 18},
      {"+CMGL: 65534,1,,22", 65535},
      {"+CMGL: 65535,1,,22", 65536},  // read without wrapping to 16 bits
      {"+CMGL: 65536,1,,22", 65537},
      {"+CMGL: 4294967296,1,,22", 100001},  // nor to 32
      {"+CMGL:  12 ,1,,24\r\n", 13},        // spaces around the number
      // An index that cannot be read: 0, never the key of storage index 0.
      {"+CMGL: 3", 0},                // no comma yet
      {"+CMGL: 3\r\n4,5,,6\r\n", 0},  // nor on this line
      {"+CMGL: ,1,,24\r\n", 0},       // no number before the comma
      {"+CMGL:  ,1,,24\r\n", 0},
      {"+CMGL: 1a,1,,24\r\n", 0},
      {"+CMGL: -1,1,,24\r\n", 0},
      {"+CMGL:3,1,,24\r\n", -1},  // no space on the line
      {nullptr, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseCmglIndex(c.text), c.value) << (c.text ? c.text : "null");
}

TEST(ParseCmgl, LengthIsTheLastFieldOfACompleteLine) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"+CMGL: 2,1,,24\r\n", 24},
      {"+CMGL: 1,0,\"\",23\r\n", 23},
      {"+CMGL: 1,0,\"a,b\",23\r\n", 23},  // a comma inside <alpha>
      {"+CMGL: 17,3,35\r\n", 35},         // <alpha> left out (ModemManager's Pantech case)
      {"+CMGL: 2,1,,24", 0},              // the line end has not arrived
      {"+CMGL: 2,1,,24\r", 0},
      {"+CMGL: 5\r\n+CMGL: 6,1,,30\r\n", 0},  // never the next line's fields
      {"+CMGL:2,1,,24\r\n", -1},
      {nullptr, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseCmglLength(c.text), c.value) << (c.text ? c.text : "null");
}

// ---------------------------------------------------------------------------

// The worked 7-bit example: 21 octets after its 9-octet service-centre part.
const std::string kHello = "0891214365870921F30405812143F500004210518003002305C8329BFD06";
// The same message from sender 54321.
const std::string kOther = "0891214365870921F30405814523F100004210518003002305C8329BFD06";

std::string Entry(int index, const std::string& pdu, int length = 21) {
  return "+CMGL: " + std::to_string(index) + ",1,," + std::to_string(length) + "\r\n" + pdu +
         "\r\n";
}

std::string File(const std::string& name) {
  std::ifstream in(std::string(SMSTAG_TESTDATA_DIR) + "/cmgl/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One read per line, line end included.
Steps Lines(const std::string& text) {
  Steps s;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    s.push_back(Read(text.substr(at, end - at)));
    at = end;
  }
  return s;
}

Steps Chunks(const std::string& text, size_t size) {
  Steps s;
  for (size_t at = 0; at < text.size(); at += size) s.push_back(Read(text.substr(at, size)));
  return s;
}

// One poll of a listing: what it returns and the keys it leaves for deletion.
struct ListingCase {
  const char* what;
  Steps reads;
  int32_t result;
  std::vector<uint16_t> deleted;
};

class PollTest : public ModemFixture {
 protected:
  int32_t Poll(const Steps& reads) {
    port_.Reset();
    Script(Steps{Silent(1, 128), Write("AT+CMGL=4\r\n"), Sleep(100)} + reads);
    const int32_t result = PollMessages(ctx());
    ExpectScriptDone();
    return result;
  }
  // The deletions waiting, as (key, remembered PDU text).
  std::vector<std::pair<uint16_t, std::string>> Deletions() const {
    std::vector<std::pair<uint16_t, std::string>> v;
    for (const MsgNode* n = state_->entries.Deletions().head; n; n = n->next)
      v.emplace_back(n->key, std::string(reinterpret_cast<const char*>(n->data), n->len));
    return v;
  }
  std::vector<uint16_t> DeletionKeys() const {
    std::vector<uint16_t> v;
    for (const auto& d : Deletions()) v.push_back(d.first);
    return v;
  }
  std::vector<uint16_t> InboxKeys() const {
    std::vector<uint16_t> v;
    for (const MsgNode* n = state_->inbox.head; n; n = n->next) v.push_back(n->key);
    return v;
  }
  std::string InboxHeadText() const {
    const MsgNode* n = state_->inbox.head;
    return n ? std::string(reinterpret_cast<const char*>(n->data), n->len) : "";
  }
  // A poll cycle's deletions all done: the modem confirms each one asked.
  void DeleteAll() {
    StorageEntries& e = state_->entries;
    e.DrainBegins();
    for (uint16_t key = 0; e.NextDeletion(&key);)
      e.DeletionAnswered(key, DeleteOutcome::kConfirmed);
  }
  void ExpectListing(const ListingCase& c) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Poll(c.reads), c.result);
    EXPECT_EQ(DeletionKeys(), c.deleted);
    DeleteAll();
    MsgList_Clear(&state_->inbox);
  }
};

using Deleted = std::vector<std::pair<uint16_t, std::string>>;
using Keys = std::vector<uint16_t>;

// The PDU lines of a transcript: the first hex line after each header.
std::vector<std::string> ListedPdus(const std::string& text) {
  std::vector<std::string> pdus;
  for (size_t at = text.find("+CMGL:"); at != std::string::npos; at = text.find("+CMGL:", at + 1)) {
    for (size_t line = text.find("\r\n", at) + 2; line < text.size();) {
      size_t end = text.find("\r\n", line);
      if (end == std::string::npos) end = text.size();
      const std::string s = text.substr(line, end - line);
      if (s.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
        pdus.push_back(s);
        break;
      }
      line = end + 2;
    }
  }
  return pdus;
}

// ---------------------------------------------------------------------------
// Real listings (tests/data/cmgl, sources in its README).

TEST_F(PollTest, RealListings) {
  // ModemManager's tests strip the final result code; a modem sends it.
  const std::string kFinal = "\r\n\r\nOK\r\n";
  struct Case {
    const char* file;
    const char* how;  // how the modem delivers it
    Steps reads;
    Keys deleted;
    Keys stored;
  } cases[] = {
      // A real Huawei E1752, command echo included, all in the first read.
      {"gammu-issue126-huawei-e1752-cmgl4.bin",
       "one read",
       {Read(File("gammu-issue126-huawei-e1752-cmgl4.bin")), Silent(1)},
       {1},
       {1}},
      // A real Huawei E3131 listing a stored SMS-SUBMIT: deleted, never received.
      {"gammu-issue333-huawei-e3131-cmgl4.bin",
       "one read",
       {Read(File("gammu-issue333-huawei-e3131-cmgl4.bin")), Silent(1)},
       {1},
       {}},
      {"pygsmmodem-cmgl4-three-messages.txt",
       "line by line",
       Lines(File("pygsmmodem-cmgl4-three-messages.txt")),
       {1, 2, 3},
       {1, 2, 3}},
      {"pygsmmodem-cmgl4-three-messages.txt",
       "seven bytes a read",
       Chunks(File("pygsmmodem-cmgl4-three-messages.txt"), 7),
       {1, 2, 3},
       {1, 2, 3}},
      {"pygsmmodem-cmgl0-one-unread.txt",
       "line by line",
       Lines(File("pygsmmodem-cmgl0-one-unread.txt")),
       {1},
       {1}},
      // A junk line between the first header and its PDU is passed over.
      {"pygsmmodem-cmgl4-with-garbage-line.txt",
       "line by line",
       Lines(File("pygsmmodem-cmgl4-with-garbage-line.txt")),
       {1, 2, 3},
       {1, 2, 3}},
      // The last PDU arrives without its line end, with exactly 2 x 147 + 2 x 7 + 2
      // characters: it is complete by its length.
      {"mm-cmgl-generic.txt",
       "line by line",
       Lines(File("mm-cmgl-generic.txt")) + Steps{Read(kFinal)},
       {1},
       {1}},
      {"mm-cmgl-generic-multiple.txt",
       "line by line",
       Lines(File("mm-cmgl-generic-multiple.txt")) + Steps{Read(kFinal)},
       {1, 2, 3},
       {1, 2, 3}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ", " + c.how);
    EXPECT_EQ(Poll(c.reads), 1);
    EXPECT_EQ(DeletionKeys(), c.deleted);
    EXPECT_EQ(InboxKeys(), c.stored);
    // Each deletion remembers exactly the characters of its PDU line.
    const std::vector<std::string> pdus = ListedPdus(File(c.file));
    const Deleted deletions = Deletions();
    ASSERT_EQ(deletions.size(), pdus.size());
    for (size_t i = 0; i < pdus.size(); ++i) EXPECT_EQ(deletions[i].second, pdus[i]);
    EXPECT_EQ(state_->raw_list.count, 0);
    DeleteAll();
    MsgList_Clear(&state_->inbox);
    MsgList_Clear(&state_->part_list);
  }
}

TEST_F(PollTest, ARealListingWithALineCutShort) {
  // Headers without <alpha>, malformed PDUs, the last line shorter than its
  // header says: that one is taken when a second listing shows it the same.
  const Steps listing =
      Lines(File("mm-cmgl-pantech-multiple.txt")) + Steps{Read("\r\n\r\nOK\r\n"), Silent(1)};
  const std::vector<std::string> pdus = ListedPdus(File("mm-cmgl-pantech-multiple.txt"));
  ASSERT_EQ(pdus.size(), 4u);
  EXPECT_EQ(Poll(listing), 1);
  EXPECT_EQ(Deletions(), (Deleted{{18, pdus[0]}, {16, pdus[1]}, {14, pdus[2]}}));
  EXPECT_EQ(Poll(listing), 1);
  EXPECT_EQ(Deletions(), (Deleted{{18, pdus[0]}, {16, pdus[1]}, {14, pdus[2]}, {12, pdus[3]}}));
  EXPECT_EQ(state_->inbox.count, 0);  // none of them decodes as an SMS-DELIVER
}

TEST_F(PollTest, ALineCutInTransitIsNotTaken) {
  // The modem loses power inside the PDU line and greets when it is back.
  const std::string header = "+CMGL: 2,1,,21\r\n";
  EXPECT_EQ(Poll({Read(header + kHello.substr(0, 33)), Read("\r\nRDY\r\n"), Silent(300)}), 0);
  EXPECT_EQ(state_->entries.Deletions().count, 0);
  EXPECT_EQ(state_->inbox.count, 0);
  // The next listing brings the whole line.
  EXPECT_EQ(Poll({Read(header + kHello + "\r\n\r\nOK\r\n"), Silent(1)}), 1);
  EXPECT_EQ(Deletions(), (Deleted{{3, kHello}}));
  EXPECT_EQ(state_->entries.CutLines(), 0);
  // Cut right after the header: an empty line is no zero-length entry.
  DeleteAll();
  EXPECT_EQ(Poll({Read(header + "\r\nRDY\r\n"), Silent(300)}), 0);
  EXPECT_EQ(state_->entries.Deletions().count, 0);
}

TEST_F(PollTest, TheStoredTextOfARealListing) {
  // python-gsmmodem's first stored message, "Hello raspberry pi", storage index 0.
  Poll(Lines(File("pygsmmodem-cmgl0-one-unread.txt")));
  std::string want = "27748577604#2013-01-28 14:51:42#";
  for (char c : std::string("Hello raspberry pi")) want += std::string{c, '\0'};
  EXPECT_EQ(InboxHeadText(), want);
}

TEST_F(PollTest, ListingsWhoseLinesEndInACarriageReturnAlone) {
  // gammu's test harness writes "\r" alone, as some modems do.
  EXPECT_EQ(Poll({Read(File("gammu-atgen-cmgl4-one-message.txt")), Silent(1)}), 1);
  EXPECT_EQ(DeletionKeys(), Keys{2});
  EXPECT_EQ(InboxKeys(), Keys{2});
  DeleteAll();
  MsgList_Clear(&state_->inbox);
  // Two parts of one UCS-2 message, joined.
  EXPECT_EQ(Poll({Read(File("gammu-atgen-cmgl4-two-part-ucs2.txt")), Silent(2)}), 1);
  EXPECT_EQ(state_->entries.Deletions().count, 2);
  EXPECT_EQ(state_->inbox.count, 1);
}

// ---------------------------------------------------------------------------

TEST_F(PollTest, EmptyStorageOrNoReplyStillRunsTheStore) {
  struct Case {
    const char* what;
    Steps reads;
    int32_t result;
  } cases[] = {
      {"empty storage (python-gsmmodem)", {Read(File("pygsmmodem-cmgl2-empty.txt"))}, 1},
      {"nothing at all: ten more reads, 100 ms apart",
       Steps{Silent(1)} +
           [] {
             Steps s;
             for (int i = 0; i < kListingStartWaits; ++i) s = s + Steps{Sleep(100), Silent(1, 512)};
             return s;
           }(),
       0},
      {"an error", {Read("\r\n+CMS ERROR: 321\r\n")}, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An entry left in raw_list shows that the store ran.
    MsgList_Append(&state_->raw_list, MsgNode_New(9, kHello.data(), uint16_t(kHello.size())));
    EXPECT_EQ(Poll(c.reads), c.result);
    EXPECT_EQ(state_->entries.Deletions().count, 0);
    EXPECT_EQ(state_->raw_list.count, 0);
    EXPECT_EQ(InboxKeys(), Keys{9});
    MsgList_Clear(&state_->inbox);
  }
}

TEST_F(PollTest, OneEntryIsTakenPerRead) {
  // Two complete entries in the first read: the second is taken after the
  // next read, which brings nothing and asks for what the buffer has left.
  const std::string two = Entry(0, kHello) + Entry(7, kOther);
  const int32_t left = int32_t(512 - (2 + Entry(7, kOther).size()));
  EXPECT_EQ(Poll({Read(two, 512), Silent(1, left), Read("\r\nOK\r\n", 510)}), 1);
  EXPECT_EQ(Deletions(), (Deleted{{1, kHello}, {8, kOther}}));
  EXPECT_EQ(InboxKeys(), (Keys{1, 8}));
}

TEST_F(PollTest, EntryCompleteness) {
  const std::string header = "+CMGL: 2,1,,21\r\n";
  struct Case {
    const char* what;
    Steps reads;
    std::string taken;  // "" when nothing is taken
  } cases[] = {
      {"header and PDU split over reads",
       {Read("+CMGL:"), Read(" 2,1,"), Read(",21\r"), Read("\n" + kHello.substr(0, 30)),
        Read(kHello.substr(30) + "\r"), Read("\nOK\r\n")},
       kHello},
      {"empty reads between the pieces count, 299 of them are allowed",
       {Read(header), Silent(150), Read(kHello.substr(0, 10)), Silent(149),
        Read(kHello.substr(10) + "\r\nOK\r\n"), Silent(1)},
       kHello},
      {"the 300th empty read ends the poll: the counter is never reset",
       {Read(header), Silent(150), Read(kHello.substr(0, 10)), Silent(150)},
       ""},
      {"exactly 2 x 21 + 2 x 8 + 2 characters and no line end: complete by length",
       {Read(header + kHello), Read("\r\nOK\r\n")},
       kHello},
      {"exactly 2 x 21 characters: the service-centre part is still to come",
       {Read(header + kHello.substr(0, 42)), Read(kHello.substr(42) + "\r\nOK\r\n"), Silent(1)},
       kHello},
      {"the length would be reached by noise: only hex counts",
       {Read(header + kHello.substr(0, 59) + "\x85"), Silent(300)},
       ""},
      {"one character short", {Read(header + kHello.substr(0, 59)), Silent(300)}, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t result = Poll(c.reads);
    if (c.taken.empty()) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(state_->entries.Deletions().count, 0);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(Deletions(), (Deleted{{3, c.taken}}));
    }
    DeleteAll();
    MsgList_Clear(&state_->inbox);
  }
}

TEST_F(PollTest, TheReplyIsReadToItsFinalResult) {
  // A header cut by a read, a pause, then the rest: the second entry is taken
  // in this poll, and nothing of the reply is left for the next command.
  EXPECT_EQ(Poll({Read(Entry(0, kHello) + "\r\n+CM"), Silent(20),
                  Read("GL: 7,1,,21\r\n" + kOther + "\r\n\r\nOK\r\n"), Silent(1)}),
            1);
  EXPECT_EQ(DeletionKeys(), (Keys{1, 8}));
  EXPECT_EQ(InboxKeys(), (Keys{1, 8}));
}

TEST_F(PollTest, AStaleReplyInThePortIsDroppedBeforeTheListing) {
  // The tail of the status dialogue's last reply is still waiting: its "OK"
  // would end the poll at once, as a complete listing of nothing, and every
  // pending deletion would be dropped.
  EXPECT_EQ(Poll({Read(Entry(2, kHello) + "\r\nOK\r\n"), Silent(1)}), 1);
  port_.Reset();
  Script({Read("\r\n+COPS: 0,0,\"OPERATOR\"\r\n", 128), Read("\r\nOK\r\n", 128), Silent(1, 128),
          Write("AT+CMGL=4\r\n"), Sleep(100), Read(Entry(2, kHello) + Entry(4, kOther)),
          Read("\r\nOK\r\n"), Silent(1)});
  EXPECT_EQ(PollMessages(ctx()), 1);
  ExpectScriptDone();
  EXPECT_EQ(Deletions(), (Deleted{{3, kHello}, {5, kOther}}));
  EXPECT_EQ(InboxKeys(), (Keys{3, 5}));  // the pending one not stored again
}

TEST_F(PollTest, ReadsOfAFewBytesStillTakeEveryEntry) {
  // The final result's CR ends it: an LF after it would be left to the next
  // command, which passes blank lines over.
  const std::string reply =
      "\r\n" + Entry(0, kHello) + "\r\n+CMTI: \"SM\",3\r\n" + Entry(7, kOther) + "\r\nOK\r";
  for (size_t size : {1, 2, 5, 7}) {
    SCOPED_TRACE(size);
    Poll(Chunks(reply, size));
    EXPECT_EQ(Deletions(), (Deleted{{1, kHello}, {8, kOther}}));
    EXPECT_EQ(InboxKeys(), (Keys{1, 8}));
    DeleteAll();
    MsgList_Clear(&state_->inbox);
  }
}

TEST_F(PollTest, ZeroBytesOnTheLineLoseNoCharacter) {
  // A zero byte would end the text, and the next read would land on top of
  // what came after it.
  std::string noisy = Entry(2, kHello);
  noisy.insert(30, std::string("\0\0", 2));
  EXPECT_EQ(Poll({Read(std::string("\0", 1) + noisy.substr(0, 40)), Read(noisy.substr(40)),
                  Read("\r\nOK\r\n")}),
            1);
  EXPECT_EQ(Deletions(), (Deleted{{3, kHello}}));
}

TEST_F(PollTest, ACutReplyWaitsItsEmptyReadsThenKeepsWhatWasTaken) {
  EXPECT_EQ(Poll({Read(Entry(0, kHello) + "\r\n+CM"), Silent(300)}), 1);
  EXPECT_EQ(DeletionKeys(), Keys{1});
  EXPECT_EQ(InboxKeys(), Keys{1});
  // Its tail may still come: the next command must not take it for its own.
  EXPECT_TRUE(state_->out_of_step);
  EXPECT_EQ(Poll({Read("\r\nOK\r\n")}), 1);
  EXPECT_FALSE(state_->out_of_step);
}

TEST_F(PollTest, EveryFramingOfTheFieldGivesTheSameEntries) {
  // Two entries as modems in the field frame them. Before, a doubled line
  // end or a blank line before the PDU had every message deleted and none
  // delivered, and a modem ending its lines with CR or LF alone filled up.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"CR LF", Entry(2, kHello) + Entry(4, kOther) + "\r\nOK\r\n"},
      {"CR alone", "+CMGL: 2,1,,21\r" + kHello + "\r+CMGL: 4,1,,21\r" + kOther + "\rOK\r"},
      {"LF alone", "+CMGL: 2,1,,21\n" + kHello + "\n+CMGL: 4,1,,21\n" + kOther + "\nOK\n"},
      {"CR CR LF",
       "+CMGL: 2,1,,21\r\r\n" + kHello + "\r\r\n+CMGL: 4,1,,21\r\r\n" + kOther + "\r\r\nOK\r\r\n"},
      {"CR LF CR LF", "\r\n+CMGL: 2,1,,21\r\n\r\n" + kHello + "\r\n\r\n+CMGL: 4,1,,21\r\n\r\n" +
                          kOther + "\r\n\r\nOK\r\n\r\n"},
      {"a blank line before each PDU",
       "+CMGL: 2,1,,21\r\n\r\n" + kHello + "\r\n+CMGL: 4,1,,21\r\n \r\n" + kOther + "\r\nOK\r\n"},
      {"spaces and tabs after the lines",
       "+CMGL: 2,1,,21 \r\n" + kHello + " \t\r\n+CMGL: 4,1,,21\t\r\n" + kOther + "  \r\nOK \r\n"},
      {"unsolicited lines between a header and its PDU",
       "+CMGL: 2,1,,21\r\n+CMTI: \"SM\",5\r\n" + kHello +
           "\r\n+CMGL: 4,1,,21\r\nRING\r\n^RSSI: 9\r\n" + kOther + "\r\n^BOOT:1,0,0,0,6\r\nOK\r\n"},
      {"the echo of the command",
       "AT+CMGL=4\r\r\n" + Entry(2, kHello) + Entry(4, kOther) + "OK\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One entry is taken per read: the second and the final result after it.
    EXPECT_EQ(Poll({Read(c.bytes), Silent(2)}), 1);
    EXPECT_EQ(Deletions(), (Deleted{{3, kHello}, {5, kOther}}));
    EXPECT_EQ(InboxKeys(), (Keys{3, 5}));
    EXPECT_FALSE(state_->out_of_step);
    DeleteAll();
    MsgList_Clear(&state_->inbox);
  }
}

TEST_F(PollTest, NoiseNeverPairsAnEntrysPduWithTheHeaderBefore) {
  // Line noise in a PDU line and before or inside the next header. The
  // second entry's PDU, as long as the first's, was taken for the first
  // header, and index 2 deleted with index 4's text.
  const std::string rest = kOther + "\r\n" + Entry(6, kHello) + "\r\nOK\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    Deleted first;  // after that listing; a clean one follows
  } cases[] = {
      // Noise before a line's text is dropped: each line is then its own.
      {"noise at the start of both lines",
       "+CMGL: 2,1,,21\r\n\x85\x93" + kHello + "\r\n\xC2+CMGL: 4,1,,21\r\n" + rest,
       {{3, kHello}, {5, kOther}, {7, kHello}}},
      {"noise inside the PDU line",
       "+CMGL: 2,1,,21\r\n" + kHello.substr(0, 20) + "\xF6" + kHello.substr(20) +
           "\r\n\xC2\xA0+CMGL: 4,1,,21\r\n" + rest,
       {{5, kOther}, {7, kHello}}},
      {"a control byte inside the PDU line",
       "+CMGL: 2,1,,21\r\n" + kHello.substr(0, 20) + "\x1B" + kHello.substr(20) +
           "\r\n\xE9+CMGL: 4,1,,21\r\n" + rest,
       {{5, kOther}, {7, kHello}}},
      {"noise inside the next header: that entry is not known",
       "+CMGL: 2,1,,21\r\n\x85" + kHello + "\r\n+CM\xC2GL: 4,1,,21\r\n" + rest,
       {{3, kHello}, {7, kHello}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One read per entry taken, and one for the final result.
    EXPECT_EQ(Poll({Read(c.bytes), Silent(int32_t(c.first.size()))}), 1);
    EXPECT_EQ(Deletions(), c.first);
    // The next listing comes clean: each entry with its own text, once.
    EXPECT_EQ(Poll({Read(Entry(2, kHello) + Entry(4, kOther) + "\r\nOK\r\n"), Silent(2)}), 1);
    const Deleted deletions = Deletions();
    Keys keys;
    for (const auto& d : deletions) keys.push_back(d.first);
    EXPECT_EQ(InboxKeys(), keys);
    EXPECT_EQ(std::count(deletions.begin(), deletions.end(), Deleted::value_type{3, kHello}), 1);
    EXPECT_EQ(std::count(deletions.begin(), deletions.end(), Deleted::value_type{5, kOther}), 1);
    // Each case from an empty storage: index 6, unlisted since, is forgotten too.
    state_->entries.Clear();
    MsgList_Clear(&state_->inbox);
  }
}

TEST_F(PollTest, AnEntryWhoseHeaderComesAfterNoiseIsShown) {
  // Its deletion failed; in the two complete listings after, noise comes
  // before its header. Taken as missing from both, its deletion was dropped
  // and the next listing stored it again.
  EXPECT_EQ(Poll({Read(Entry(2, kHello) + "\r\nOK\r\n"), Silent(1)}), 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Poll({Read("\r\n\x92\xD4" + Entry(2, kHello) + "\r\nOK\r\n"), Silent(1)}), 1);
    EXPECT_EQ(Deletions(), (Deleted{{3, kHello}}));
    EXPECT_TRUE(state_->entries.MayDelete(3));
  }
  EXPECT_EQ(Poll({Read(Entry(2, kHello) + "\r\nOK\r\n"), Silent(1)}), 1);
  EXPECT_EQ(InboxKeys(), Keys{3});
}

TEST_F(PollTest, AListingThatEndsInAnErrorTakesNothing) {
  // Some modems give "+CMS ERROR: 321" for an empty storage; one that breaks
  // a listing off with an error has shown nothing that can be relied on.
  EXPECT_EQ(Poll({Read(Entry(2, kHello)), Read("\r\n+CMS ERROR: 500\r\n")}), 0);
  EXPECT_EQ(state_->entries.Deletions().count, 0);
  EXPECT_EQ(state_->inbox.count, 0);
  // Nor does it count as a listing that shows nothing: a deletion waiting
  // for its entry stays, however many come.
  EXPECT_EQ(Poll({Read(Entry(2, kHello) + "\r\nOK\r\n"), Silent(1)}), 1);
  for (const char* end :
       {"\r\n+CMS ERROR: 321\r\n", "\r\nERROR\r\n", "\r\nCOMMAND NOT SUPPORT\r\n"}) {
    SCOPED_TRACE(end);
    EXPECT_EQ(Poll({Read(end)}), 0);
    EXPECT_EQ(Deletions(), (Deleted{{3, kHello}}));
  }
}

TEST_F(PollTest, AHeaderWithoutItsPduStillShowsItsEntry) {
  // A deletion waiting for index 2: two complete listings whose header for
  // it has no PDU line do not count as missing it.
  EXPECT_EQ(Poll({Read(Entry(2, kHello) + "\r\nOK\r\n"), Silent(1)}), 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Poll({Read("\r\n+CMGL: 2,1,,21\r\n\r\nOK\r\n")}), 1);
    EXPECT_EQ(Deletions(), (Deleted{{3, kHello}}));
  }
  // Two that do not show it at all drop it.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Poll({Read("\r\nOK\r\n")}), 1);
  EXPECT_EQ(state_->entries.Deletions().count, 0);
}

TEST_F(PollTest, CutLinesWithoutEndDoNotHoldThePollPastItsStallBound) {
  // A modem repeating an entry whose PDU line is cut short: nothing is taken,
  // and the reading ends at the stall bound as for any other noise.
  const std::string cut = "\r\n+CMGL: 2,1,,21\r\n" + kHello.substr(0, 30) + "\r\n";
  Steps reads;
  for (int32_t bytes = 0; bytes < kPollStallBytes; bytes += int32_t(cut.size()))
    reads.push_back(Read(cut));
  EXPECT_EQ(Poll(reads), 0);  // and no read after the bound
  EXPECT_EQ(state_->entries.Deletions().count, 0);
  EXPECT_TRUE(state_->out_of_step);
}

TEST_F(PollTest, AListingLongerThanThePollTakesIsReadToItsEnd) {
  // 230 entries of a 7-bit message of 160 characters: more PDU text than a
  // poll takes. The first entries up to the bound are taken, the rest are
  // read over and wait in the modem; nothing of the listing is left behind
  // for the next command.
  const std::string pdu =
      "0891214365870921F30405812143F5000042105180030023A0" + std::string(280, 'C');
  const int32_t length = int32_t(pdu.size() / 2 - 9);
  std::string listing;
  for (int i = 0; i < 230; ++i) listing += Entry(i, pdu, length);
  listing += "\r\nOK\r\n";
  ASSERT_GT(listing.size(), size_t(kPollMaxBytes));
  EXPECT_EQ(Poll(Lines(listing)), 1);
  const int32_t taken = (kPollMaxBytes + int32_t(pdu.size()) - 1) / int32_t(pdu.size());
  EXPECT_EQ(state_->entries.Deletions().count, taken);
  EXPECT_EQ(DeletionKeys().back(), uint16_t(taken));
  EXPECT_FALSE(state_->out_of_step);
}

TEST_F(PollTest, AHeaderWithoutAPduLineIsNeitherStoredNorDeleted) {
  // A blank line is no PDU: the entry's next line is the next header.
  EXPECT_EQ(Poll({Read("+CMGL: 4,1,,0\r\n\r\n" + Entry(5, kHello)), Read("\r\nOK\r\n")}), 1);
  EXPECT_EQ(Deletions(), (Deleted{{6, kHello}}));
  EXPECT_EQ(InboxKeys(), Keys{6});
}

TEST_F(PollTest, UnsolicitedLinesDoNotBecomeStorageIndices) {
  // A new-message indication before the first header and between two
  // entries, and a signal report: the numbers come from the "+CMGL:" lines.
  EXPECT_EQ(
      Poll({Read("\r\n+CMTI: \"SM\",9\r\n" + Entry(2, kHello)),
            Read("\r\n+CMTI: \"SM\",5\r\n+CSQ: 20,99\r\n" + Entry(3, kOther)), Read("\r\nOK\r\n")}),
      1);
  EXPECT_EQ(Deletions(), (Deleted{{3, kHello}, {4, kOther}}));
  EXPECT_EQ(InboxKeys(), (Keys{3, 4}));
}

TEST_F(PollTest, EntryWithoutItsPduLineIsLeftInStorage) {
  EXPECT_EQ(Poll({Read("+CMGL: 1,1,,21\r\n" + Entry(2, kHello)), Read("\r\nOK\r\n")}), 1);
  EXPECT_EQ(Deletions(), (Deleted{{3, kHello}}));
}

TEST_F(PollTest, AnEntryWhoseKeyTheHostCannotFetchStaysInTheModem) {
  // Neither stored nor deleted; the entry after it is taken as ever.
  struct Case {
    const char* what;
    std::string header;
  } cases[] = {
      {"index 999: key 1000 is another tag's address", "+CMGL: 999,1,,21\r\n"},
      {"index 65535: key 0 would end the host's list", "+CMGL: 65535,1,,21\r\n"},
      {"index 65536: key 1 would delete storage index 0", "+CMGL: 65536,1,,21\r\n"},
      {"no number before the comma", "+CMGL: ,1,,21\r\n"},
      {"no comma", "+CMGL: 3\r\n"},
      {"not a number", "+CMGL: x,1,,21\r\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        Poll({Read(c.header + kHello + "\r\n" + Entry(4, kOther)), Read("\r\nOK\r\n"), Silent(1)}),
        1);
    EXPECT_EQ(Deletions(), (Deleted{{5, kOther}}));
    EXPECT_EQ(InboxKeys(), Keys{5});
    EXPECT_EQ(state_->figures.left_in_modem, 1);
    DeleteAll();
    MsgList_Clear(&state_->inbox);
  }
  // Index 998 is the last one a RECV tag fetches.
  EXPECT_EQ(Poll({Read(Entry(998, kHello) + "\r\nOK\r\n"), Silent(1)}), 1);
  EXPECT_EQ(InboxKeys(), Keys{999});
  EXPECT_EQ(state_->figures.left_in_modem, 0);
}

TEST_F(PollTest, AFullStoreLeavesNewEntriesInTheModemUntilTheHostFetches) {
  for (int i = 0; i < kInboxMax - 1; ++i)
    MsgList_Append(&state_->inbox, MsgNode_New(uint16_t(600 + i % 100), "x", 1));
  // Room for one: the first entry is taken, the second waits in the modem.
  const Steps listing = {Read(Entry(2, kHello) + Entry(4, kOther)), Read("\r\nOK\r\n"), Silent(1)};
  EXPECT_EQ(Poll(listing), 1);
  EXPECT_EQ(Deletions(), (Deleted{{3, kHello}}));
  EXPECT_EQ(state_->inbox.count, kInboxMax);
  EXPECT_EQ(state_->figures.left_in_modem, 1);
  // The deletion failed: the entry taken is still deleted, nothing more taken.
  EXPECT_EQ(Poll(listing), 1);
  EXPECT_EQ(Deletions(), (Deleted{{3, kHello}}));
  EXPECT_TRUE(state_->entries.MayDelete(3));
  EXPECT_FALSE(state_->entries.MayDelete(5));
  EXPECT_EQ(state_->inbox.count, kInboxMax);
  // The host fetches two; the next poll takes the waiting entry.
  MsgList_Remove(&state_->inbox, state_->inbox.head);
  MsgList_Remove(&state_->inbox, state_->inbox.head);
  DeleteAll();
  EXPECT_EQ(Poll({Read(Entry(4, kOther) + "\r\nOK\r\n"), Silent(1)}), 1);
  EXPECT_EQ(Deletions(), (Deleted{{5, kOther}}));
  EXPECT_EQ(state_->inbox.tail->key, 5);
  EXPECT_EQ(state_->inbox.count, kInboxMax - 1);
  EXPECT_EQ(state_->figures.left_in_modem, 0);
}

// ---------------------------------------------------------------------------
// Replies as a real modem gives them: late, cut off by their final result,
// or a line that never stops.

TEST_F(PollTest, AListingThatBeginsLateIsWaitedFor) {
  // A long listing may begin several hundred milliseconds after the command.
  const std::string listing = Entry(0, kHello) + "\r\nOK\r\n";
  const ListingCase cases[] = {
      {"begins after three more pauses",
       {Silent(1, 512), Sleep(100), Silent(1, 512), Sleep(100), Silent(1, 512), Sleep(100),
        Read(listing, 512), Silent(1)},
       1,
       {1}},
      {"never begins: ten more reads, 100 ms apart",
       Steps{Silent(1, 512)} +
           [] {
             Steps s;
             for (int i = 0; i < kListingStartWaits; ++i) s = s + Steps{Sleep(100), Silent(1, 512)};
             return s;
           }(),
       0,
       {}},
  };
  for (const ListingCase& c : cases) ExpectListing(c);
}

TEST_F(PollTest, AHeaderFollowedByTheFinalResultEndsTheListing) {
  // No PDU line: the entry is neither stored nor deleted, and the poll ends
  // at the "OK" instead of spending its 300 empty reads on the entry.
  const ListingCase cases[] = {
      {"alone", {Read("\r\n+CMGL: 3,1,,21\r\nOK\r\n")}, 1, {}},
      {"after an entry", {Read(Entry(2, kHello) + "+CMGL: 3,1,,21\r\n"), Read("OK\r\n")}, 1, {3}},
      {"an error in its place", {Read("+CMGL: 3,1,,21\r\n+CMS ERROR: 500\r\n")}, 0, {}},
  };
  for (const ListingCase& c : cases) ExpectListing(c);
}

TEST_F(PollTest, ALineThatNeverStopsEndsThePollAtItsByteBound) {
  // A modem stuck repeating a line: every read brings text, none of it a
  // header or a final result.
  const std::string line = "\r\n+CREG: 2\r\n";
  Steps reads;
  for (int32_t bytes = 0; bytes < kPollStallBytes; bytes += int32_t(line.size()))
    reads.push_back(Read(line));
  EXPECT_EQ(Poll(reads), 0);  // and no read after the bound
  EXPECT_EQ(state_->entries.Deletions().count, 0);
  // Between entries, the bound counts from the last one taken.
  Steps between = {Read(Entry(2, kHello))};
  for (int32_t bytes = 0; bytes < kPollStallBytes; bytes += int32_t(line.size()))
    between.push_back(Read(line));
  EXPECT_EQ(Poll(between), 1);
  EXPECT_EQ(DeletionKeys(), Keys{3});
}

// ---------------------------------------------------------------------------
// Deletions that fail stay behind for the next cycle.

TEST_F(PollTest, AnEntryWaitingForDeletionIsNotStoredAgain) {
  const Steps listing = {Read(Entry(2, kHello) + "\r\nOK\r\n"), Silent(1)};
  EXPECT_EQ(Poll(listing), 1);
  EXPECT_EQ(InboxKeys(), Keys{3});
  // The deletion failed; the same entry is listed again.
  EXPECT_EQ(Poll(listing), 1);
  EXPECT_EQ(InboxKeys(), Keys{3});
  EXPECT_EQ(Deletions(), (Deleted{{3, kHello}}));
  // Index 2 now holds another message: stored, and its deletion replaces the old one.
  EXPECT_EQ(Poll({Read(Entry(2, kOther) + "\r\nOK\r\n"), Silent(1)}), 1);
  EXPECT_EQ(InboxKeys(), (Keys{3, 3}));
  EXPECT_EQ(Deletions(), (Deleted{{3, kOther}}));
}

TEST_F(PollTest, PendingDeletionOfAVanishedEntryIsDroppedAfterTwoCompleteListings) {
  EXPECT_EQ(Poll({Read(Entry(2, kHello) + Entry(4, kOther)), Read("\r\nOK\r\n"), Silent(1)}), 1);
  ASSERT_EQ(DeletionKeys(), (Keys{3, 5}));
  // Both deletions failed. A listing cut short proves nothing: both stay.
  EXPECT_EQ(Poll({Read(Entry(4, kOther)), Silent(300)}), 1);
  EXPECT_EQ(DeletionKeys(), (Keys{3, 5}));
  // Complete listings that show index 4 alone. One is not enough: a late
  // "OK" can make a listing look complete.
  const Steps only_4 = {Read(Entry(4, kOther) + "\r\nOK\r\n"), Silent(1)};
  EXPECT_EQ(Poll(only_4), 1);
  EXPECT_EQ(DeletionKeys(), (Keys{3, 5}));
  EXPECT_EQ(Poll(only_4), 1);
  EXPECT_EQ(DeletionKeys(), Keys{5});
  // Index 4 missed once, listed again, then missed twice.
  EXPECT_EQ(Poll({Read("\r\nOK\r\n")}), 1);
  EXPECT_EQ(Poll(only_4), 1);
  EXPECT_EQ(Poll({Read("\r\nOK\r\n")}), 1);
  EXPECT_EQ(DeletionKeys(), Keys{5});
  EXPECT_EQ(Poll({Read("\r\nOK\r\n")}), 1);
  EXPECT_EQ(state_->entries.Deletions().count, 0);
  EXPECT_EQ(InboxKeys(), (Keys{3, 5}));
}

}  // namespace
}  // namespace smstag
