// The two texts the host exchanges with the driver, byte for byte.
#include "text_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dialogue.h"

namespace {

std::u16string Emoji(size_t n) {
  std::u16string t;
  for (size_t i = 0; i < n; ++i) t += u"\U0001F600";
  return t;
}

std::vector<uint8_t> Bytes(const std::vector<uint16_t>& words) {
  const auto* p = reinterpret_cast<const uint8_t*>(words.data());
  return std::vector<uint8_t>(p, p + 2 * words.size());
}

TEST(BuildRequest, LaysOutRecipientsFillerAndText) {
  struct Case {
    std::vector<std::string> to;
    std::u16string text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      // "#" at 6: a filler byte, the text from 8.
      {{"555", "12"},
       u"Hi",
       {0x35, 0x35, 0x35, 0x2A, 0x31, 0x32, 0x23, 0x00, 0x48, 0x00, 0x69, 0x00, 0x00, 0x00}},
      // "#" at 5: the text starts at 6 with no filler.
      {{"12345"}, u"Hi", {0x31, 0x32, 0x33, 0x34, 0x35, 0x23, 0x48, 0x00, 0x69, 0x00, 0x00, 0x00}},
      {{"1234"}, u"", {0x31, 0x32, 0x33, 0x34, 0x23, 0x00, 0x00, 0x00}},
      {{"+8613912345678"}, u"你好", {'+', '8', '6', '1', '3',  '9',  '1',  '2',  '3',  '4',  '5',
                                     '6', '7', '8', '#', 0x00, 0x60, 0x4F, 0x7D, 0x59, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bytes(tool::BuildRequest(c.to, c.text)), c.bytes);
  }
}

TEST(RequestProblem, NamesWhatTheDriverWouldRefuse) {
  const std::u16string ok = u"Hi";
  struct Case {
    std::vector<std::string> to;
    std::u16string text;
    const char* says;  // "" : the request is sendable
  } cases[] = {
      {{"+8613912345678", "10086"}, ok, ""},
      {{"+" + std::string(20, '1')}, ok, ""},
      {{"1"}, std::u16string(256, u'x'), ""},
      {{}, ok, "no recipient"},
      {{""}, ok, "empty"},
      {{"+"}, ok, "no digits"},
      {{"12*34"}, ok, "not a number"},
      {{"12#"}, ok, "not a number"},
      {{"1", "+1-2"}, ok, "not a number"},
      {{std::string(21, '1')}, ok, "at most 20"},
      {{"1"},
       std::u16string(257, u'x'),
       "the text is 257 characters (257 UCS-2 units; a character outside the BMP takes two); "
       "a message carries at most 256 units"},
      {{"1"},
       Emoji(129),
       "the text is 129 characters (258 UCS-2 units; a character outside the BMP takes two); "
       "a message carries at most 256 units"},
      {{"1"}, Emoji(128), ""},
      {{"1"}, std::u16string(u"a\0b", 3), "zero character"},
  };
  for (const Case& c : cases) {
    std::string p = tool::RequestProblem(c.to, c.text);
    if (*c.says == 0) {
      EXPECT_EQ(p, "");
    } else {
      EXPECT_NE(p.find(c.says), std::string::npos) << p;
    }
  }
}

TEST(PartCount, SeventyInOnePartSixtySevenAPartAfterAndNoPairCut) {
  const std::pair<std::u16string, int> cases[] = {
      {u"", 1},
      {std::u16string(70, u'x'), 1},
      {std::u16string(71, u'x'), 2},
      {std::u16string(134, u'x'), 2},
      {std::u16string(135, u'x'), 3},
      {std::u16string(256, u'x'), 4},
      {Emoji(40), 2},   // 66 + 14
      {Emoji(67), 3},   // 134 units: 66 + 66 + 2, where plain text takes two parts
      {Emoji(128), 4},  // 256 units: 66 + 66 + 66 + 58, never a fifth
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(tool::PartCount(text), parts) << text.size();
}

std::vector<uint8_t> Received(const std::string& prefix, const std::u16string& text, size_t size) {
  std::vector<uint8_t> buf(size, 0);
  std::memcpy(buf.data(), prefix.data(), prefix.size());
  size_t n = prefix.size() + prefix.size() % 2;
  for (char16_t u : text) {
    buf[n++] = uint8_t(u & 0xFF);
    buf[n++] = uint8_t(u >> 8);
  }
  return buf;
}

TEST(ParseReceived, SplitsSenderTimeStampAndText) {
  // 26 bytes of prefix: no pad byte. A 12-digit sender gives 33: one pad byte.
  struct Case {
    std::string sender;
    std::u16string text;
  } cases[] = {{"12345", u"Hello"}, {"861391234567", u"二号泵 @ €"}, {"Orange", u""}};
  for (const Case& c : cases) {
    std::vector<uint8_t> buf = Received(c.sender + "#2024-01-15 08:30:00#", c.text, 1026);
    tool::Received r;
    ASSERT_TRUE(tool::ParseReceived(buf.data(), 1024, &r));
    EXPECT_EQ(r.sender, c.sender);
    EXPECT_EQ(r.timestamp, "2024-01-15 08:30:00");
    EXPECT_EQ(r.text, c.text);
  }
  // Cut at the host's 1024 bytes: the text is what fits.
  std::vector<uint8_t> full =
      Received("12345#2024-01-15 08:30:00#", std::u16string(600, u'x'), 1400);
  tool::Received r;
  ASSERT_TRUE(tool::ParseReceived(full.data(), 1024, &r));
  EXPECT_EQ(r.text.size(), (1024 - 26) / 2);

  tool::Received bad;
  const uint8_t no_hash[] = "12345 2024-01-15 08:30:00 x";
  EXPECT_FALSE(tool::ParseReceived(no_hash, sizeof no_hash, &bad));
  const uint8_t short_stamp[] = "12345#2024-01-15#xx";
  EXPECT_FALSE(tool::ParseReceived(short_stamp, sizeof short_stamp, &bad));
}

TEST(Utf, RoundTripsAndRejectsMalformedInput) {
  std::u16string u;
  ASSERT_TRUE(tool::Utf8ToUtf16("a€你😀", &u));
  EXPECT_EQ(u, (std::u16string{u'a', 0x20AC, 0x4F60, 0xD83D, 0xDE00}));
  EXPECT_EQ(tool::Utf16ToUtf8(u), "a€你😀");
  EXPECT_EQ(tool::Utf16ToUtf8(std::u16string{0xD83D, u'x'}), "\xEF\xBF\xBDx");
  ASSERT_TRUE(tool::Utf8ToUtf16("\xF4\x8F\xBF\xBF", &u));  // U+10FFFF, the last there is
  EXPECT_EQ(u, (std::u16string{0xDBFF, 0xDFFF}));
}

TEST(Utf, RefusesWhatUnicodeDoesNotAllowAtItsOffset) {
  struct Case {
    const char* name;
    std::string utf8;
    size_t offset;
  } cases[] = {
      {"overlong \"/\"", "ab\xC0\xAF", 2},
      {"overlong NUL", "\xC0\x80", 0},
      {"overlong three-byte", "x\xE0\x80\xAF", 1},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"a lead byte of a five-byte form", "\xF8\x88\x80\x80\x80", 0},
      {"an encoded surrogate", "ok \xED\xA0\x80", 3},
      {"a lone continuation byte", "\x80", 0},
      {"cut short", "\xE2\x82", 0},
      {"cut short after good text", "h\xC3\xA9\xC3", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string u;
    size_t bad = 99;
    EXPECT_FALSE(tool::Utf8ToUtf16(c.utf8, &u, &bad));
    EXPECT_EQ(bad, c.offset);
    const std::string said = tool::Utf8Problem("the text", c.utf8);
    EXPECT_EQ(
        said.rfind("the text is not valid UTF-8 at byte offset " + std::to_string(c.offset), 0), 0u)
        << said;
  }
  EXPECT_EQ(tool::Utf8Problem("the text", "a€你😀"), "");
}

TEST(ParseListing, TakesIndexAndPduOfEachEntry) {
  const std::string reply =
      "\r\n+CMGL: 1,0,,24\r\n0791AA\r\n+CMGL: 12, 1,\"x\",5\r\n0011\r\n+CMGL: 3,0,,9\r\n"
      "+CMGL: 4,0,,9\r\nFF\r\n\r\nOK\r\n";
  const std::vector<std::pair<int, std::string>> want = {{1, "0791AA"}, {12, "0011"}, {4, "FF"}};
  EXPECT_EQ(tool::ParseListing(reply), want);
}

}  // namespace
