#include "codec/request.h"

#include "util/msg_list.h"
#include "util/text.h"

namespace smstag {

namespace {

constexpr uint8_t kListEnd = '#';
constexpr uint8_t kSeparator = '*';

struct Layout {
  int32_t hash;        // offset of the "#"
  int32_t text_start;  // first even offset after it
  int32_t length;      // text_start + text bytes
};

// Finds the "#" and measures the text behind it, reading one byte at a time and
// nothing after the text's terminator. False when the request cannot be sent as
// written (no "#", text too long for one request, length beyond a node's).
bool Locate(const uint8_t* req, Layout* out) {
  int32_t h = 0;
  for (;; ++h) {
    if (h >= kMaxRequestBytes) return false;
    if (req[h] == kListEnd) break;
    if (req[h] == 0) return false;
  }
  // The text is 16-bit aligned in the host's buffer of words; the odd byte
  // after the "#", when there is one, is filler of any value.
  const int32_t s = (h + 2) & ~1;
  for (int32_t units = 0;; ++units) {
    const int32_t at = s + 2 * units;
    if (at > kMaxRequestBytes) return false;
    if (req[at] == 0 && req[at + 1] == 0) {
      *out = {h, s, at};
      return true;
    }
    if (units == kMaxTextChars) return false;
  }
}

bool ValidNumber(const uint8_t* p, int32_t len) {
  if (len > 0 && p[0] == '+') {
    ++p;
    --len;
  }
  if (len < 1 || len > kMaxAddressDigits) return false;
  for (int32_t i = 0; i < len; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

bool AnyValidRecipient(const uint8_t* list, int32_t len) {
  int32_t start = 0;
  for (int32_t i = 0; i <= len; ++i) {
    if (i < len && list[i] != kSeparator) continue;
    if (ValidNumber(list + start, i - start)) return true;
    start = i + 1;
  }
  return false;
}

}  // namespace

int32_t SendableRequestLength(const void* data) {
  if (!data) return 0;
  const auto* req = static_cast<const uint8_t*>(data);
  Layout at;
  if (!Locate(req, &at)) return 0;
  if (!AnyValidRecipient(req, at.hash)) return 0;
  return at.length;
}

int32_t ExtractMessageText(const uint8_t* request, uint16_t* text_out) {
  if (!request || !text_out) return 0;
  Layout at;
  if (!Locate(request, &at)) return -1;
  const int32_t bytes = at.length - at.text_start;
  CopyUcs2(text_out, request + at.text_start, bytes / 2);
  return bytes;
}

int32_t NextRecipient(const uint8_t* cursor, const uint8_t** next_out, char* number_out) {
  if (!cursor || !next_out || !number_out) return 0;
  // Only a "*" before the "#" separates recipients; one in the text does not.
  int32_t len = 0;
  while (len < kMaxRequestBytes && cursor[len] != 0 && cursor[len] != kSeparator &&
         cursor[len] != kListEnd)
    ++len;
  const uint8_t end = len < kMaxRequestBytes ? cursor[len] : 0;
  if (end == 0) return 0;
  const int32_t kept = len < kNumberField ? len : 0;
  for (int32_t i = 0; i < kept; ++i) number_out[i] = char(cursor[i]);
  number_out[kept] = 0;
  *next_out = end == kSeparator ? cursor + len + 1 : nullptr;
  return end == kListEnd ? 1 : 0;
}

bool IsValidRecipient(const char* number) {
  if (!number) return false;
  int32_t len = 0;
  while (len <= kMaxAddressDigits + 1 && number[len] != 0) ++len;
  return ValidNumber(reinterpret_cast<const uint8_t*>(number), len);
}

int32_t CountValidRecipients(const uint8_t* request) {
  char number[kNumberField];
  int32_t valid = 0;
  for (const uint8_t* cursor = request; cursor;) {
    const uint8_t* next = nullptr;
    if (NextRecipient(cursor, &next, number) == 0 && !next) break;
    cursor = next;
    if (IsValidRecipient(number)) ++valid;
  }
  return valid;
}

}  // namespace smstag
