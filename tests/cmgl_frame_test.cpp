// Whether a listed PDU line is whole, by the length its header announces.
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

TEST(CmglFrame, AWholePduIsTheListedLengthAndTheServiceCentrePart) {
  EXPECT_EQ(ListedHexLength(kHeader21.c_str(), kPdu44.c_str(), 44), 44);
  EXPECT_EQ(ListedHexLength(kHeader21.c_str(), kPdu58.c_str(), 58), 58);
  EXPECT_EQ(ListedHexLength(kHeader21.c_str(), "0", 1), 44);            // no length octet yet
  EXPECT_EQ(ListedHexLength(kHeader21.c_str(), "G7", 2), 44);           // no hex length octet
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

}  // namespace
}  // namespace smstag
