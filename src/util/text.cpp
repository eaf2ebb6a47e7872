/*
 * Handles 16-bit texts as byte pairs, so neither pointer needs alignment, and puts digits into
 * semi-octet order in the caller's buffers.
 */
#include "util/text.h"

#include <cstring>

namespace smstag {

int32_t Ucs2ByteLength(const void* text) {
  const auto* p = static_cast<const uint8_t*>(text);
  int32_t units = 0;
  while (p[0] != 0 || p[1] != 0) {
    p += 2;
    ++units;
  }
  return units * 2;
}

int32_t CopyUcs2(void* dst, const void* src, int32_t count) {
  auto* out = static_cast<uint8_t*>(dst);
  const auto* in = static_cast<const uint8_t*>(src);
  if (count > 0) {
    std::memcpy(out, in, size_t(count) * 2);
    return count;
  }
  if (count < 0) return count;
  int32_t units = 0;
  for (;; ++units, in += 2, out += 2) {
    // The zero unit is copied before it is tested, so dst needs room for one unit more than the
    // count returned.
    out[0] = in[0];
    out[1] = in[1];
    if (in[0] == 0 && in[1] == 0) break;
  }
  return units;
}

int32_t SwapSemiOctets(char* out, char* src, int32_t count) {
  if (!out || !src) return 0;
  char* digits = src;
  if (char* plus = std::strchr(src, '+')) {
    digits = plus + 1;
    --count;
  }
  if (count <= 0) return 1;
  const bool padded = (count & 1) != 0;
  if (padded) {
    // The padding is borrowed from src: "+123" with count 4 leaves three digits, src briefly reads
    // "123F", out gets "21F3", and the "F" is zeroed afterwards.
    digits[count] = 'F';
    digits[count + 1] = 0;
    ++count;
  }
  for (int32_t i = 0; i < count; i += 2) {
    out[i] = digits[i + 1];
    out[i + 1] = digits[i];
  }
  if (padded) digits[count - 1] = 0;
  return 1;
}

}  // namespace smstag
