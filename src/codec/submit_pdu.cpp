#include "codec/submit_pdu.h"

#include <cstring>

#include "codec/part_split.h"
#include "util/text.h"

namespace smstag {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

char* Octet(char* p, uint32_t v) {
  p[0] = kHexDigits[(v >> 4) & 0xF];
  p[1] = kHexDigits[v & 0xF];
  return p + 2;
}

// TS 23.038 6.2.3: UCS-2 characters go into the user data most significant
// octet first, whatever order the request carried them in.
char* Ucs2Char(char* p, const uint16_t* unit) {
  const auto* b = reinterpret_cast<const uint8_t*>(unit);
  p = Octet(p, b[1]);
  return Octet(p, b[0]);
}

// Hex digits of the fields before the address value, and of those after it.
constexpr int32_t kHeadDigits = 10;
constexpr int32_t kTailDigits = 6;
// TS 23.040 9.2.3.24: UDHL, IEI, IEDL and the three concatenation octets.
constexpr int32_t kConcatHeaderOctets = 6;
static_assert(kHeadDigits + kMaxAddressDigits + kTailDigits + 2 * kMaxUserDataBytes <
                  kPduBufferSize,
              "the longest part and its terminator fit the PDU buffer");

}  // namespace

uint8_t AddressTypeFor(const char* number) {
  return number && number[0] == '0' ? kAddressUnknown : kAddressInternational;
}

int32_t EncodeSubmitPdu(const SubmitParams* params, char* out, int32_t part, int32_t part_bytes) {
  if (!params || !out) return 0;
  const char* number = params->number;
  const void* end = std::memchr(number, 0, kNumberField);
  if (!end) return 0;
  const int32_t n = int32_t(static_cast<const char*>(end) - number);
  const int32_t digits = n - (std::memchr(number, '+', size_t(n)) ? 1 : 0);
  if (digits > kMaxAddressDigits) return 0;
  const bool header = (params->first_octet & kFirstOctetUdhi) != 0;
  const int32_t chars = part_bytes / 2;
  if (part < 0 || part >= kMaxParts || part_bytes < 0) return 0;
  // Where a part starts depends only on the text before it: split as much as
  // the record holds and take this part's start.
  PartSpan spans[kMaxParts] = {};
  if (SplitText(params->text, kMaxTextChars, spans) <= part) return 0;
  const int32_t start = spans[part].start;
  if (start + chars > kMaxTextChars) return 0;
  const int32_t user_data = part_bytes + (header ? kConcatHeaderOctets : 0);
  if (user_data > kMaxUserDataBytes) return 0;
  const int32_t value_digits = digits + (digits & 1);

  char* p = out;
  p = Octet(p, 0);  // TS 27.005 3.5.1: no SMSC address, the modem's stored one is used
  p = Octet(p, params->first_octet);
  p = Octet(p, params->message_ref);
  p = Octet(p, uint32_t(digits));  // TS 23.040 9.1.2.5: counts digits, not octets
  p = Octet(p, params->address_type);
  // SwapSemiOctets writes its "F" fill into its source; swap a copy so that
  // the record stays as the caller filled it.
  char scratch[kNumberField + 2] = {};
  std::memcpy(scratch, number, size_t(n));
  SwapSemiOctets(p, scratch, n);
  p += value_digits;
  p = Octet(p, params->protocol_id);
  p = Octet(p, params->coding_scheme);
  p = Octet(p, uint32_t(user_data));
  if (header) {
    p = Octet(p, kConcatHeaderOctets - 1);  // UDHL excludes itself
    p = Octet(p, params->udh_iei);
    p = Octet(p, 3);  // IEDL: reference, total, sequence
    p = Octet(p, params->udh_ref);
    p = Octet(p, params->udh_total);
    p = Octet(p, params->udh_seq);
  }
  const uint16_t* text = params->text + start;
  for (int32_t i = 0; i < chars; ++i) p = Ucs2Char(p, text + i);
  *p = 0;
  return 1;
}

}  // namespace smstag
