#include "codec/part_split.h"

namespace smstag {

namespace {

// TS 23.038 6.2.3 carries UTF-16: D800..DBFF opens a surrogate pair.
bool IsHighSurrogate(const uint16_t* unit) {
  const auto* b = reinterpret_cast<const uint8_t*>(unit);
  return (b[1] & 0xFC) == 0xD8;
}

}  // namespace

int32_t SplitText(const uint16_t* text, int32_t units, PartSpan* spans) {
  if (!text || !spans || units < 0 || units > kMaxTextChars) return 0;
  if (units <= kSinglePartChars) {
    spans[0] = {0, units};
    return 1;
  }
  int32_t parts = 0;
  for (int32_t start = 0; start < units; ++parts) {
    int32_t n = units - start;
    if (n > kConcatPartChars) {
      n = kConcatPartChars;
      if (IsHighSurrogate(text + start + n - 1)) --n;
    }
    spans[parts] = {start, n};
    start += n;
  }
  return parts;
}

}  // namespace smstag
