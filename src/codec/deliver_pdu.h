// The SMS-DELIVER decoder (TS 23.040 9.2.2.1): one hex PDU line of the
// modem's listing, service-centre address first, into a caller's record.
#pragma once
#include <cstdint>

namespace smstag {

// The alphabet of the user data by the coding groups of TS 23.038 4.
// kNone: compressed, or a reserved coding; the text is not decoded.
enum class Alphabet : uint8_t { kGsm7, kEightBit, kUcs2, kNone };
Alphabet DcsAlphabet(uint8_t dcs);

struct DecodedPdu {
  uint8_t smsc_type;
  uint8_t first_octet;  // kFirstOctetUdhi: the user data begins with a header
  uint8_t sender_type;
  uint8_t pid;
  uint8_t dcs;  // the whole TP-DCS octet
  // Text length in user_data: septets (7-bit), octets (8-bit), bytes (UCS-2);
  // the TP-UDL when the text is not decoded.
  uint8_t udl;
  char smsc_digits[16];  // up to 15 digits and the terminator
  // Digits, or an alphanumeric name of up to 11 characters (TS 23.040 9.1.2.5:
  // 10 octets of septets) in printable ASCII; always terminated.
  char sender[20];
  char timestamp[24];  // "20YY-MM-DD hh:mm:ss"
  // One byte per septet (7-bit, values 0..127), per octet (8-bit), or 16-bit
  // units low byte first (UCS-2). The TP-UDL octet bounds any of them to 255 bytes.
  uint8_t user_data[512];
  uint8_t part_flag;  // not 0: one part of a concatenated message
  uint16_t part_ref;  // 8- or 16-bit reference (TS 23.040 9.2.3.24.1, 9.2.3.24.8)
  uint8_t part_total;
  uint8_t part_seq;  // counted from 1
};

// Fills the part fields from the user-data header at the start of ud, which
// holds ud_octets octets of user data. Walks the elements by their lengths; the
// last concatenation element (IEI 0x00 or 0x08) gives the part fields. A header
// that runs past the user data, or an element past the header, gives none.
// Returns the header's length in octets, its length octet included; 0 when
// not even the length octet is there.
int32_t ParseUdh(DecodedPdu* record, const uint8_t* ud, int32_t ud_octets);

// Decodes the zero-terminated hex text into record, which it overwrites whole.
// Reads no character after the first one that is not a hex digit (the
// terminator at the latest), writes nothing outside the record, allocates
// nothing. Returns 1 for an SMS-DELIVER whose fields up to TP-UDL are all
// there (the user data may be cut short: the text is what arrived); 0 for a
// null argument, another TPDU type, or a text that ends earlier.
int32_t DecodeDeliverPdu(DecodedPdu* record, const char* text);

}  // namespace smstag
