#include "codec/cmgl_frame.h"

#include <cstring>

#include "codec/cmgl.h"
#include "util/text.h"

namespace smstag {

bool IsHexLine(const char* from, const char* to) {
  for (const char* p = from; p < to; ++p)
    if (!IsHexDigit(*p)) return false;
  return true;
}

bool IsCmglHeader(const char* line) {
  return std::strncmp(line, kCmglHeader, sizeof kCmglHeader - 1) == 0;
}

bool IsFinalLine(const char* line, const char* end) {
  const size_t len = size_t(end - line);
  return (len == 2 && std::strncmp(line, "OK", 2) == 0) ||
         (len == 5 && std::strncmp(line, "ERROR", 5) == 0) ||
         std::strncmp(line, "+CMS ERROR:", 11) == 0 || std::strncmp(line, "+CME ERROR:", 11) == 0;
}

bool StartsFinalLine(const char* line) {
  const char* end = std::strstr(line, "\r\n");
  return end && IsFinalLine(line, end);
}

const char* FindPdu(const char* header_end) {
  if (!header_end) return nullptr;
  const char* line = header_end + 2;
  for (;;) {
    const char* end = std::strstr(line, "\r\n");
    if (!end || IsHexLine(line, end) || IsCmglHeader(line) || IsFinalLine(line, end)) return line;
    line = end + 2;
  }
}

int32_t ListedHexLength(const char* header, const char* pdu, int32_t len) {
  uint16_t smsc_len = 0;
  if (len >= 2) ParseHex(pdu, &smsc_len, 1, 2);
  return 2 * ParseCmglLength(header) + 2 * smsc_len + 2;
}

bool ShorterThanListed(const char* header, const char* pdu, int32_t len) {
  if (len == 0) return ParseCmglLength(header) > 0;
  return len < ListedHexLength(header, pdu, len);
}

int32_t WholeByLength(const char* header, const char* pdu) {
  const int32_t available = int32_t(std::strlen(pdu));
  if (available < 2 || !IsHexLine(pdu, pdu + available)) return -1;
  return available == ListedHexLength(header, pdu, available) ? available : -1;
}

Outcome FinalResult(const char* text) {
  for (const char *line = text, *end; (end = std::strstr(line, "\r\n")); line = end + 2) {
    if (!IsFinalLine(line, end)) continue;
    return std::strncmp(line, "OK", 2) == 0 ? Outcome::kOk : Outcome::kError;
  }
  return Outcome::kNone;
}

void CutFront(char* buf, const char* from, size_t size) {
  const size_t rest = std::strlen(from);
  std::memmove(buf, from, rest);
  std::memset(buf + rest, 0, size - rest);
}

void KeepLastLine(char* buf, size_t size) {
  const char* last = buf;
  for (const char* end; (end = std::strstr(last, "\r\n"));) last = end + 2;
  if (last != buf) CutFront(buf, last, size);
}

}  // namespace smstag
