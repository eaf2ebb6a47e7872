#include "text_codec.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "codec/part_split.h"
#include "utf8cpp/utf8.h"

namespace tool {

bool Utf8ToUtf16(const std::string& utf8, std::u16string* out, size_t* bad) {
  const auto invalid = utf8::find_invalid(utf8.begin(), utf8.end());
  if (invalid != utf8.end()) {
    if (bad) *bad = size_t(invalid - utf8.begin());
    return false;
  }
  out->clear();
  utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(*out));
  return true;
}

std::string Utf8Problem(const std::string& what, const std::string& utf8) {
  std::u16string ignored;
  size_t bad = 0;
  if (Utf8ToUtf16(utf8, &ignored, &bad)) return "";
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", unsigned(uint8_t(utf8[bad])));
  return what + " is not valid UTF-8 at byte offset " + std::to_string(bad) + " (" + byte + ")";
}

std::string Utf16ToUtf8(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); i++) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      i++;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    utf8::append(char32_t(u), std::back_inserter(out));
  }
  return out;
}

std::string RecipientProblem(const std::string& number) {
  if (number.empty()) return "a recipient number is empty";
  size_t start = number[0] == '+' ? 1 : 0;
  size_t digits = number.size() - start;
  if (digits == 0) return "recipient \"" + number + "\" has no digits";
  for (size_t i = start; i < number.size(); i++) {
    if (number[i] < '0' || number[i] > '9')
      return "recipient \"" + number + "\" is not a number (digits after an optional \"+\")";
  }
  if (digits > kMaxRecipientDigits)
    return "recipient \"" + number + "\" has " + std::to_string(digits) +
           " digits; a number has at most 20";
  return "";
}

std::string RequestProblem(const std::vector<std::string>& recipients, const std::u16string& text) {
  if (recipients.empty()) return "no recipient: give at least one --to NUMBER";
  for (const std::string& r : recipients) {
    std::string p = RecipientProblem(r);
    if (!p.empty()) return p;
  }
  for (char16_t u : text) {
    if (u == 0) return "the text holds a zero character, which would end it early";
  }
  if (text.size() > kMaxTextUnits) {
    size_t characters = text.size();
    for (size_t i = 0; i + 1 < text.size(); i++) {
      if (text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
        characters--;
    }
    return "the text is " + std::to_string(characters) + " characters (" +
           std::to_string(text.size()) +
           " UCS-2 units; a character outside the BMP takes two); a message carries at most " +
           std::to_string(kMaxTextUnits) + " units";
  }
  return "";
}

std::vector<uint16_t> BuildRequest(const std::vector<std::string>& recipients,
                                   const std::u16string& text) {
  std::string head;
  for (size_t i = 0; i < recipients.size(); i++) {
    if (i) head += '*';
    head += recipients[i];
  }
  head += '#';
  if (head.size() % 2) head += '\0';  // the filler: the text starts at an even offset
  std::vector<uint16_t> words(head.size() / 2 + text.size() + 1, 0);
  auto* bytes = reinterpret_cast<uint8_t*>(words.data());
  std::memcpy(bytes, head.data(), head.size());
  for (size_t i = 0; i < text.size(); i++) {
    bytes[head.size() + 2 * i] = uint8_t(text[i] & 0xFF);
    bytes[head.size() + 2 * i + 1] = uint8_t(text[i] >> 8);
  }
  return words;
}

int PartCount(const std::u16string& text) {
  std::vector<uint16_t> units(text.begin(), text.end());
  units.push_back(0);
  smstag::PartSpan spans[smstag::kMaxParts];
  return smstag::SplitText(units.data(), int32_t(text.size()), spans);
}

bool ParseReceived(const uint8_t* data, size_t size, Received* out) {
  const void* hash = std::memchr(data, '#', size);
  if (!hash) return false;
  size_t h = size_t(static_cast<const uint8_t*>(hash) - data);
  constexpr size_t kStamp = 19;  // "20YY-MM-DD hh:mm:ss"
  if (h + 1 + kStamp + 1 > size || data[h + 1 + kStamp] != '#') return false;
  out->sender.assign(reinterpret_cast<const char*>(data), h);
  out->timestamp.assign(reinterpret_cast<const char*>(data) + h + 1, kStamp);
  size_t n = h + 1 + kStamp + 1;
  if (n % 2) n++;
  out->bytes.assign(data + (n < size ? n : size), data + size);
  out->text.clear();
  for (; n + 1 < size; n += 2) {
    char16_t u = char16_t(data[n] | (data[n + 1] << 8));
    if (u == 0) break;
    out->text.push_back(u);
  }
  return true;
}

std::string HexOf(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0xF];
  }
  return out;
}

}  // namespace tool
