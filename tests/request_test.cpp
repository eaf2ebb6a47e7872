#include "codec/request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "request_bytes.h"

namespace smstag {
namespace {

using sendtest::Bytes;
using sendtest::Cat;
using sendtest::kEnd;
using sendtest::kHi;
using sendtest::LongerThanANode;
using sendtest::MakeRequest;
using sendtest::Of;
using sendtest::Recipients;
using sendtest::Text;

struct LayoutCase {
  const char* name;
  Bytes request;
  int32_t length;   // SendableRequestLength; 0: refused
  int32_t extract;  // ExtractMessageText
  std::u16string text;
};

// Requests spelled out byte by byte as the host lays them out.
std::vector<LayoutCase> LayoutCases() {
  return {
      {"two recipients, # at 6, filler at 7", Cat(Cat(Of("555*12#\x7f"), kHi), kEnd), 12, 4, u"Hi"},
      {"# at 9, text at 10 without filler", Cat(Cat(Of("12345*678#"), kHi), kEnd), 14, 4, u"Hi"},
      {"# at 4, filler 00", Cat(Cat(Of(std::string("1234#\0", 6)), kHi), kEnd), 10, 4, u"Hi"},
      {"# at 4, filler *", Cat(Cat(Of("1234#*"), kHi), kEnd), 10, 4, u"Hi"},
      {"# at 4, filler #", Cat(Cat(Of("1234##"), kHi), kEnd), 10, 4, u"Hi"},
      {"# at 5, no filler", Cat(Cat(Of("12345#"), kHi), kEnd), 10, 4, u"Hi"},
      {"text starting with *", Cat(Of("12#\x01*"), Cat({0x00}, kEnd)), 6, 2, u"*"},
      {"empty text", Cat(Of("1234#\x01"), kEnd), 6, 0, u""},
      {"a unit with one zero byte is text", Cat(Of("12345#"), {0x00, 0x41, 0x41, 0x00, 0, 0}), 10,
       4, u"\u4100A"},
      {"256 characters", MakeRequest("12345", Text(256)), 6 + 512, 512, Text(256)},
      {"empty request", kEnd, 0, -1, u""},
      {"no #", Cat(Of("12345"), kEnd), 0, -1, u""},
      {"zero byte before the #", Cat(Of(std::string("12\0#", 4)), Cat(kHi, kEnd)), 0, -1, u""},
      {"# first: no recipient", Cat(Cat(Of("#\x01"), kHi), kEnd), 0, 4, u"Hi"},
      {"257 characters", MakeRequest("12345", Text(257)), 0, -1, u""},
  };
}

TEST(RequestLayout, LengthAndTextFollowTheHashAndFiller) {
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SendableRequestLength(c.request.data()), c.length);
    uint16_t text[kMaxTextChars] = {};
    ASSERT_EQ(ExtractMessageText(c.request.data(), text), c.extract);
    EXPECT_EQ(std::u16string(text, text + c.text.size()), c.text);
  }
}

TEST(RequestLayout, RecipientsMustBeDecimalDigitsAfterAnOptionalPlus) {
  struct Case {
    std::string recipients;
    bool valid;
  } cases[] = {
      {"5", true},
      {"+12345", true},
      {"12345678901234567890", true},
      {"+12345678901234567890", true},
      {"123456789012345678901", false},
      {"+", false},
      {"", false},
      {"++12", false},
      {"1+2", false},
      {"12a4", false},
      {"12\r34", false},
      {"12\x1a", false},
      {"12 34", false},
      {"*", false},
      {"12a*55", true},  // one valid recipient is enough to queue the request
      {"55**", true},
      {"a*b*\r", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("recipients " + ::testing::PrintToString(c.recipients));
    if (c.recipients.find('*') == std::string::npos) {
      EXPECT_EQ(IsValidRecipient(c.recipients.c_str()), c.valid);
    }
    const Bytes request = MakeRequest(c.recipients, u"Hi");
    EXPECT_EQ(SendableRequestLength(request.data()) != 0, c.valid);
  }
}

// The host's buffer has no declared size: each one below ends exactly where
// the request does, so AddressSanitizer reports any read beyond it.
TEST(RequestLayout, ScanStaysInsideTheLongestRequest) {
  // No "#" and no zero byte in the first 65535 bytes.
  EXPECT_EQ(SendableRequestLength(Recipients(kMaxRequestBytes).data()), 0);

  // "#" at 65534: the text would start at 65536, beyond any node's length.
  Bytes late_hash = Cat(Recipients(kMaxRequestBytes - 1), Of("#"));
  EXPECT_EQ(SendableRequestLength(late_hash.data()), 0);

  // "#" at 65533, empty text at 65534: the longest request, L = 65534.
  Bytes longest = Cat(Cat(Recipients(65533), Of("#")), kEnd);
  EXPECT_EQ(SendableRequestLength(longest.data()), 65534);

  EXPECT_EQ(SendableRequestLength(LongerThanANode().data()), 0);
}

TEST(RequestText, ExtractWritesNoTerminatorButTheEmptyTextsOne) {
  constexpr uint16_t kUntouched = 0xBEEF;
  struct Case {
    Bytes request;
    int32_t result;
    std::vector<uint16_t> want;  // the first units of text_out afterwards
  } cases[] = {
      {MakeRequest("1234", u"Hi"), 4, {'H', 'i', kUntouched}},
      {MakeRequest("1234", u""), 0, {0, kUntouched}},
      {Cat(Of("12345"), kEnd), -1, {kUntouched}},
      {MakeRequest("1", Text(257)), -1, {kUntouched}},
  };
  for (const Case& c : cases) {
    uint16_t text[kMaxTextChars];
    std::fill(std::begin(text), std::end(text), kUntouched);
    EXPECT_EQ(ExtractMessageText(c.request.data(), text), c.result);
    EXPECT_EQ(std::vector<uint16_t>(text, text + c.want.size()), c.want);
  }
  uint16_t text[kMaxTextChars] = {};
  EXPECT_EQ(ExtractMessageText(nullptr, text), 0);
  EXPECT_EQ(ExtractMessageText(MakeRequest("1", u"Hi").data(), nullptr), 0);
}

TEST(RequestRecipients, TakenOneByOneUntilTheHash) {
  const std::string n43(43, '7'), n44(44, '8');
  struct Case {
    const char* name;
    Bytes request;
    std::vector<std::string> numbers;
  } cases[] = {
      {"three", MakeRequest("111*222*333", u"Hi"), {"111", "222", "333"}},
      {"shorter after longer", MakeRequest("555*12", u"Hi"), {"555", "12"}},
      {"a * in the text does not split", MakeRequest("12", u"*x*"), {"12"}},
      {"separators in a row or first", MakeRequest("*5**6", u"Hi"), {"", "5", "", "6"}},
      {"too long for the field comes out empty",
       MakeRequest(n43 + "*" + n44 + "*9", u""),
       {n43, "", "9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char number[kNumberField];
    std::memset(number, 'X', sizeof number);
    const uint8_t* cursor = c.request.data();
    std::vector<std::string> got;
    while (cursor && got.size() <= c.numbers.size()) {
      const uint8_t* next = nullptr;
      const int32_t last = NextRecipient(cursor, &next, number);
      got.push_back(number);
      EXPECT_EQ(last, next == nullptr ? 1 : 0);
      cursor = next;
    }
    EXPECT_EQ(got, c.numbers);
  }
}

TEST(RequestRecipients, NoSeparatorOrNullChangesNothing) {
  const Bytes unended = Cat(Of("123"), kEnd);
  char number[kNumberField] = "kept";
  const uint8_t* next = unended.data();
  EXPECT_EQ(NextRecipient(unended.data(), &next, number), 0);
  EXPECT_STREQ(number, "kept");
  EXPECT_EQ(next, unended.data());
  EXPECT_EQ(NextRecipient(nullptr, &next, number), 0);
  EXPECT_EQ(NextRecipient(unended.data(), nullptr, number), 0);
  EXPECT_EQ(NextRecipient(unended.data(), &next, nullptr), 0);
  EXPECT_FALSE(IsValidRecipient(nullptr));
}

}  // namespace
}  // namespace smstag
