// How a request's text is cut into the parts of a concatenated message.
#pragma once
#include <cstdint>

#include "codec/submit_pdu.h"

namespace smstag {

// One part of a text: its first unit and how many units it carries.
struct PartSpan {
  int32_t start;
  int32_t units;
};

constexpr int32_t kMaxParts = 4;
// A part carries 67 units, or 66 when the pair at its edge moves on whole, so
// every part but the last carries at least 66: 256 units never need a fifth.
static_assert(kMaxTextChars <= (kMaxParts - 1) * (kConcatPartChars - 1) + kConcatPartChars,
              "the longest text fits the parts, whatever its surrogate pairs");

// Fills spans (kMaxParts entries) with the parts of a text of `units` 16-bit
// units, stored low byte first as a request carries them, and returns their
// count: 1 for up to 70 units (an empty text too), else parts of 67 units. A
// part that would end in a high surrogate carries 66 and the pair goes whole
// into the next part, so that no part holds half a character (TS 23.040
// asks that a character is not split across segments). Returns 0 and fills
// nothing for units outside 0..kMaxTextChars. Reads only text[0..units).
int32_t SplitText(const uint16_t* text, int32_t units, PartSpan* spans);

}  // namespace smstag
