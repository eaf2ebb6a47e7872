#include "codec/gsm_alphabet.h"

namespace smstag {

namespace {

// TS 23.038 6.2.1, code positions 0x00 to 0x7F. 0x1B is the escape and never
// reaches the table through GsmToUcs2; alone it reads as a no-break space.
constexpr uint16_t kDefault[128] = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC,  // @£$¥èéùì
    0x00F2, 0x00C7, 0x000A, 0x00D8, 0x00F8, 0x000D, 0x00C5, 0x00E5,  // òÇ LF Øø CR Åå
    0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8,  // Δ_ΦΓΛΩΠΨ
    0x03A3, 0x0398, 0x039E, 0x00A0, 0x00C6, 0x00E6, 0x00DF, 0x00C9,  // ΣΘΞ ESC ÆæßÉ
    0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027,  //  !"#¤%&'
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // ()*+,-./
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 01234567
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 89:;<=>?
    0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // ¡ABCDEFG
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // HIJKLMNO
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // PQRSTUVW
    0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,  // XYZÄÖÑÜ§
    0x00BF, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // ¿abcdefg
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // hijklmno
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // pqrstuvw
    0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,  // xyzäöñüà
};

struct Extension {
  uint8_t septet;
  uint16_t ch;
};

// TS 23.038 6.2.1.1. 0x1B again is kept for a further table and shows as a space.
constexpr Extension kExtension[] = {
    {0x0A, 0x000C}, {0x14, 0x005E}, {0x1B, 0x0020}, {0x28, 0x007B}, {0x29, 0x007D}, {0x2F, 0x005C},
    {0x3C, 0x005B}, {0x3D, 0x007E}, {0x3E, 0x005D}, {0x40, 0x007C}, {0x65, 0x20AC},
};

}  // namespace

uint16_t GsmDefaultChar(uint8_t septet) { return kDefault[septet & 0x7F]; }

uint16_t GsmExtensionChar(uint8_t septet) {
  septet &= 0x7F;
  for (const Extension& e : kExtension)
    if (e.septet == septet) return e.ch;
  return kDefault[septet];
}

int32_t UnpackSeptets(const uint8_t* octets, int32_t octet_count, int32_t first, int32_t count,
                      uint8_t* out) {
  if (!octets || !out || first < 0 || count <= 0 || octet_count <= 0) return 0;
  // Septet k holds bits 7k .. 7k + 6 of the stream, from the least significant
  // bit of octet 0 on.
  const int32_t available = octet_count * 8 / 7;
  int32_t written = 0;
  for (int32_t k = first; k < first + count && k < available; ++k) {
    const int32_t bit = 7 * k;
    const int32_t at = bit / 8;
    const int32_t shift = bit % 8;
    uint32_t v = uint32_t(octets[at]) >> shift;
    if (shift > 1) v |= uint32_t(octets[at + 1]) << (8 - shift);
    out[written++] = uint8_t(v & 0x7F);
  }
  return written;
}

int32_t GsmToUcs2(const uint8_t* septets, int32_t count, uint8_t* out, int32_t room, bool* escape) {
  if (!septets || !escape) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t s = septets[i] & 0x7F;
    if (!*escape && s == kGsmEscape) {
      *escape = true;
      continue;
    }
    const uint16_t ch = *escape ? GsmExtensionChar(s) : GsmDefaultChar(s);
    *escape = false;
    if (out) {
      if (n + 2 > room) break;
      out[n] = uint8_t(ch & 0xFF);
      out[n + 1] = uint8_t(ch >> 8);
    }
    n += 2;
  }
  return n;
}

}  // namespace smstag
