// The one syntax of replies: real replies in every framing modems use, split
// at every byte, give the same classified lines.
#include "codec/at_reply.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace smstag {
namespace {

struct Line {
  LineClass cls;
  std::string text;
  int32_t code;
  bool operator==(const Line& o) const { return cls == o.cls && text == o.text && code == o.code; }
};

void PrintTo(const Line& l, std::ostream* os) {
  *os << int(l.cls) << ":" << testing::PrintToString(l.text) << ":" << l.code;
}

TEST(AtReply, ClassifyLine) {
  struct Case {
    const char* text;
    LineClass cls;
    int32_t code;
  } cases[] = {
      {"OK", LineClass::kOk, kCodeNone},
      {"ERROR", LineClass::kError, kCodeNone},
      {"+CMS ERROR: 500", LineClass::kError, 500},
      {"+CMS ERROR:321", LineClass::kError, 321},
      {"+CME ERROR: 10", LineClass::kError, 10},
      {"+CME ERROR: SIM PIN required", LineClass::kError, kCodeNone},  // verbose form
      {"COMMAND NOT SUPPORT", LineClass::kError, kCodeNone},
      {"NO CARRIER", LineClass::kError, kCodeNone},
      {"TOO MANY PARAMETERS", LineClass::kError, kCodeNone},
      {">", LineClass::kPrompt, kCodeNone},
      {"+CSQ: 23,99", LineClass::kOwn, kCodeNone},
      {"0791448720003023240DD0E474D81C0EBB010000111011315214000BE474D81C0EBB5DE3771B",
       LineClass::kData, kCodeNone},
      {"00ab", LineClass::kData, kCodeNone},
      {"AT+CSQ", LineClass::kEcho, kCodeNone},
      {"at+csq", LineClass::kEcho, kCodeNone},
      // Set aside: neither a final result nor the command's own.
      {"OKAY", LineClass::kUnsolicited, kCodeNone},
      {"ERRORS", LineClass::kUnsolicited, kCodeNone},
      {"+COPS: 0,0,\"OK\"", LineClass::kUnsolicited, kCodeNone},
      {"+CMTI: \"SM\",3", LineClass::kUnsolicited, kCodeNone},
      {"RING", LineClass::kUnsolicited, kCodeNone},
      {"^RSSI: 17", LineClass::kUnsolicited, kCodeNone},
      {"^BOOT:12345,0,0,0,6", LineClass::kUnsolicited, kCodeNone},
      {"> x", LineClass::kUnsolicited, kCodeNone},
      // Line noise before the text (the field's 0x80..0xFF bytes) hides nothing.
      {"\x93\xA1+CMS ERROR: 28", LineClass::kError, 28},
      {"\xFFOK", LineClass::kOk, kCodeNone},
      {"\xC3\x80\x9F+CSQ: 23,99", LineClass::kOwn, kCodeNone},
      {"\x80", LineClass::kUnsolicited, kCodeNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const AtLine l = ClassifyLine(c.text, int32_t(std::string(c.text).size()), "+CSQ:");
    EXPECT_EQ(l.cls, c.cls);
    EXPECT_EQ(l.code, c.code);
  }
  // A line of noise alone is not made empty: an empty line is no line.
  EXPECT_EQ(ClassifyLine("\x80\x9F", 2, nullptr).len, 2);
}

// The lines of a reply as a modem that ends them in CR LF sends them.
std::vector<std::string> CanonicalLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  auto flush = [&] {
    while (!cur.empty() && (cur.back() == ' ' || cur.back() == '\t')) cur.pop_back();
    size_t from = cur.find_first_not_of(" \t");
    if (from != std::string::npos) lines.push_back(cur.substr(from));
    cur.clear();
  };
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      flush();
    } else if (c != 0) {
      cur += c;
    }
  }
  flush();
  return lines;
}

std::vector<Line> Expected(const std::vector<std::string>& lines, const char* own) {
  std::vector<Line> out;
  for (const std::string& l : lines) {
    const AtLine a = ClassifyLine(l.data(), int32_t(l.size()), own);
    out.push_back({a.cls, l, a.code});
  }
  return out;
}

// Every framing modems in the field use, of the same lines.
struct Framing {
  const char* name;
  std::string (*render)(const std::vector<std::string>&);
};
std::string Join(const std::vector<std::string>& lines, const std::string& before,
                 const std::string& after) {
  std::string s;
  for (const std::string& l : lines) s += before + l + after;
  return s;
}
const Framing kFramings[] = {
    {"CR LF", [](const std::vector<std::string>& l) { return Join(l, "\r\n", "\r\n"); }},
    {"CR alone", [](const std::vector<std::string>& l) { return Join(l, "", "\r"); }},
    {"LF alone", [](const std::vector<std::string>& l) { return Join(l, "", "\n"); }},
    {"CR CR LF", [](const std::vector<std::string>& l) { return Join(l, "", "\r\r\n"); }},
    {"CR LF CR LF", [](const std::vector<std::string>& l) { return Join(l, "", "\r\n\r\n"); }},
    {"trailing spaces and tabs",
     [](const std::vector<std::string>& l) { return Join(l, "\r\n", " \t \r\n"); }},
    {"blank lines anywhere",
     [](const std::vector<std::string>& l) { return Join(l, "\r\n \r\n\t\r\n", "\r\n\r\n"); }},
    {"zero bytes inside",
     [](const std::vector<std::string>& l) {
       std::string s;
       for (const std::string& line : l) {
         std::string z = line;
         z.insert(z.size() / 2, std::string("\0", 1));
         s += std::string("\0\r\n", 3) + z + "\r\n";
       }
       return s;
     }},
};

// The lines a splitter gives for bytes fed in pieces cut at `cuts`.
std::vector<Line> Split(const std::string& bytes, const std::vector<size_t>& cuts,
                        const char* own) {
  LineSplitter splitter(own);
  std::vector<Line> out;
  size_t at = 0;
  auto take = [&] {
    AtLine l;
    while (splitter.Next(&l)) out.push_back({l.cls, std::string(l.text, size_t(l.len)), l.code});
  };
  for (size_t cut : cuts) {
    splitter.Feed(bytes.data() + at, int32_t(cut - at));
    take();
    at = cut;
  }
  splitter.Feed(bytes.data() + at, int32_t(bytes.size() - at));
  take();
  return out;
}

std::string File(const std::string& name) {
  std::ifstream in(std::string(SMSTAG_TESTDATA_DIR) + "/cmgl/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AtReply, RealRepliesInEveryFramingSplitAtEveryByteGiveTheSameLines) {
  struct Reply {
    const char* what;
    std::string text;
    const char* own;
  } replies[] = {
      // Listings of real modems and public test suites (tests/data/cmgl/README.md).
      {"Huawei E1752 listing with its echo", File("gammu-issue126-huawei-e1752-cmgl4.bin"),
       "+CMGL:"},
      {"three stored messages", File("pygsmmodem-cmgl4-three-messages.txt"), "+CMGL:"},
      {"a junk line inside the listing", File("pygsmmodem-cmgl4-with-garbage-line.txt"), "+CMGL:"},
      {"CR-only harness listing", File("gammu-atgen-cmgl4-two-part-ucs2.txt"), "+CMGL:"},
      // Replies of the driver's own dialogue.
      {"operator", "\r\n+COPS: 0,0,\"CHINA MOBILE\"\r\n\r\nOK\r\n", "+COPS:"},
      {"signal with an unsolicited line", "\r\n^RSSI: 12\r\n+CSQ: 23,99\r\n\r\nOK\r\n", "+CSQ:"},
      {"network's answer", "\r\n+CMGS: 7\r\n\r\nOK\r\n", "+CMGS:"},
      {"network's refusal", "\r\n+CMTI: \"SM\",4\r\n+CMS ERROR: 332\r\n", "+CMGS:"},
      {"a vendor word", "AT+CMGD=3\r\r\nCOMMAND NOT SUPPORT\r\n", nullptr},
  };
  for (const Reply& r : replies) {
    const std::vector<std::string> lines = CanonicalLines(r.text);
    ASSERT_FALSE(lines.empty()) << r.what;
    const std::vector<Line> want = Expected(lines, r.own);
    for (const Framing& f : kFramings) {
      SCOPED_TRACE(std::string(r.what) + ", " + f.name);
      const std::string bytes = f.render(lines) + "\r\n";  // the last line's end, whatever follows
      EXPECT_EQ(Split(bytes, {}, r.own), want);
      // Cut in two at every byte, and fed one byte at a time.
      for (size_t cut = 1; cut < bytes.size(); ++cut) {
        const std::vector<Line> got = Split(bytes, {cut}, r.own);
        if (got != want) {
          ADD_FAILURE() << "cut at " << cut;
          break;
        }
      }
      std::vector<size_t> every;
      for (size_t i = 1; i < bytes.size(); ++i) every.push_back(i);
      EXPECT_EQ(Split(bytes, every, r.own), want);
    }
  }
}

TEST(AtReply, ThePromptIsTheTextAfterTheLastLineEnd) {
  struct Case {
    const char* bytes;
    bool prompt;
  } cases[] = {
      {"\r\n> ", true},          // as TS 27.005 3.5.1 has it
      {"\r\n>", true},           // without the space
      {"> ", true},              // without a line end before it
      {"AT+CMGS=14\r> ", true},  // after the echo
      {"\r\n> \t", true},
      {"\r\n>>", false},
      {"\r\n> 0011", false},  // an echo of PDU text after it
      {"\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    LineSplitter s;
    s.Feed(c.bytes, int32_t(std::string(c.bytes).size()));
    AtLine l;
    while (s.Next(&l)) {
    }
    EXPECT_EQ(s.PromptPending(), c.prompt) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(AtReply, ALineLongerThanTheBufferIsDroppedAndTheNextOneIsWhole) {
  LineSplitter s;
  const std::string noise(LineSplitter::kCapacity + 300, '#');
  std::string bytes = "\r\n+CSQ: 5,0\r\n" + noise + "\r\nOK\r\n";
  for (size_t at = 0; at < bytes.size(); at += 100) {
    const std::string piece = bytes.substr(at, 100);
    s.Feed(piece.data(), int32_t(piece.size()));
  }
  std::vector<std::string> got;
  AtLine l;
  while (s.Next(&l)) got.emplace_back(l.text, size_t(l.len));
  // The whole line before the noise stays, however late it is asked for.
  EXPECT_EQ(got, (std::vector<std::string>{"+CSQ: 5,0", "OK"}));
}

TEST(AtReply, UnreadCountsWhatHasNotBeenHandedOutLineEndsIncluded) {
  // The listing asks for the room its text leaves in 512 bytes: the text
  // after the last line taken, from that line's end on.
  LineSplitter s("+CMGL:");
  const std::string bytes = "+CMGL: 1,1,,3\r\n00112233\r\n+CMG";
  s.Feed(bytes.data(), int32_t(bytes.size()));
  AtLine l;
  ASSERT_TRUE(s.Next(&l));
  EXPECT_EQ(l.cls, LineClass::kOwn);
  ASSERT_TRUE(s.Next(&l));
  EXPECT_EQ(l.cls, LineClass::kData);
  EXPECT_EQ(s.Unread(), 6);  // "\r\n+CMG"
  EXPECT_FALSE(s.Next(&l));
  EXPECT_EQ(std::string(s.Partial().text, size_t(s.Partial().len)), "+CMG");
}

}  // namespace
}  // namespace smstag
