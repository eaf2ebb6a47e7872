#include "codec/cmgl.h"

namespace smstag {

namespace {

bool EndsLine(char c) { return c == 0 || c == '\r' || c == '\n'; }

// Beyond any storage index or PDU length; keeps the sum from overflowing.
constexpr int32_t kNumberCap = 99999;

int32_t Number(const char* from, const char* to) {
  int32_t value = 0;
  for (const char* p = from; p < to; ++p)
    if (*p >= '0' && *p <= '9' && value <= kNumberCap) value = value * 10 + (*p - '0');
  return value;
}

// The first space of the line, or null.
const char* FirstSpace(const char* text) {
  for (const char* p = text; !EndsLine(*p); ++p)
    if (*p == ' ') return p;
  return nullptr;
}

}  // namespace

int32_t ParseCmglIndex(const char* text) {
  if (!text) return -1;
  const char* space = FirstSpace(text);
  if (!space) return -1;
  const char* comma = space + 1;
  while (!EndsLine(*comma) && *comma != ',') ++comma;
  if (*comma != ',') return 0;
  const char* from = space + 1;
  const char* to = comma;
  while (from < to && *from == ' ') ++from;
  while (to > from && to[-1] == ' ') --to;
  if (from == to) return 0;
  int32_t value = 0;
  for (const char* p = from; p < to; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    if (value > kNumberCap) value = kNumberCap + 1;
  }
  return value + 1;
}

int32_t ParseCmglLength(const char* text) {
  if (!text) return -1;
  const char* space = FirstSpace(text);
  if (!space) return -1;
  const char* last_comma = nullptr;
  int32_t commas = 0;
  const char* end = space + 1;
  for (; !EndsLine(*end); ++end)
    if (*end == ',') {
      last_comma = end;
      ++commas;
    }
  if (end[0] != '\r' || end[1] != '\n' || commas < 2) return 0;
  return Number(last_comma + 1, end);
}

}  // namespace smstag
