// The wire log's line and its setting: what the driver's log and the tool's
// trace both print, and where the log goes.
#include "util/wire_line.h"

#include <gtest/gtest.h>

#include <string>

#include "util/wire_setting.h"

namespace {

using smstag::wire::Direction;

// One-digit fields show the zero padding: the last one, 7 milliseconds, must print as .007, and
// the month as 01.
const smstag::wire::Stamp kStamp{2027, 1, 2, 14, 4, 5, 7};

// The buffer starts full of '#', so a zero found at out[n] inside it was written by the call. cap
// counts that zero too: a cap of 6 leaves 5 characters for text.
std::string Escaped(const std::string& bytes, size_t cap = 256, size_t* used = nullptr) {
  std::string out(cap, '#');
  const size_t n = smstag::wire::EscapeBytes(
      out.data(), cap, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), used);
  EXPECT_EQ(out[n], '\0');
  return out.substr(0, n);
}

TEST(WireLine, EscapesEveryByteThatIsNotPrintableAscii) {
  // Only CR and LF get short names; a tab comes out as \x09. The blank and '~' bound the range
  // that stays as it is, with 0x7F just outside it. The case with a zero inside gives its length
  // of 4, since a plain literal would end at that zero.
  const struct {
    std::string bytes, want;
  } cases[] = {
      {"AT+CMGS=18\r", "AT+CMGS=18\\r"},
      {"\r\n> ", "\\r\\n> "},  // the prompt's blank stays as it is
      {"0011\x1A", "0011\\x1A"},
      {"\x1B", "\\x1B"},
      {std::string("AT\0x", 4), "AT\\x00x"},
      {"\t\x7F\x80\xFF", "\\x09\\x7F\\x80\\xFF"},
      {"C:\\x", "C:\\\\x"},  // a backslash of its own cannot be read as an escape
      {"~ !\"#", "~ !\"#"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Escaped(c.bytes), c.want) << c.want;
}

TEST(WireLine, EscapingStopsBeforeAnEscapeThatDoesNotFit) {
  size_t used = 99;
  // Room for 5 characters: "ab\r" would need 4, "\x1A" 4 more.
  EXPECT_EQ(Escaped("ab\r\x1A", 6, &used), "ab\\r");
  // used counts input bytes, not characters written: 3 bytes went in and 4 characters came out.
  EXPECT_EQ(used, 3u);
  // A cap of 1 holds the terminator alone, so no byte is taken.
  EXPECT_EQ(Escaped("abc", 1, &used), "");
  EXPECT_EQ(used, 0u);
}

// result stands for what the port returned, apart from the number of bytes handed over, so a case
// can make the two differ.
std::string Line(Direction d, const std::string& bytes, int32_t result, size_t cap = 1024) {
  std::string out(cap, '#');
  const size_t n = smstag::wire::FormatLine(out.data(), cap, kStamp, 0x0804a1b0, d,
                                            reinterpret_cast<const uint8_t*>(bytes.data()),
                                            int32_t(bytes.size()), result);
  EXPECT_EQ(out[n], '\0');
  // out[cap] reads as the string's own zero, so the check above would also pass for n == cap; this
  // one rules that out.
  EXPECT_LT(n, cap);
  return out.substr(0, n);
}

TEST(WireLine, StampDeviceDirectionAndBytes) {
  const std::string p = "2027-01-02 14:04:05.007 0x0804a1b0 ";
  // The note about the port appears only where result differs from the byte count: 4 of 4 adds
  // nothing, while 4 of 5 and -1 of 3 do.
  const struct {
    Direction d;
    std::string bytes;
    int32_t result;
    std::string want;
  } cases[] = {
      {Direction::kWrite, "AT\r\n", 4, p + "-> AT\\r\\n"},
      {Direction::kRead, "\r\nOK\r\n", 6, p + "<- \\r\\nOK\\r\\n"},
      {Direction::kWrite, "0011\x1A", 4, p + "-> 0011\\x1A (the port took 4 of 5 bytes)"},
      {Direction::kWrite, "AT\r", -1, p + "-> AT\\r (the port took -1 of 3 bytes)"},
      {Direction::kClear, "", 0, p + "-- clear"},
  };
  for (const auto& c : cases) EXPECT_EQ(Line(c.d, c.bytes, c.result), c.want);

  std::string out(128, '#');
  smstag::wire::FormatEmptyReads(out.data(), out.size(), kStamp, 0x10, 3);
  EXPECT_STREQ(out.c_str(), "2027-01-02 14:04:05.007 0x00000010 <- (nothing: 3 empty reads)");
  // The buffer still holds the longer line from before; the comparison ends at the new terminator,
  // so leftovers don't count.
  smstag::wire::FormatEmptyReads(out.data(), out.size(), kStamp, 0x10, 1);
  EXPECT_STREQ(out.c_str(), "2027-01-02 14:04:05.007 0x00000010 <- (nothing: 1 empty read)");
}

TEST(WireLine, ALongWriteIsCutAndSaysWhatItLeftOut) {
  const std::string pdu(2000, '0');
  const std::string line = Line(Direction::kWrite, pdu + "\x1A", 2001, 200);
  const std::string head = "2027-01-02 14:04:05.007 0x0804a1b0 -> 000";
  EXPECT_EQ(line.substr(0, head.size()), head);
  const size_t dots = line.find("... (");
  ASSERT_NE(dots, std::string::npos) << line;
  // The last three characters of head are already payload, hence the 3 taken off. Each '0' prints
  // as one character, so characters shown equal bytes shown: dots at 150 with a head of 41 gives
  // 112 shown and 1889 more.
  const size_t shown = dots - (head.size() - 3);
  EXPECT_EQ(line.substr(dots), "... (" + std::to_string(2001 - shown) + " more bytes)");
  // The note that the port took less survives the cut.
  const std::string part = Line(Direction::kWrite, pdu, 7, 200);
  EXPECT_NE(part.find("... ("), std::string::npos);
  // The note is 32 characters long, its leading blank included, and has to close the line.
  EXPECT_EQ(part.substr(part.size() - 32), " (the port took 7 of 2000 bytes)");
}

TEST(WireSetting, IniValueFromTheSmstagSection) {
  // Section and key match in any case, a byte order mark and quotes around the value are dropped,
  // and the next section header ends the search. The key must match whole: neither wire_logs nor
  // wire counts.
  const struct {
    std::string ini, want;
  } cases[] = {
      {"[smstag]\nwire_log=C:\\logs\\wire.log\n", "C:\\logs\\wire.log"},
      {"\xEF\xBB\xBF[SMSTAG]\r\n  Wire_Log = \"log dir\\w.log\"  \r\n", "log dir\\w.log"},
      {"; wire_log = a\n[smstag]\n# wire_log = b\nother = 1\nwire_log = c", "c"},
      {"[other]\nwire_log = a\n[ smstag ]\nwire_log=b\n[more]\nwire_log=c\n", "b"},
      {"wire_log = outside any section\n", ""},
      {"[smstag]\nwire_log =\n", ""},
      {"[smstag]\nwire_logs = x\nwire = y\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Starting from "junk" shows that an empty result was really written.
    char out[64] = "junk";
    const size_t n = smstag::wire::IniWireLogValue(c.ini.data(), c.ini.size(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.want) << c.ini;
    EXPECT_EQ(n, c.want.size());
  }
  // A value that does not fit is no value, not a cut path.
  const std::string long_ini = "[smstag]\nwire_log=" + std::string(64, 'x');
  char out[64] = "junk";
  // 64 characters need 65 bytes with the terminator, one more than out has.
  EXPECT_EQ(smstag::wire::IniWireLogValue(long_ini.data(), long_ini.size(), out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
}

TEST(WireSetting, TheEnvironmentWinsThenTheIniBesideTheLibrary) {
  // An empty variable counts as unset. A relative path is joined to the library's folder,
  // whichever slash that uses; a leading slash, a drive letter or a double backslash keeps the
  // path as given. A library name without a folder adds nothing.
  const struct {
    const char *env, *ini, *module, *want;
  } cases[] = {
      {"/tmp/env.log", "/var/ini.log", "/opt/smstag/libsmstag.so", "/tmp/env.log"},
      {"", "/var/ini.log", "/opt/smstag/libsmstag.so", "/var/ini.log"},
      {nullptr, "logs/w.log", "/opt/smstag/libsmstag.so", "/opt/smstag/logs/w.log"},
      {nullptr, "w.log", "C:\\Panel\\smstag.dll", "C:\\Panel\\w.log"},
      {nullptr, "D:\\logs\\w.log", "C:\\Panel\\smstag.dll", "D:\\logs\\w.log"},
      {nullptr, "\\\\server\\share\\w.log", "C:\\Panel\\smstag.dll", "\\\\server\\share\\w.log"},
      {nullptr, "w.log", "smstag.dll", "w.log"},
      {nullptr, "", "/opt/smstag/libsmstag.so", ""},
      {nullptr, nullptr, "/opt/smstag/libsmstag.so", ""},
      {"", "", nullptr, ""},
  };
  for (const auto& c : cases) {
    char out[64] = "junk";
    const size_t n = smstag::wire::ResolveWireLogPath(c.env, c.ini, c.module, out, sizeof out);
    EXPECT_STREQ(out, c.want) << (c.env ? c.env : "(unset)") << " / " << (c.ini ? c.ini : "-");
    EXPECT_EQ(n, std::string(c.want).size());
  }
  char small[16] = "junk";
  // The joined path takes 15 characters of folder plus 5 of name, too many for 16 bytes, and must
  // come back empty, not cut.
  EXPECT_EQ(smstag::wire::ResolveWireLogPath(nullptr, "w.log", "/a/long/folder/x.so", small,
                                             sizeof small),
            0u);
  EXPECT_STREQ(small, "");
}

}  // namespace
