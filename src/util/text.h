// Small text routines that both directions share: 16-bit (UCS-2) texts kept
// low byte first, semi-octet digit order, and hex digits.
#pragma once
#include <cstdint>

namespace smstag {

// The one reading of a hex digit, either case (some modems send lower case):
// its value, or -1 for any other byte. A table, since the decoder reads every
// character of a PDU through it.
inline int HexDigitValue(char c) {
  struct Table {
    int8_t value[256];
    constexpr Table() : value() {
      for (int i = 0; i < 256; ++i) value[i] = -1;
      for (int i = 0; i < 10; ++i) value['0' + i] = int8_t(i);
      for (int i = 0; i < 6; ++i) value['A' + i] = value['a' + i] = int8_t(10 + i);
    }
  };
  static constexpr Table kTable;
  return kTable.value[uint8_t(c)];
}
inline bool IsHexDigit(char c) { return HexDigitValue(c) >= 0; }
// The one reading of an octet written as two hex digits. False, with *out
// left as it was, when either is not a hex digit: the second is never looked
// at after a terminator.
inline bool ReadHexOctet(const char* text, uint8_t* out) {
  const int high = HexDigitValue(text[0]);
  if (high < 0) return false;
  const int low = HexDigitValue(text[1]);
  if (low < 0) return false;
  *out = uint8_t(high << 4 | low);
  return true;
}
// Bytes before the first 16-bit unit whose two bytes are both zero; src need not be aligned.
int32_t Ucs2ByteLength(const void* text);
// count > 0: exactly count units, no terminator. count == 0: through the terminator.
// count < 0: nothing. Returns the units copied, not counting a terminator.
int32_t CopyUcs2(void* dst, const void* src, int32_t count);
// Writes count characters of src (a leading "+" skipped and not counted) in
// semi-octet order (TS 23.040 9.1.2.3), "F"-filled when odd; no terminator.
// An odd count needs two writable bytes after the digits in src, which are left zero.
int32_t SwapSemiOctets(char* out, char* src, int32_t count);

}  // namespace smstag
