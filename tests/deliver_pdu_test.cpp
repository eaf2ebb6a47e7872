#include "codec/deliver_pdu.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/gsm_alphabet.h"
#include "json_lines.h"
#include "util/text.h"

namespace smstag {
namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

DecodedPdu Decode(const std::string& pdu, int32_t want_result = 1) {
  DecodedPdu r;
  EXPECT_EQ(DecodeDeliverPdu(&r, pdu.c_str()), want_result) << pdu;
  return r;
}

// The decoded text as characters: 7-bit through the GSM alphabet.
std::u16string Text(const DecodedPdu& r) {
  std::u16string out;
  if (DcsAlphabet(r.dcs) == Alphabet::kGsm7) {
    uint8_t wide[512] = {};
    bool escape = false;
    const int32_t n = GsmToUcs2(r.user_data, r.udl, wide, sizeof wide, &escape);
    for (int32_t i = 0; i + 1 < n; i += 2) out += char16_t(wide[i] | (wide[i + 1] << 8));
  } else {
    for (int32_t i = 0; i + 1 < r.udl; i += 2)
      out += char16_t(r.user_data[i] | (r.user_data[i + 1] << 8));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Worked examples: SMSC +1234567890123, sender 12345, 2024-01-15 08:30:00.

TEST(DeliverPdu, WorkedExamples) {
  struct Case {
    const char* what;
    const char* pdu;
    uint8_t first_octet, dcs, udl;
    const char* user_data;  // hex of user_data[0, udl)
    uint8_t part_flag;
    uint16_t part_ref;
    uint8_t part_total, part_seq;
  } cases[] = {
      {"7-bit Hello", "0891214365870921F30405812143F500004210518003002305C8329BFD06", 0x04, 0x00, 5,
       "48656C6C6F", 0, 0, 0, 0},
      {"7-bit Hi behind 05 00 03 2A 02 01 and one fill bit",
       "0891214365870921F34405812143F5000042105180030023090500032A02019069", 0x44, 0x00, 2, "4869",
       1, 0x2A, 2, 1},
      {"UCS-2 U+4F60 U+597D", "0891214365870921F30405812143F5000842105180030023044F60597D", 0x04,
       0x08, 4, "604F7D59", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DecodedPdu r = Decode(c.pdu);
    EXPECT_EQ(r.smsc_type, 0x91);
    EXPECT_STREQ(r.smsc_digits, "1234567890123");
    EXPECT_EQ(r.first_octet, c.first_octet);
    EXPECT_EQ(r.sender_type, 0x81);
    EXPECT_STREQ(r.sender, "12345");
    EXPECT_EQ(r.pid, 0);
    EXPECT_EQ(r.dcs, c.dcs);
    EXPECT_STREQ(r.timestamp, "2024-01-15 08:30:00");
    EXPECT_EQ(r.udl, c.udl);
    EXPECT_EQ(Hex(r.user_data, r.udl), c.user_data);
    EXPECT_EQ(r.user_data[r.udl], 0);
    EXPECT_EQ(r.part_flag, c.part_flag);
    EXPECT_EQ(r.part_ref, c.part_ref);
    EXPECT_EQ(r.part_total, c.part_total);
    EXPECT_EQ(r.part_seq, c.part_seq);
  }
}

TEST(DeliverPdu, LowerCaseHexReadsAsItsValues) {
  const std::string upper =
      "0891214365870921F34405812143F50008421051800300230A0500032A02014F60597D";
  std::string lower = upper;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  const DecodedPdu a = Decode(upper), b = Decode(lower);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(b.part_ref, 0x2A);
  EXPECT_EQ(Text(b), u"\u4F60\u597D");
}

// ---------------------------------------------------------------------------
// Published PDUs: public SMS test suites and real phones (tests/data/deliver.jsonl,
// each row naming its source). Expected values are the sources' own where they
// state them, else libgammu's or an independent TS 23.040 decode (`text_from`).

// Our conventions against the rows': numeric senders keep the semi-octets
// A to E as the hex letters (TS 23.040 9.1.2.3 gives them as * # a b c), and
// an alphanumeric sender shows "?" for what is not printable ASCII, and for "#".
std::string ExpectedSender(const testdata::Json& row) {
  const std::string& s = row["sender"].str;
  std::string out;
  if (((row["sender_type"].integer() >> 4) & 7) == 5) {
    for (char16_t c : testdata::Utf16(s))
      out += (c >= 0x20 && c <= 0x7E && c != '#') ? char(c) : '?';
    return out;
  }
  for (char c : s) {
    const char* from = "*#abc";
    const char* at = std::strchr(from, c);
    out += at && c ? char('A' + (at - from)) : c;
  }
  return out;
}

// The rows write a surrogate without its partner as U+FFFD; the driver hands
// UCS-2 units on as they came.
std::u16string MarkLoneSurrogates(std::u16string s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const bool high = s[i] >= 0xD800 && s[i] < 0xDC00;
    const bool low = s[i] >= 0xDC00 && s[i] < 0xE000;
    const bool next_low = i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000;
    if (high && next_low)
      ++i;
    else if (high || low)
      s[i] = 0xFFFD;
  }
  return s;
}

TEST(DeliverPdu, PublishedVectorsDecodeToTheirStatedFields) {
  std::string error;
  const auto rows =
      testdata::ReadJsonLines(std::string(SMSTAG_TESTDATA_DIR) + "/deliver.jsonl", &error);
  ASSERT_EQ(error, "");
  ASSERT_FALSE(rows.empty());
  for (const testdata::Json& row : rows) {
    SCOPED_TRACE(row["id"].str + " from " + row["source"].str + " (" + row["ref"].str + ")");
    const std::string& pdu = row["pdu"].str;
    DecodedPdu r;
    const int32_t result = DecodeDeliverPdu(&r, pdu.c_str());
    if (row["type"].str == "status_report") {
      EXPECT_EQ(result, 0) << "a status report is no received message";
      continue;
    }
    ASSERT_EQ(result, 1);
    EXPECT_EQ(r.first_octet, row["first_octet"].integer());
    EXPECT_EQ(r.sender_type, row["sender_type"].integer());
    EXPECT_EQ(r.pid, row["pid"].integer());
    EXPECT_EQ(r.dcs, row["dcs"].integer());
    EXPECT_EQ(std::string(r.smsc_digits), row["smsc"].str);
    EXPECT_EQ(std::string(r.sender), ExpectedSender(row));
    EXPECT_EQ(std::string(r.timestamp), "20" + row["scts"].str);

    const testdata::Json& concat = row["concat"];
    EXPECT_EQ(r.part_flag, concat.is_null() ? 0 : 1);
    EXPECT_EQ(r.part_ref, concat["ref"].integer());
    EXPECT_EQ(r.part_total, concat["total"].integer());
    EXPECT_EQ(r.part_seq, concat["seq"].integer());

    const std::string& alphabet = row["alphabet"].str;
    if (alphabet == "8bit") {
      EXPECT_EQ(Hex(r.user_data, r.udl), row["data_hex"].str);
    } else {
      ASSERT_TRUE(alphabet == "7bit" || alphabet == "ucs2") << alphabet;
      const bool cut = row["valid"].kind == testdata::Json::kBool && !row["valid"].boolean;
      const std::u16string want = testdata::Utf16(cut ? row["partial_text"].str : row["text"].str);
      EXPECT_EQ(MarkLoneSurrogates(Text(r)), want);
    }
  }
}

// ---------------------------------------------------------------------------
// Built here and cross-checked with libgammu 1.42 (python3-gammu DecodePDU).

TEST(DeliverPdu, SevenBitTextStartsAfterEveryHeaderLengthAndItsFillBits) {
  struct Case {
    const char* header;
    const char* pdu;
    uint8_t part_flag;
    uint16_t ref;
  } cases[] = {
      {"03 80 01 00", "0891214365870921F34405812143F5000042105180030023070380010040A601", 0, 0},
      {"04 80 02 00 00", "0891214365870921F34405812143F500004210518003002308048002000020D3", 0, 0},
      {"05 00 03 2A 02 01", "0891214365870921F34405812143F5000042105180030023090500032A02019069", 1,
       0x2A},
      {"06 08 04 01 10 02 01",
       "0891214365870921F34405812143F50000421051800300230A06080401100201C834", 1, 0x0110},
      // libgammu sees no concatenation here: it does not walk past the first element.
      {"07 80 00 00 03 2A 02 01",
       "0891214365870921F34405812143F50000421051800300230C07800000032A020100320D", 1, 0x2A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const DecodedPdu r = Decode(c.pdu);
    EXPECT_EQ(Text(r), u"Hi");
    EXPECT_EQ(r.udl, 2);
    EXPECT_EQ(r.part_flag, c.part_flag);
    EXPECT_EQ(r.part_ref, c.ref);
    if (c.part_flag) {
      EXPECT_EQ(r.part_total, 2);
      EXPECT_EQ(r.part_seq, 1);
    }
  }
}

TEST(DeliverPdu, SpareBitsOfTheLastOctetAreNoSeptet) {
  // "1234567" in 7 octets, a carriage return in the 7 spare bits; TP-UDL 7.
  const DecodedPdu r = Decode("0891214365870921F30405812143F50000421051800300230731D98C56B3DD1A");
  EXPECT_EQ(r.udl, 7);
  EXPECT_EQ(Text(r), u"1234567");
}

TEST(DeliverPdu, EightBitAndUcs2TextStartAfterTheHeader) {
  // 8-bit, header of 6 octets, TP-UDL 10.
  DecodedPdu r = Decode("0891214365870921F34405812143F50004421051800300230A0500032A0201DEADBEEF");
  EXPECT_EQ(r.udl, 4);
  EXPECT_EQ(Hex(r.user_data, r.udl), "DEADBEEF");
  EXPECT_EQ(r.part_seq, 1);
  // UCS-2 behind a header of 7 octets: the characters start on an odd octet.
  r = Decode("0891214365870921F34405812143F50008421051800300230B0608040110020103A9006B");
  EXPECT_EQ(r.udl, 4);
  EXPECT_EQ(Text(r), u"\u03A9k");
  EXPECT_EQ(r.part_ref, 0x0110);
}

TEST(DeliverPdu, AlphanumericSendersAreUnpackedIntoPrintableAscii) {
  struct Case {
    const char* what;
    const char* pdu;
    const char* sender;
  } cases[] = {
      {"'#' would split the received text",
       "0891214365870921F3040BD053F41B3E8A0100004210518003002302EF35", "Shop?1"},
      {"11 characters, 20 semi-octets",
       "0891214365870921F30414D041E19058341E9149E51200004210518003002302EF35", "ABCDEFGHIJK"},
      // libgammu gives the GSM codes themselves here ("B{ck\x1b" "e").
      {"a-umlaut and the escaped euro sign",
       "0891214365870921F3040BD0C2FD78BD290300004210518003002302EF35", "B?ck?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DecodedPdu r = Decode(c.pdu);
    EXPECT_EQ(r.sender_type, 0xD0);
    EXPECT_STREQ(r.sender, c.sender);
    EXPECT_EQ(Text(r), u"ok");
  }
}

TEST(DeliverPdu, OriginatorOfTwentyDigitsKeepsNineteen) {
  // TS 23.040 allows 20 digits; the field keeps room for its terminator.
  const DecodedPdu r = Decode(
      "0004149121436587092143658709000042105180030023"
      "05C8329BFD06");
  EXPECT_STREQ(r.sender, "1234567890123456789");
}

TEST(DeliverPdu, AlphabetFollowsTheCodingGroups) {
  struct Case {
    uint8_t dcs;
    Alphabet alphabet;
  } cases[] = {
      {0x00, Alphabet::kGsm7},     {0x04, Alphabet::kEightBit}, {0x08, Alphabet::kUcs2},
      {0x0C, Alphabet::kNone},  // general group, reserved alphabet
      {0x10, Alphabet::kGsm7},  // class 0 (flash)
      {0x11, Alphabet::kGsm7},     {0x16, Alphabet::kEightBit}, {0x1B, Alphabet::kUcs2},
      {0x20, Alphabet::kNone},     {0x38, Alphabet::kNone},  // compressed
      {0x40, Alphabet::kGsm7},     {0x48, Alphabet::kUcs2},     {0x55, Alphabet::kEightBit},
      {0x60, Alphabet::kNone},                               // automatic deletion, compressed
      {0x80, Alphabet::kNone},     {0xBF, Alphabet::kNone},  // reserved groups
      {0xC0, Alphabet::kGsm7},     {0xC8, Alphabet::kGsm7},     {0xD3, Alphabet::kGsm7},
      {0xE0, Alphabet::kUcs2},     {0xEB, Alphabet::kUcs2},  // message waiting
      {0xF0, Alphabet::kGsm7},     {0xF1, Alphabet::kGsm7},     {0xF3, Alphabet::kGsm7},
      {0xF4, Alphabet::kEightBit}, {0xF7, Alphabet::kEightBit}, {0xFB, Alphabet::kGsm7},
  };
  for (const Case& c : cases) EXPECT_EQ(DcsAlphabet(c.dcs), c.alphabet) << std::hex << int(c.dcs);
}

TEST(DeliverPdu, TextOfOtherCodingsIsNotDecoded) {
  // The worked 7-bit example with a compressed and a reserved coding, header flag set.
  for (const char* dcs : {"20", "84"}) {
    SCOPED_TRACE(dcs);
    const std::string pdu =
        std::string("0891214365870921F34405812143F500") + dcs + "42105180030023090500032A02019069";
    const DecodedPdu r = Decode(pdu);
    EXPECT_EQ(r.udl, 9);
    EXPECT_STREQ(r.sender, "12345");
    EXPECT_STREQ(r.timestamp, "2024-01-15 08:30:00");
    EXPECT_EQ(r.part_flag, 0);
    const uint8_t zero[sizeof r.user_data] = {};
    EXPECT_EQ(std::memcmp(r.user_data, zero, sizeof zero), 0);
  }
}

TEST(DeliverPdu, OnlySmsDeliverIsDecoded) {
  struct Case {
    const char* what;
    const char* pdu;
    int32_t result;
  } cases[] = {
      // gammu/gammu#333: a real Huawei E3131 lists a stored SMS-SUBMIT (TP-MTI 01).
      {"stored SMS-SUBMIT", "0011000B817044763185F60000AD044D76F80C", 0},
      // The worked example with the reserved TP-MTI 11 (libgammu refuses it too).
      {"reserved type", "0891214365870921F30705812143F500004210518003002305C8329BFD06", 0},
      {"status report (gammu tests/at-sms)", "0006D60B911326880736F4111011719551401110117195714000",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodedPdu r;
    EXPECT_EQ(DecodeDeliverPdu(&r, c.pdu), c.result);
  }
}

// ---------------------------------------------------------------------------
// Malformed input: the decoder reads nothing after the terminator and writes
// nothing outside the record, whatever the lengths claim.

struct Guarded {
  uint8_t before[64];
  DecodedPdu record;
  uint8_t after[64];
};

// The text in a block of exactly its size, so that a read past the
// terminator is a heap overflow under AddressSanitizer; the record between
// guard bytes.
int32_t DecodeGuarded(const std::string& text, DecodedPdu* out) {
  std::unique_ptr<char[]> exact(new char[text.size() + 1]);
  std::memcpy(exact.get(), text.c_str(), text.size() + 1);
  Guarded g;
  std::memset(&g, 0xA5, sizeof g);
  const int32_t result = DecodeDeliverPdu(&g.record, exact.get());
  for (uint8_t b : g.before) EXPECT_EQ(b, 0xA5);
  for (uint8_t b : g.after) EXPECT_EQ(b, 0xA5);
  *out = g.record;
  EXPECT_EQ(out->smsc_digits[sizeof out->smsc_digits - 1], 0);
  EXPECT_EQ(out->sender[sizeof out->sender - 1], 0);
  EXPECT_EQ(out->timestamp[sizeof out->timestamp - 1], 0);
  return result;
}

TEST(DeliverPdu, MalformedTextsStayInsideTextAndRecord) {
  struct Case {
    const char* what;
    const char* text;
    int32_t result;
    uint8_t udl;
  } cases[] = {
      {"empty", "", 0, 0},
      {"half an octet", "0", 0, 0},
      {"service-centre part only", "0891214365870921F3", 0, 0},
      {"service-centre length 255", "FF91214365870921F30405812143F5", 0, 0},
      {"originator length 255", "0004FF812143F5000042105180030023", 0, 0},
      {"ends inside the time stamp", "0891214365870921F30405812143F50000421051", 0, 0},
      {"ends before TP-UDL", "0891214365870921F30405812143F5000042105180030023", 0, 0},
      {"TP-UDL 255, five septets there",
       "0891214365870921F30405812143F5000042105180030023FFC8329BFD06", 1, 5},
      {"UCS-2, TP-UDL 255, odd octets there",
       "0891214365870921F30405812143F5000842105180030023FF4F6059", 1, 2},
      {"header longer than the user data",
       "0891214365870921F34405812143F5000442105180030023050900032A0201", 1, 0},
      {"element longer than the header",
       "0891214365870921F34405812143F50004421051800300230805000A2A0201AABB", 1, 2},
      {"header length 255, 8-bit",
       "0891214365870921F34405812143F50004421051800300230AFF00032A0201AABBCCDD", 1, 0},
      {"header length 255, 7-bit",
       "0891214365870921F34405812143F5000042105180030023A0FF00032A0201AABBCCDD", 1, 0},
      {"not hex after the originator",
       "0891214365870921F30405812143F5zz00421051800300230548656C6C6F", 0, 0},
      {"garbage line", "AFSDLF SDKFJSKDLFJLKSDJF SJDLKFSKLDJFKSDFS", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodedPdu r;
    EXPECT_EQ(DecodeGuarded(c.text, &r), c.result);
    if (c.result == 1) {
      EXPECT_EQ(r.udl, c.udl);
      EXPECT_EQ(r.part_flag, 0);
    }
  }
}

TEST(DeliverPdu, NothingAfterTheTerminatorIsRead) {
  // The worked example cut after two septets' octets, then more hex behind
  // the terminator: the text holds what stood before it.
  const char text[] = "0891214365870921F30405812143F500004210518003002305C832\0009BFD06";
  DecodedPdu r;
  ASSERT_EQ(DecodeDeliverPdu(&r, text), 1);
  EXPECT_EQ(Text(r), u"He");
}

TEST(DeliverPdu, NullArgumentsWriteNothing) {
  DecodedPdu r;
  std::memset(&r, 0x5A, sizeof r);
  EXPECT_EQ(DecodeDeliverPdu(&r, nullptr), 0);
  EXPECT_EQ(r.udl, 0x5A);
  EXPECT_EQ(DecodeDeliverPdu(nullptr, "00"), 0);
}

// ---------------------------------------------------------------------------

TEST(ReadHexOctet, TwoDigitsEitherCaseOrNothing) {
  struct Case {
    const char* text;
    bool read;
    uint8_t value;  // 0xEE left as it was
  } cases[] = {
      {"4F60", true, 0x4F},
      {"0a", true, 0x0A},  // lower case reads as its value
      {"b1", true, 0xB1},
      {"0", false, 0xEE},  // an octet cut by the terminator
      {"", false, 0xEE},
      {"G0", false, 0xEE},  // the digits are checked: no value from garbage
      {"0G", false, 0xEE},
      {"0 ", false, 0xEE},
      {"\xff"
       "0",
       false, 0xEE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out = 0xEE;
    EXPECT_EQ(ReadHexOctet(c.text, &out), c.read);
    EXPECT_EQ(out, c.value);
  }
}

TEST(ParseUdh, WalksTheElementsByTheirLengths) {
  struct Case {
    const char* what;
    std::vector<uint8_t> ud;
    int32_t h;
    uint8_t flag;
    uint16_t ref;
    uint8_t total, seq;
  } cases[] = {
      {"8-bit reference", {5, 0x00, 3, 0x2A, 2, 1, 'x'}, 6, 1, 0x2A, 2, 1},
      {"16-bit reference", {6, 0x08, 4, 0xAB, 0xCD, 3, 2}, 7, 1, 0xABCD, 3, 2},
      {"port element only", {6, 0x05, 4, 0x0B, 0x84, 0x23, 0xF0}, 7, 0, 0, 0, 0},
      {"between other elements",
       {11, 0x04, 2, 0x10, 0x20, 0x00, 3, 0x07, 4, 4, 0x80, 0},
       12,
       1,
       7,
       4,
       4},
      {"the last of two counts", {11, 0x00, 3, 1, 2, 1, 0x08, 4, 0, 9, 3, 3}, 12, 1, 9, 3, 3},
      {"8-bit element of the wrong length", {4, 0x00, 2, 0x2A, 2}, 5, 0, 0, 0, 0},
      {"element past the header", {5, 0x00, 4, 0x2A, 2, 1, 0}, 6, 0, 0, 0, 0},
      {"header past the user data", {5, 0x00, 3, 0x2A, 2}, 6, 0, 0, 0, 0},
      {"length 0", {0, 'x'}, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodedPdu r = {};
    EXPECT_EQ(ParseUdh(&r, c.ud.data(), int32_t(c.ud.size())), c.h);
    EXPECT_EQ(r.part_flag, c.flag);
    EXPECT_EQ(r.part_ref, c.ref);
    EXPECT_EQ(r.part_total, c.total);
    EXPECT_EQ(r.part_seq, c.seq);
  }
}

// ---------------------------------------------------------------------------

std::u16string Wide(const std::vector<uint8_t>& septets, bool* escape, int32_t room = 512) {
  uint8_t out[512] = {};
  const int32_t n = GsmToUcs2(septets.data(), int32_t(septets.size()), out, room, escape);
  std::u16string s;
  for (int32_t i = 0; i + 1 < n; i += 2) s += char16_t(out[i] | (out[i + 1] << 8));
  return s;
}

TEST(GsmAlphabet, DefaultAlphabetAgreesWithLibgammu) {
  // Every septet but the escape, 0x00 to 0x7F, built here; the text is libgammu's.
  const DecodedPdu r = Decode(
      "0891214365870921F30405812143F50000421051800300237F8080604028180E888462C168381E90886442A9582E"
      "988C86D3F17C4021D18854329D5029D58AD572BD6031D98C56B3DD7039DD8ED7F3FD8041E19058341E9149E592D9"
      "743EA151E9945AB55EB159ED96DBF57EC161F1985C369FD169F59ADD76BFE171F99C5EB7DFF179FD9EDFF7FF01");
  EXPECT_EQ(Text(r),
            u"@\u00A3$\u00A5\u00E8\u00E9\u00F9\u00EC\u00F2\u00C7\n\u00D8\u00F8\r\u00C5\u00E5"
            u"\u0394_\u03A6\u0393\u039B\u03A9\u03A0\u03A8\u03A3\u0398\u039E\u00C6\u00E6\u00DF\u00C9"
            u" !\"#\u00A4%&'()*+,-./0123456789:;<=>?\u00A1ABCDEFGHIJKLMNOPQRSTUVWXYZ"
            u"\u00C4\u00D6\u00D1\u00DC\u00A7\u00BFabcdefghijklmnopqrstuvwxyz\u00E4\u00F6\u00F1"
            u"\u00FC\u00E0");
}

TEST(GsmAlphabet, ExtensionTableBehindTheEscape) {
  // ESC before each of the ten extension codes; libgammu gives the same ten
  // characters (and then one stray character per escape, its known quirk).
  const DecodedPdu r = Decode(
      "0891214365870921F30405812143F5000042105180030023141BC586B2416D529BD786B7E96D7C1BE0A60C");
  EXPECT_EQ(Text(r), u"\f^{}\\[~]|\u20AC");

  bool escape = false;
  // An escaped code the table does not define shows its default character
  // (TS 23.038 6.2.1.1); an escape again shows a space.
  EXPECT_EQ(Wide({0x1B, 0x41, 0x1B, 0x1B, 0x00}, &escape), u"A @");
  EXPECT_FALSE(escape);
  // An escape at the end of one part carries into the next.
  EXPECT_EQ(Wide({'a', 0x1B}, &escape), u"a");
  EXPECT_TRUE(escape);
  EXPECT_EQ(Wide({0x65, 'b'}, &escape), u"\u20ACb");
  // Whole characters only, within room.
  escape = false;
  EXPECT_EQ(Wide({'a', 'b', 'c'}, &escape, 5), u"ab");
}

}  // namespace
}  // namespace smstag
