// SMS-SUBMIT TPDUs (TS 23.040 9.2.2.2) as the upper-case hex text that
// AT+CMGS takes in PDU mode (TS 27.005 3.5.1), with UCS-2 user data.
#pragma once
#include <cstdint>

#include "codec/tpdu.h"

namespace smstag {

// TS 23.040 9.1.2.5: an address value holds at most 20 digits (10 octets).
constexpr int32_t kMaxAddressDigits = 20;
// The field a recipient number is taken into: ample room for 20 digits, a
// "+", its terminator and the "F" fill that semi-octet swapping adds.
constexpr int32_t kNumberField = 44;
// Text units one request may carry: at most four concatenated parts.
constexpr int32_t kMaxTextChars = 256;
// Hex digits of the longest part (296 + 20 address digits) and a terminator.
constexpr int32_t kPduBufferSize = 320;

// TS 23.040 9.2.3.16: 140 octets of user data; UCS-2 takes two a character.
constexpr int32_t kMaxUserDataBytes = 140;
constexpr int32_t kSinglePartChars = kMaxUserDataBytes / 2;
// The 6-octet concatenation header (TS 23.040 9.2.3.24.1) leaves 134 octets.
constexpr int32_t kConcatPartChars = (kMaxUserDataBytes - 6) / 2;

// TS 23.040 9.2.3.1 TP-MTI SMS-SUBMIT.
constexpr uint8_t kFirstOctetSubmit = 0x01;
// TS 23.040 9.1.2.5: international number, ISDN/telephone numbering plan.
constexpr uint8_t kAddressInternational = 0x91;
// TS 23.040 9.1.2.5: type of number unknown, ISDN/telephone numbering plan:
// the network takes the digits as dialled, national prefix and all.
constexpr uint8_t kAddressUnknown = 0x81;
// TS 23.038 4: general data coding, UCS-2, no class.
constexpr uint8_t kCodingUcs2 = 0x08;
// TS 23.040 9.2.3.24.1: concatenated short messages, 8-bit reference.
constexpr uint8_t kIeiConcat8 = 0x00;

// Everything one part's PDU is built from. Zero-filled before use.
struct SubmitParams {
  uint8_t first_octet;
  uint8_t message_ref;
  uint8_t address_type;
  uint8_t protocol_id;
  uint8_t coding_scheme;
  char number[kNumberField];     // zero-terminated; a leading "+" is not a digit
  uint16_t text[kMaxTextChars];  // the whole request text, units as the request carries them
  uint8_t udh_iei;
  uint8_t udh_ref;
  uint8_t udh_total;
  uint8_t udh_seq;  // from 1
};

// The type of address a recipient goes out with: written with the national
// prefix 0, as dialled; every other number, with or without "+", as an
// international one (a caller may leave the "+" out).
uint8_t AddressTypeFor(const char* number);

// Writes the zero-terminated PDU text of part `part` (characters from where
// SplitText starts that part) carrying part_bytes bytes of text into out,
// which holds kPduBufferSize bytes. Returns 1; returns 0 and writes nothing
// when the record lies outside its limits (an address of more than 20 digits,
// more than 140 octets of user data, characters past the record's text).
// Allocates nothing.
int32_t EncodeSubmitPdu(const SubmitParams* params, char* out, int32_t part, int32_t part_bytes);

}  // namespace smstag
