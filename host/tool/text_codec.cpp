#include "text_codec.h"

#include <cstdio>
#include <cstring>

#include "deliver_compose.h"

namespace tool {

bool Utf8ToUtf16(const std::string& utf8, std::u16string* out) {
  std::u32string cps;
  if (!host::DecodeUtf8(utf8, &cps)) return false;
  out->clear();
  for (char32_t cp : cps) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    if (cp < 0x10000) {
      out->push_back(char16_t(cp));
    } else {
      cp -= 0x10000;
      out->push_back(char16_t(0xD800 + (cp >> 10)));
      out->push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    }
  }
  return true;
}

namespace {
void PutUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(char(cp));
  } else if (cp < 0x800) {
    out->push_back(char(0xC0 | (cp >> 6)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(char(0xE0 | (cp >> 12)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (cp >> 18)));
    out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(char(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

std::string Utf16ToUtf8(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); i++) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      PutUtf8(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00), &out);
      i++;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      PutUtf8(0xFFFD, &out);
    } else {
      PutUtf8(u, &out);
    }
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
  if (text.size() > kMaxTextUnits)
    return "the text is " + std::to_string(text.size()) +
           " UCS-2 characters long; a message carries at most 256";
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

int PartCount(size_t units) {
  if (units <= kSinglePartUnits) return 1;
  return int((units + kConcatPartUnits - 1) / kConcatPartUnits);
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
  out->text.clear();
  for (; n + 1 < size; n += 2) {
    char16_t u = char16_t(data[n] | (data[n + 1] << 8));
    if (u == 0) break;
    out->text.push_back(u);
  }
  return true;
}

std::string EscapeBytes(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == 0x1A) {
      out += "^Z";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace tool
