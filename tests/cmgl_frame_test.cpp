// The listing's framing, byte by byte: where the PDU line is, whether it is
// whole, how the reply ends, what is kept of a buffer while lines arrive.
#include "codec/cmgl_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace smstag {
namespace {

const std::string kHeader21 = "+CMGL: 2,1,,21\r\n";  // 21 TPDU octets
// 21 TPDU octets after an empty service-centre part: 44 characters.
const std::string kPdu44 = "00" + std::string(42, 'A');
// The same after a 7-octet service-centre part: 58 characters.
const std::string kPdu58 = "07" + std::string(14, '1') + std::string(42, 'b');

TEST(CmglFrame, FindPduPassesNoiseAndStopsAtWhatEndsTheEntry) {
  struct Case {
    const char* what;
    std::string text;  // from the header on
    int offset;        // of the PDU line; -1: none yet
  } cases[] = {
      {"PDU line after the header", kHeader21 + kPdu44 + "\r\n", 16},
      {"an unsolicited line before it", kHeader21 + "RING\r\n" + kPdu44 + "\r\n", 22},
      {"two noise lines", kHeader21 + "+CREG: 1\r\nRDY\r\n" + kPdu44 + "\r\n", 31},
      {"an empty PDU line", kHeader21 + "\r\n", 16},
      {"the next header: no PDU line", kHeader21 + "+CMGL: 3,1,,21\r\n", 16},
      {"the final result: no PDU line", kHeader21 + "OK\r\n", 16},
      {"a +CMS ERROR ends it too", kHeader21 + "+CMS ERROR: 321\r\n", 16},
      {"a PDU line still arriving", kHeader21 + "00AB", 16},
      {"a noise line still arriving", kHeader21 + "RIN", 16},
      {"lower-case hex", kHeader21 + "00ab\r\n", 16},
      {"the header's line end not yet there", "+CMGL: 2,1,,21", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char* pdu = FindPdu(std::strstr(c.text.c_str(), "\r\n"));
    EXPECT_EQ(pdu ? int(pdu - c.text.c_str()) : -1, c.offset);
  }
}

TEST(CmglFrame, FinalResultIsAWholeLineOfItsOwn) {
  struct Case {
    const char* text;
    Outcome outcome;
  } cases[] = {
      {"\r\nOK\r\n", Outcome::kOk},
      {"OK\r\n", Outcome::kOk},
      {"\r\nRING\r\n\r\nOK\r\n", Outcome::kOk},
      {"\r\nERROR\r\n", Outcome::kError},
      {"\r\n+CMS ERROR: 500\r\n", Outcome::kError},
      {"\r\n+CME ERROR: 10\r\n", Outcome::kError},
      {"\r\nOK", Outcome::kNone},  // its line end not yet come
      {"\r\nO", Outcome::kNone},
      {"OKAY\r\n", Outcome::kNone},
      {"ERRORS\r\n", Outcome::kNone},
      {"\r\n+CMS ERROR:", Outcome::kNone},
      {"", Outcome::kNone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FinalResult(c.text), c.outcome) << testing::PrintToString(std::string(c.text));
}

TEST(CmglFrame, AWholePduIsTheListedLengthAndTheServiceCentrePart) {
  EXPECT_EQ(ListedHexLength(kHeader21.c_str(), kPdu44.c_str(), 44), 44);
  EXPECT_EQ(ListedHexLength(kHeader21.c_str(), kPdu58.c_str(), 58), 58);
  EXPECT_EQ(ListedHexLength(kHeader21.c_str(), "0", 1), 44);            // no length octet yet
  EXPECT_EQ(ListedHexLength("+CMGL: 2,1,,21", kPdu44.c_str(), 44), 2);  // no line end: no length

  struct Case {
    const char* what;
    std::string pdu;
    int32_t whole;  // WholeByLength
    bool shorter;   // ShorterThanListed, had its line ended here
  } cases[] = {
      {"every character", kPdu44, 44, false},
      {"with a service-centre part", kPdu58, 58, false},
      {"one short", kPdu44.substr(0, 43), -1, true},
      {"only the service-centre length", "07", -1, true},
      {"one too many", kPdu44 + "0", -1, false},
      {"not hex", kPdu44.substr(0, 43) + "G", -1, false},
      {"a single character", "0", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WholeByLength(kHeader21.c_str(), c.pdu.c_str()), c.whole);
    EXPECT_EQ(ShorterThanListed(kHeader21.c_str(), c.pdu.c_str(), int32_t(c.pdu.size())),
              c.shorter);
  }
  EXPECT_TRUE(ShorterThanListed(kHeader21.c_str(), "", 0));
  EXPECT_FALSE(ShorterThanListed("+CMGL: 2,1,,0\r\n", "", 0));
}

TEST(CmglFrame, KeepLastLineKeepsOnlyTheLineStillArriving) {
  struct Case {
    std::string text;
    std::string kept;
  } cases[] = {
      {"RING\r\n+CMG", "+CMG"},
      {"a\r\nb\r\nc", "c"},
      {"x\r\n", ""},
      {"+CMGL: 2,1", "+CMGL: 2,1"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // As the poll's buffer: the text, zero bytes up to its size, then a byte
    // that is never written.
    char buf[33] = {};
    buf[32] = 'Z';
    std::memcpy(buf, c.text.c_str(), c.text.size());
    KeepLastLine(buf, 32);
    EXPECT_EQ(std::string(buf), c.kept) << testing::PrintToString(c.text);
    // The lines dropped are wiped, and nothing past the size is touched.
    for (size_t i = c.kept.size(); i < 32; ++i) EXPECT_EQ(buf[i], 0) << i;
    EXPECT_EQ(buf[32], 'Z');
  }
}

}  // namespace
}  // namespace smstag
