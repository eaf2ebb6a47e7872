#include "codec/part_split.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace smstag {
namespace {

constexpr char16_t kHigh = 0xD83D, kLow = 0xDE00;  // U+1F600

std::vector<std::pair<int32_t, int32_t>> Split(const std::u16string& text) {
  std::vector<uint16_t> units(text.begin(), text.end());
  units.push_back(0);
  PartSpan spans[kMaxParts] = {};
  const int32_t n = SplitText(units.data(), int32_t(text.size()), spans);
  std::vector<std::pair<int32_t, int32_t>> out;
  for (int32_t i = 0; i < n; ++i) out.emplace_back(spans[i].start, spans[i].units);
  return out;
}

std::u16string Emoji(size_t n) {
  std::u16string t;
  for (size_t i = 0; i < n; ++i) t += {kHigh, kLow};
  return t;
}

TEST(SplitText, FortyEmojiEndNoPartInAHighSurrogate) {
  const std::u16string text = Emoji(40);  // 80 units: 67 + 13 would cut the 34th emoji
  const auto parts = Split(text);
  EXPECT_EQ(parts, (std::vector<std::pair<int32_t, int32_t>>{{0, 66}, {66, 14}}));
  for (auto [start, units] : parts) {
    EXPECT_NE(text[size_t(start + units - 1)], kHigh) << "part at " << start;
    EXPECT_NE(text[size_t(start)], kLow) << "part at " << start;
  }
}

TEST(SplitText, BoundariesWithAPairAtTheEdge) {
  const std::u16string a67(67, u'a'), a66(66, u'a'), a65(65, u'a');
  const std::u16string pair = {kHigh, kLow};
  struct Case {
    const char* name;
    std::u16string text;
    std::vector<std::pair<int32_t, int32_t>> parts;
  } cases[] = {
      {"70 units, a pair at the end: one part", std::u16string(68, u'a') + pair, {{0, 70}}},
      {"71 units", std::u16string(71, u'a'), {{0, 67}, {67, 4}}},
      {"pair on units 66/67: it moves whole", a66 + pair + u"bbb", {{0, 66}, {66, 5}}},
      {"pair on units 67/68: part 1 ends at 67", a67 + pair + u"bbb", {{0, 67}, {67, 5}}},
      {"pair on units 65/66: part 1 ends behind it", a65 + pair + u"bbbb", {{0, 67}, {67, 4}}},
      {"a lone high surrogate on unit 67 moves on", a66 + kHigh + u"bbbbb", {{0, 66}, {66, 6}}},
      {"a low surrogate on unit 67 stays", a66 + kLow + u"bbbbb", {{0, 67}, {67, 5}}},
      {"134 units: two parts of 67", std::u16string(134, u'a'), {{0, 67}, {67, 67}}},
      {"134 units of emoji: three parts", Emoji(67), {{0, 66}, {66, 66}, {132, 2}}},
      {"201 units: three parts", std::u16string(201, u'a'), {{0, 67}, {67, 67}, {134, 67}}},
      {"256 units: four parts",
       std::u16string(256, u'a'),
       {{0, 67}, {67, 67}, {134, 67}, {201, 55}}},
      {"256 units of emoji: still four parts",
       Emoji(128),
       {{0, 66}, {66, 66}, {132, 66}, {198, 58}}},
      {"empty text: one empty part", u"", {{0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Split(c.text), c.parts);
  }
}

TEST(SplitText, RefusesWhatNoRequestHolds) {
  std::vector<uint16_t> units(kMaxTextChars + 2, 'a');
  PartSpan spans[kMaxParts] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
  EXPECT_EQ(SplitText(units.data(), kMaxTextChars + 1, spans), 0);
  EXPECT_EQ(SplitText(units.data(), -1, spans), 0);
  EXPECT_EQ(SplitText(nullptr, 3, spans), 0);
  EXPECT_EQ(SplitText(units.data(), 3, nullptr), 0);
  EXPECT_EQ(spans[0].start, -1);
}

}  // namespace
}  // namespace smstag
