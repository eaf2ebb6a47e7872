// The GSM 7-bit default alphabet and its extension table (TS 23.038 6.2.1),
// and the septet packing of TS 23.038 6.1.2.1.1.
#pragma once
#include <cstdint>

namespace smstag {

// Escape to the extension table (TS 23.038 6.2.1.1).
constexpr uint8_t kGsmEscape = 0x1B;

// The character of a septet (only its low 7 bits count).
uint16_t GsmDefaultChar(uint8_t septet);
// The character of a septet that follows an escape. A septet the extension
// table does not define shows as its default character (TS 23.038 6.2.1.1).
uint16_t GsmExtensionChar(uint8_t septet);

// Septets first .. first + count - 1 of a packed stream, one byte each.
// Reads octets [0, octet_count) only; returns the septets written, fewer when
// the octets run out.
int32_t UnpackSeptets(const uint8_t* octets, int32_t octet_count, int32_t first, int32_t count,
                      uint8_t* out);

// Maps septets to 16-bit characters, less significant byte first, at out.
// Writes whole characters only, never more than room bytes; with out null it
// only measures. *escape carries an escape that ended the previous run into
// this one (a long message may be split between the two septets); an escape
// that nothing follows shows nothing. Returns the bytes written (or needed).
int32_t GsmToUcs2(const uint8_t* septets, int32_t count, uint8_t* out, int32_t room, bool* escape);

}  // namespace smstag
