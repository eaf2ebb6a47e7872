// Requests in the host's layout, texts and the requests whose PDUs both the
// suite and the oracle look at: what the sending tests share, pure.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace smstag::sendtest {

// The bytes a host writes for a request: recipient list, "#", one filler byte
// when the text would start at an odd offset, the UCS-2 text low byte first,
// then the 16-bit zero. Nothing after it, so that a reader past the terminator
// is caught by AddressSanitizer.
inline std::vector<uint8_t> MakeRequest(const std::string& recipients, const std::u16string& text,
                                        uint8_t filler = 0xA5) {
  std::vector<uint8_t> b(recipients.begin(), recipients.end());
  b.push_back('#');
  if (b.size() % 2) b.push_back(filler);
  for (char16_t c : text) {
    b.push_back(uint8_t(c & 0xFF));
    b.push_back(uint8_t(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

// n characters that differ from their neighbours, so a part cut in the wrong
// place or sent twice shows; mixes ASCII, Latin-1, CJK and a "*".
inline std::u16string Text(size_t n) {
  static const std::u16string kCycle = u"Ab*9\u00e9\u4f60\u20ac mQ";
  std::u16string t;
  for (size_t i = 0; i < n; ++i) t += char16_t(kCycle[i % kCycle.size()] + (i / kCycle.size()) % 7);
  return t;
}

// n characters outside the BMP: U+1F600 upwards, two units each.
inline std::u16string Emoji(size_t n) {
  std::u16string t;
  for (size_t i = 0; i < n; ++i) t += {char16_t(0xD83D), char16_t(0xDE00 + i % 64)};
  return t;
}

inline std::string Hex(const std::u16string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (char16_t c : text)
    for (int shift = 12; shift >= 0; shift -= 4) s += kDigits[(c >> shift) & 0xF];
  return s;
}

// Hex written with spaces between fields for the reader: "05 91 2143F5".
inline std::string H(const std::string& spaced) {
  std::string s;
  for (char c : spaced)
    if (c != ' ') s += c;
  return s;
}

// Bytes of a request, spelled out.
using Bytes = std::vector<uint8_t>;
inline Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline const Bytes kHi = {0x48, 0x00, 0x69, 0x00};
inline const Bytes kEnd = {0x00, 0x00};

// A recipient list "1*1*1..." of n bytes: every recipient valid, so only the
// length can refuse it.
inline Bytes Recipients(size_t n) {
  Bytes b(n, '1');
  for (size_t i = 1; i < n; i += 2) b[i] = '*';
  return b;
}

// 100 characters behind a "#" at 65399: L = 65600.
inline Bytes LongerThanANode() {
  Bytes b = Recipients(65399);
  b.push_back('#');
  for (int i = 0; i < 100; ++i) b.insert(b.end(), {'x', 0});
  return Cat(b, kEnd);
}

// The string value of a flat "key": "value" field of one JSON line (the
// shared vector files escape nothing in the fields read here).
inline std::string JsonString(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\": \"";
  const size_t at = line.find(tag);
  if (at == std::string::npos) return {};
  const size_t from = at + tag.size();
  return line.substr(from, line.find('"', from) - from);
}

inline std::u16string FromHex(const std::string& hex) {
  std::u16string text;
  for (size_t i = 0; i + 4 <= hex.size(); i += 4)
    text += char16_t(std::stoul(hex.substr(i, 4), nullptr, 16));
  return text;
}

// Requests whose PDUs the suite checks and the oracle decodes, with the
// recipients that must receive them, in order, as the recipient's phone shows
// the number: "+" and the digits for an international number, the digits
// alone for one dialled as written.
struct OracleCase {
  const char* name;
  std::string recipients;
  std::u16string text;
  std::vector<std::string> sent_to;
  uint8_t first_ref = 0;  // concat_ref before the request
};

inline std::vector<OracleCase> OracleCases() {
  return {
      {"worked example", "12345", u"Hi", {"+12345"}},
      {"plus sign", "+12345", u"Hi", {"+12345"}},
      {"worked example, concatenated", "12345", Text(201), {"+12345"}, 7},
      {"one digit", "1", u"Hi", {"+1"}},
      {"twenty digits, Hi", "+12345678901234567890", u"Hi", {"+12345678901234567890"}},
      {"upper-case hex", "4477", u"\u4f60\uabcd\u00e9", {"+4477"}},
      {"even digits", "+123456", u"\u4f60\u597d", {"+123456"}},
      {"twenty digits", "+12345678901234567890", Text(70), {"+12345678901234567890"}},
      {"empty text", "4477", u"", {"+4477"}},
      {"70 chars", "4477", Text(70), {"+4477"}},
      {"71 chars", "4477", Text(71), {"+4477"}},
      {"134 chars", "4477", Text(134), {"+4477"}},
      {"135 chars", "4477", Text(135), {"+4477"}},
      {"256 chars", "4477", Text(256), {"+4477"}, 9},
      {"reference 255", "4477", Text(71), {"+4477"}, 255},
      {"two recipients, 71 chars", "4477*1", Text(71), {"+4477", "+1"}},
      {"two recipients, 100 chars",
       "+4915112345*0049301234",
       Text(100),
       {"+4915112345", "0049301234"},
       0x29},
      {"40 emoji, no pair cut between parts", "4477", Emoji(40), {"+4477"}},
      {"134 units of emoji: three parts", "4477", Emoji(67), {"+4477"}},
      {"256 units of emoji: four parts", "4477", Emoji(128), {"+4477"}},
      {"national number", "0171234567", u"Hi", {"0171234567"}},
      {"international without the plus", "8613912345678", u"Hi", {"+8613912345678"}},
      {"a plus before a zero", "+0171234567", u"Hi", {"+0171234567"}},
      {"national and international, concatenated",
       "0171234567*+4915112345",
       Text(71),
       {"0171234567", "+4915112345"}},
      {"invalid recipients skipped", "12a*1\r2*+*555*\x1a*+44771", u"Hi", {"+555", "+44771"}},
  };
}

}  // namespace smstag::sendtest
