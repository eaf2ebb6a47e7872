#include "codec/deliver_pdu.h"

#include <cstring>

#include "codec/gsm_alphabet.h"
#include "codec/tpdu.h"
#include "util/text.h"

namespace smstag {

namespace {

// The one way the decoder reads its text. The text ends at its first
// character that is not a hex digit, so nothing after the terminator, nor
// after garbage, is ever looked at.
class HexCursor {
 public:
  explicit HexCursor(const char* text) : p_(text) {}

  bool Octet(uint8_t* out) {
    if (!ReadHexOctet(p_, out)) return false;
    p_ += 2;
    return true;
  }

  // Moves over count octets, keeping the first `room`; returns the octets kept.
  int32_t Octets(uint8_t* out, int32_t count, int32_t room) {
    int32_t kept = 0;
    uint8_t v = 0;
    for (int32_t i = 0; i < count && Octet(&v); ++i)
      if (kept < room) out[kept++] = v;
    return kept;
  }

  // Moves over count characters, keeping the first `room`; returns the kept ones.
  int32_t Chars(char* out, int32_t count, int32_t room) {
    int32_t kept = 0;
    for (int32_t i = 0; i < count && IsHexDigit(*p_); ++i, ++p_)
      if (kept < room) out[kept++] = *p_;
    return kept;
  }

 private:
  const char* p_;
};

// TS 23.040 9.2.3.1: TP-MTI 00. The listing also holds stored SMS-SUBMITs
// (01) and status reports (10); 11 is reserved and has shown only in garbage.
bool IsDeliver(uint8_t first_octet) { return (first_octet & 0x03) == 0x00; }

// TS 23.040 9.1.2.5: type of number 101 in bits 6..4.
bool IsAlphanumeric(uint8_t type) { return ((type >> 4) & 0x07) == 0x05; }

// A semi-octet run of count characters (TS 23.040 9.1.2.3) into out
// (out_size bytes, always terminated): digits up to the "F" filler.
void ReadDigits(HexCursor* in, int32_t count, int32_t max_digits, char* out, int32_t out_size) {
  // Terminated: SwapSemiOctets looks for a "+". It would write two bytes
  // behind an odd run; the runs here are even.
  char raw[24] = {};
  char swapped[24] = {};
  const int32_t kept = in->Chars(raw, count, out_size) & ~1;
  SwapSemiOctets(swapped, raw, kept);
  int32_t n = 0;
  while (n < kept && n < max_digits && n < out_size - 1 && swapped[n] != 'F' && swapped[n] != 'f')
    ++n;
  std::memcpy(out, swapped, size_t(n));
  out[n] = 0;
}

// An alphanumeric originator: septets packed into the address octets.
void ReadAlphanumeric(HexCursor* in, int32_t semi_octets, char* out, int32_t out_size) {
  constexpr int32_t kMaxOctets = 10;  // TS 23.040 9.1.2.5: 20 semi-octets at most
  uint8_t octets[kMaxOctets] = {};
  const int32_t got = in->Octets(octets, (semi_octets + 1) / 2, kMaxOctets);
  uint8_t septets[kMaxOctets * 8 / 7] = {};
  const int32_t count = UnpackSeptets(octets, got, 0, semi_octets * 4 / 7, septets);
  uint8_t wide[2 * sizeof septets] = {};
  bool escape = false;
  const int32_t bytes = GsmToUcs2(septets, count, wide, sizeof wide, &escape);
  int32_t n = 0;
  for (int32_t i = 0; i + 1 < bytes && n < out_size - 1; i += 2) {
    const uint16_t ch = uint16_t(wide[i] | (wide[i + 1] << 8));
    // "#" separates the fields of the received-message text.
    out[n++] = (ch >= 0x20 && ch <= 0x7E && ch != '#') ? char(ch) : '?';
  }
  out[n] = 0;
}

}  // namespace

Alphabet DcsAlphabet(uint8_t dcs) {
  switch (dcs >> 4) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3:  // general data coding
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7:                                  // marked for automatic deletion
      if (dcs & 0x20) return Alphabet::kNone;  // compressed
      switch ((dcs >> 2) & 0x03) {
        case 0:
          return Alphabet::kGsm7;
        case 1:
          return Alphabet::kEightBit;
        case 2:
          return Alphabet::kUcs2;
        default:
          return Alphabet::kNone;  // reserved
      }
    case 0xC:
    case 0xD:  // message waiting: discard, store
      return Alphabet::kGsm7;
    case 0xE:  // message waiting, store, UCS-2
      return Alphabet::kUcs2;
    case 0xF:  // data coding / message class; bit 3 is reserved and not read
      return (dcs & 0x04) ? Alphabet::kEightBit : Alphabet::kGsm7;
    default:  // 1000 to 1011: reserved coding groups
      return Alphabet::kNone;
  }
}

int32_t ParseUdh(DecodedPdu* record, const uint8_t* ud, int32_t ud_octets) {
  if (!record || !ud || ud_octets <= 0) return 0;
  const int32_t udhl = ud[0];
  const int32_t h = udhl + 1;
  if (h > ud_octets) return h;

  bool found = false;
  uint16_t ref = 0;
  uint8_t total = 0, seq = 0;
  // Elements: identifier, length, data (TS 23.040 9.2.3.24).
  for (int32_t at = 1; at < h;) {
    if (at + 2 > h) return h;
    const uint8_t iei = ud[at];
    const int32_t iedl = ud[at + 1];
    const uint8_t* data = ud + at + 2;
    if (at + 2 + iedl > h) return h;
    // A repeated element counts by its last occurrence (TS 23.040 9.2.3.24).
    if (iei == 0x00 && iedl == 3) {  // 9.2.3.24.1, 8-bit reference
      ref = data[0];
      total = data[1];
      seq = data[2];
      found = true;
    } else if (iei == 0x08 && iedl == 4) {  // 9.2.3.24.8, 16-bit reference
      ref = uint16_t((data[0] << 8) | data[1]);
      total = data[2];
      seq = data[3];
      found = true;
    }
    at += 2 + iedl;
  }
  if (found) {
    record->part_flag = 1;
    record->part_ref = ref;
    record->part_total = total;
    record->part_seq = seq;
  }
  return h;
}

namespace {

// TP-SCTS (9.2.3.11): year, month, day, hour, minute, second, zone, semi-octets.
bool ReadTimestamp(HexCursor* in, char* timestamp) {
  char raw[15] = {};  // terminated: SwapSemiOctets looks for a "+"
  char ts[14] = {};
  if (in->Chars(raw, 14, 14) != 14) return false;
  SwapSemiOctets(ts, raw, 14);
  const char layout[] = "20..-..-.. ..:..:..";
  for (int32_t i = 0, d = 0; layout[i]; ++i) timestamp[i] = layout[i] == '.' ? ts[d++] : layout[i];
  return true;
}

// Everything before the TP-UDL; false when the text ends early or the PDU is
// no SMS-DELIVER.
bool ReadFieldsBeforeUserData(HexCursor* in, DecodedPdu* record) {
  DecodedPdu& r = *record;
  // TS 27.005 3.1: the service-centre address comes first; length 0 leaves it out.
  uint8_t smsc_len = 0;
  if (!in->Octet(&smsc_len)) return false;
  if (smsc_len > 0) {
    if (!in->Octet(&r.smsc_type)) return false;
    ReadDigits(in, 2 * (smsc_len - 1), 2 * (smsc_len - 1), r.smsc_digits, sizeof r.smsc_digits);
  }

  if (!in->Octet(&r.first_octet) || !IsDeliver(r.first_octet)) return false;

  uint8_t oa_digits = 0;  // TP-OA length counts semi-octets (9.1.2.5)
  if (!in->Octet(&oa_digits) || !in->Octet(&r.sender_type)) return false;
  if (IsAlphanumeric(r.sender_type))
    ReadAlphanumeric(in, oa_digits, r.sender, sizeof r.sender);
  else
    ReadDigits(in, oa_digits + (oa_digits & 1), oa_digits, r.sender, sizeof r.sender);

  if (!in->Octet(&r.pid) || !in->Octet(&r.dcs)) return false;
  return ReadTimestamp(in, r.timestamp);
}

// The text after the header (and its fill bits) into user_data, udl set to
// what was kept: septets, octets, or UCS-2 bytes low byte first.
void ReadUserData(HexCursor* in, Alphabet alphabet, DecodedPdu* record) {
  DecodedPdu& r = *record;
  // TS 23.040 9.2.3.16: the TP-UDL counts septets for the 7-bit alphabet,
  // octets otherwise; a header belongs to the count either way.
  uint8_t ud[255] = {};
  const int32_t ud_octets = alphabet == Alphabet::kGsm7 ? (r.udl * 7 + 7) / 8 : r.udl;
  const int32_t got = in->Octets(ud, ud_octets, sizeof ud);
  const int32_t h = (r.first_octet & kFirstOctetUdhi) ? ParseUdh(&r, ud, got) : 0;

  if (alphabet == Alphabet::kGsm7) {
    // The header and its fill bits take the first ceil(8h / 7) septets.
    const int32_t skip = (8 * h + 6) / 7;
    const int32_t count = r.udl - skip;
    r.udl = uint8_t(count > 0 ? UnpackSeptets(ud, got, skip, count, r.user_data) : 0);
    return;
  }

  const int32_t octets = got > h ? got - h : 0;
  const uint8_t* body = ud + (octets > 0 ? h : 0);
  if (alphabet == Alphabet::kEightBit) {
    std::memcpy(r.user_data, body, size_t(octets));
    r.udl = uint8_t(octets);
    return;
  }

  // UCS-2, big-endian on the air (TS 23.038 6.2.3), kept low byte first. An
  // odd last octet is no character and is left out.
  const int32_t chars = octets / 2;
  for (int32_t i = 0; i < chars; ++i) {
    r.user_data[2 * i] = body[2 * i + 1];
    r.user_data[2 * i + 1] = body[2 * i];
  }
  r.udl = uint8_t(2 * chars);
}

}  // namespace

int32_t DecodeDeliverPdu(DecodedPdu* record, const char* text) {
  if (!record || !text) return 0;
  std::memset(record, 0, sizeof *record);
  HexCursor in(text);
  if (!ReadFieldsBeforeUserData(&in, record)) return 0;
  if (!in.Octet(&record->udl)) return 0;
  const Alphabet alphabet = DcsAlphabet(record->dcs);
  if (alphabet == Alphabet::kNone) return 1;  // udl keeps the TP-UDL
  ReadUserData(&in, alphabet, record);
  return 1;
}

}  // namespace smstag
