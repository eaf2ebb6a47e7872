/*
 * Builds SMS-DELIVER PDUs as upper-case hex text, the form in which a modem lists stored messages.
 * ComposeDeliver has its helpers append to one hex string, so the order of its calls is the order
 * of the fields on the wire. Text goes from UTF-8 through code points to septets or UTF-16 units
 * before it is packed after the optional user data header. ComposeConcatenated first cuts a long
 * text with Split, then runs ComposeDeliver on the parts; Split and ComposeDeliver must agree on
 * the header size, which is why both take it from HeaderOctets. Failures give an empty result and,
 * when the caller passed an error pointer, a reason.
 */
#include "deliver_compose.h"

#include <array>

namespace host {

namespace {

// TS 23.038 6.2.1: the default alphabet, by septet value.
constexpr std::array<char16_t, 128> kGsmDefault = {
    u'@',      u'\u00A3', u'$',      u'\u00A5',      u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',     u'\u00D8',      u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',
    u'\u0394', u'_',      u'\u03A6', u'\u0393',      u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', 0 /* escape */, u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',      u'!',      u'"',      u'#',           u'\u00A4', u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',           u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',           u'4',      u'5',      u'6',      u'7',
    u'8',      u'9',      u':',      u';',           u'<',      u'=',      u'>',      u'?',
    u'\u00A1', u'A',      u'B',      u'C',           u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',           u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',           u'T',      u'U',      u'V',      u'W',
    u'X',      u'Y',      u'Z',      u'\u00C4',      u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',      u'b',      u'c',           u'd',      u'e',      u'f',      u'g',
    u'h',      u'i',      u'j',      u'k',           u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',           u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'\u00E4',      u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

// TS 23.038 6.2.1.1: the extension table, reached through the escape 0x1B.
struct Ext {
  uint8_t septet;
  char16_t cp;
};
constexpr Ext kGsmExtension[] = {{0x0A, u'\f'}, {0x14, u'^'},     {0x28, u'{'}, {0x29, u'}'},
                                 {0x2F, u'\\'}, {0x3C, u'['},     {0x3D, u'~'}, {0x3E, u']'},
                                 {0x40, u'|'},  {0x65, u'\u20AC'}};
// Also an index into kGsmDefault, where its slot holds 0; GsmSeptets has to skip that slot or
// U+0000 would encode as a bare escape.
constexpr uint8_t kEscape = 0x1B;

constexpr char kHex[] = "0123456789ABCDEF";

void PutOctet(std::string* hex, uint8_t v) {
  hex->push_back(kHex[v >> 4]);
  hex->push_back(kHex[v & 15]);
}

// Returns false so that a caller can report and leave in one statement; error may be null.
bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

std::string Nothing(std::string* error, const char* why) {
  Fail(error, why);
  return {};
}

// Septets of a whole text; false on a character outside both tables.
bool ToSeptets(const std::u32string& cps, std::vector<uint8_t>* out) {
  // Appends to out; on failure the septets of the characters before the bad one stay there, so
  // callers drop the vector.
  for (char32_t cp : cps) {
    uint8_t s[2];
    int n = GsmSeptets(cp, s);
    if (n == 0) return false;
    out->insert(out->end(), s, s + n);
  }
  return true;
}

// UTF-16 code units (UCS-2 with surrogate pairs beyond the BMP).
void ToUtf16(const std::u32string& cps, std::vector<uint16_t>* out) {
  for (char32_t cp : cps) {
    // Example: U+1F600 less 0x10000 is 0xF600; its top ten bits 0x3D give 0xD83D and its low ten
    // bits 0x200 give 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(uint16_t(0xD800 + (cp >> 10)));
      out->push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(uint16_t(cp));
    }
  }
}

// TS 23.038 6.1.2.1.1: septets packed LSB first, starting `skip_bits` into
// the octet stream (the fill bits after a user data header).
void PackSeptets(const std::vector<uint8_t>& septets, size_t skip_bits,
                 std::vector<uint8_t>* octets) {
  // skip_bits counts from the start of the user data, header included, so octets must already hold
  // skip_bits / 8 whole octets. With a 6-octet header the text starts at bit 49: 6 octets are
  // present, and bit 1 of the next one takes the first text bit, leaving one fill bit.
  size_t total_bits = skip_bits + septets.size() * 7;
  size_t base = octets->size();
  octets->resize(base + (total_bits + 7) / 8 - skip_bits / 8, 0);
  size_t bit = skip_bits % 8;
  for (uint8_t s : septets) {
    for (int i = 0; i < 7; i++, bit++) {
      // Bits are only ever set here, so the zeros written by the resize above are what make the
      // clear bits and the fill bits right.
      if (s & (1u << i)) (*octets)[base + bit / 8] |= uint8_t(1u << (bit % 8));
    }
  }
}

// TS 23.040 9.1.2.3: semi-octets, low nibble first, 0xF filling the last octet.
bool PackDigits(const std::string& digits, std::vector<uint8_t>* out) {
  // "123" becomes 0x21 0xF3: the first digit of a pair sits in the low nibble and an odd last
  // digit leaves 0xF in the high one.
  for (size_t i = 0; i < digits.size(); i += 2) {
    uint8_t nib[2] = {0xF, 0xF};
    for (size_t k = 0; k < 2 && i + k < digits.size(); k++) {
      char c = digits[i + k];
      if (c >= '0' && c <= '9')
        nib[k] = uint8_t(c - '0');
      else if (c == '*')
        nib[k] = 0xA;
      else if (c == '#')
        nib[k] = 0xB;
      else if (c >= 'a' && c <= 'c')
        nib[k] = uint8_t(0xC + (c - 'a'));
      else
        return false;
    }
    out->push_back(uint8_t(nib[1] << 4 | nib[0]));
  }
  return true;
}

// Accepts the same characters as PackDigits, which is why OriginatingAddress can ignore that
// function's result after this test.
bool IsDialString(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'a' && c <= 'c'))) return false;
  }
  return true;
}

// TP-OA (TS 23.040 9.1.2.5): the length counts useful semi-octets.
bool OriginatingAddress(const DeliverFields& f, std::string* hex, std::string* error) {
  const std::string& s = f.sender;
  bool plus = !s.empty() && s[0] == '+';
  std::string digits = plus ? s.substr(1) : s;
  std::vector<uint8_t> value;
  // A negative sender_type means the type is derived from the sender. A given type whose bits 4 to
  // 6 are 101 forces the text form even for digits, and the text form keeps a leading plus as a
  // character.
  if (IsDialString(digits) && (f.sender_type < 0 || (f.sender_type & 0x70) != 0x50)) {
    if (digits.size() > 20) return Fail(error, "sender: more than 20 digits");
    int type = f.sender_type >= 0 ? f.sender_type : (plus ? 0x91 : 0x81);
    PackDigits(digits, &value);
    // Digits are counted, not octets: 13 digits occupy 7 octets but the length is 13, so the
    // filler nibble is not taken for a digit.
    PutOctet(hex, uint8_t(digits.size()));
    PutOctet(hex, uint8_t(type));
  } else {
    // TON 101: the address value is GSM 7-bit packed text, at most 10 octets.
    std::u32string cps;
    std::vector<uint8_t> septets;
    if (!DecodeUtf8(s, &cps) || !ToSeptets(cps, &septets))
      return Fail(error, "sender: not GSM 7-bit text");
    // 11 septets are 77 bits, the most that fit 10 octets. A character from the extension table
    // uses two of them.
    if (septets.empty() || septets.size() > 11) return Fail(error, "sender: 1 to 11 septets");
    PackSeptets(septets, 0, &value);
    // Rounds the used bits up to semi-octets: 5 septets are 35 bits, so the length is 9 although 5
    // octets follow.
    PutOctet(hex, uint8_t((septets.size() * 7 + 3) / 4));
    PutOctet(hex, uint8_t(f.sender_type >= 0 ? f.sender_type : 0xD0));
  }
  for (uint8_t v : value) PutOctet(hex, v);
  return true;
}

// TS 24.011 8.2.5.1 / TS 23.040 9.1.2.5: the length counts the type octet and
// the digit octets.
bool ServiceCentre(const std::string& smsc, std::string* hex, std::string* error) {
  // Without a service centre the field is still present as a zero length octet, since a reader
  // finds the rest of the PDU by it.
  if (smsc.empty()) {
    PutOctet(hex, 0);
    return true;
  }
  bool plus = smsc[0] == '+';
  std::string digits = plus ? smsc.substr(1) : smsc;
  std::vector<uint8_t> value;
  if (digits.empty() || digits.size() > 20 || !PackDigits(digits, &value))
    return Fail(error, "service centre: 1 to 20 digits");
  // Unlike the sender's length this one counts octets: 11 digits fill 6, and the type octet makes
  // it 7.
  PutOctet(hex, uint8_t(1 + value.size()));
  PutOctet(hex, plus ? 0x91 : 0x81);
  for (uint8_t v : value) PutOctet(hex, v);
  return true;
}

// Expects 0 to 99; 26 gives 0x62, units in the high nibble.
uint8_t SwappedBcd(int v) { return uint8_t((v % 10) << 4 | (v / 10) % 10); }

bool TimeStamp(const Timestamp& t, std::string* hex, std::string* error) {
  // The zone stops at 79 quarters because its tens digit shares a nibble with the sign: 7 needs
  // three bits, while 8 would set bit 3 and read as a minus. The day is checked against 31
  // whatever the month.
  if (t.year < 2000 || t.year > 2099 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 ||
      t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59 ||
      t.tz_quarters < -79 || t.tz_quarters > 79)
    return Fail(error, "time stamp out of range");
  for (int v : {t.year % 100, t.month, t.day, t.hour, t.minute, t.second})
    PutOctet(hex, SwappedBcd(v));
  // Bit 3 of the zone octet is the sign (TS 23.040 9.2.3.11).
  int q = t.tz_quarters < 0 ? -t.tz_quarters : t.tz_quarters;
  // Minus 20 quarters (five hours behind) is 0x02 with the sign bit added, 0x0A; plus 4 is 0x40.
  PutOctet(hex, uint8_t(SwappedBcd(q) | (t.tz_quarters < 0 ? 0x08 : 0)));
  return true;
}

// The concatenation element takes 5 octets with an 8-bit reference and 6 with a 16-bit one, so
// alone it makes a header of 6 or 7. With no elements there is no length octet either, and the
// result 0 also tells ComposeDeliver to leave TP-UDHI clear.
size_t HeaderOctets(bool concat, bool sixteen_bit, size_t extra) {
  size_t ies = (concat ? (sixteen_bit ? 6 : 5) : 0) + extra;
  return ies ? 1 + ies : 0;  // with the UDHL octet itself
}

// Room for text in one PDU of 140 octets after a header of h octets, in the
// unit of the coding (septets, UTF-16 units, octets).
size_t Room(Coding c, size_t h) {
  // The header is rounded up to whole septets for GSM text: 6 octets cost 7 septets and leave 153,
  // 7 octets cost 8 and leave 152. For UCS-2 the same headers leave 67 and 66 units.
  switch (c) {
    case Coding::kGsm7:
      return 160 - (h * 8 + 6) / 7;
    case Coding::kUcs2:
      return (140 - h) / 2;
    case Coding::k8Bit:
      return 140 - h;
  }
  return 0;
}

// Turns the pieces cut by Split back into UTF-8, because ComposeDeliver decodes its text from
// UTF-8 again.
std::string Utf8(const std::u32string& cps) {
  std::string out;
  for (char32_t cp : cps) {
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | cp >> 6));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | cp >> 12));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | cp >> 18));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace

// The position in the table is the septet value. The euro sign is found only in the extension
// table and gives 0x1B 0x65 with a result of 2; on 0 the output is left unwritten.
int GsmSeptets(char32_t cp, uint8_t out[2]) {
  for (size_t i = 0; i < kGsmDefault.size(); i++) {
    if (i != kEscape && kGsmDefault[i] == cp) {
      out[0] = uint8_t(i);
      return 1;
    }
  }
  for (const Ext& e : kGsmExtension) {
    if (e.cp == cp) {
      out[0] = kEscape;
      out[1] = e.septet;
      return 2;
    }
  }
  return 0;
}

// Reverse of GsmSeptets for one septet; the caller tracks the escape and passes it as a flag. 0
// means no character, which covers the escape itself and extension codes outside the table.
char32_t GsmChar(uint8_t septet, bool escaped) {
  if (!escaped) return septet < kGsmDefault.size() ? kGsmDefault[septet] : 0;
  for (const Ext& e : kGsmExtension) {
    if (e.septet == septet) return e.cp;
  }
  return 0;
}

bool DecodeUtf8(const std::string& s, std::u32string* out) {
  for (size_t i = 0; i < s.size();) {
    uint8_t b = uint8_t(s[i]);
    // n is the number of continuation bytes the lead byte announces; 4 marks a byte that cannot
    // start a character.
    size_t n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 4;
    // A multi-byte character must end inside the string, so the loop below does not index past it.
    if (n == 4 || i + n >= s.size() + (n ? 0 : 1)) return false;
    // The mask keeps the lead byte's payload bits. For E2 82 AC, n is 2 and the value grows from
    // 0x2 to 0x82 to 0x20AC.
    char32_t cp = n == 0 ? b : char32_t(b & (0x3F >> n));
    for (size_t k = 1; k <= n; k++) {
      uint8_t c = uint8_t(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    out->push_back(cp);
    i += n + 1;
  }
  return true;
}

std::string ComposeDeliver(const DeliverFields& f, std::string* error) {
  std::string hex;
  if (!ServiceCentre(f.smsc, &hex, error)) return "";

  size_t extra = f.extra_ies.size();
  size_t h = HeaderOctets(f.has_concat, f.concat.sixteen_bit, extra);
  // TP-MTI 00 (SMS-DELIVER), TP-MMS bit 2, TP-UDHI bit 6 (TS 23.040 9.2.2.1).
  uint8_t first = uint8_t((f.more_messages ? 0 : 0x04) | (h ? 0x40 : 0));
  // The 0x04 bit means that no more messages wait, hence the inverted test: a lone message without
  // a header starts with 0x04, one with a header with 0x44.
  PutOctet(&hex, first);
  if (!OriginatingAddress(f, &hex, error)) return "";
  PutOctet(&hex, f.pid);

  // TS 23.038 4: general data coding, class 0 when flash.
  uint8_t alphabet = f.coding == Coding::kGsm7 ? 0x00 : f.coding == Coding::kUcs2 ? 0x08 : 0x04;
  // An explicit dcs replaces only this octet; the text below is still encoded by f.coding, so the
  // two can be made to differ.
  uint8_t dcs = f.dcs >= 0 ? uint8_t(f.dcs) : uint8_t(alphabet | (f.flash ? 0x10 : 0));
  PutOctet(&hex, dcs);
  if (!TimeStamp(f.scts, &hex, error)) return "";

  std::vector<uint8_t> ud;
  if (h) {
    // The header's length octet does not count itself, while h does.
    ud.push_back(uint8_t(h - 1));
    if (f.has_concat) {
      if (f.concat.sixteen_bit) {
        ud.insert(ud.end(), {0x08, 0x04, uint8_t(f.concat.ref >> 8), uint8_t(f.concat.ref),
                             f.concat.total, f.concat.seq});
      } else {
        // Only the low 8 bits of the reference fit this form: 0x1234 is sent as 0x34.
        ud.insert(ud.end(), {0x00, 0x03, uint8_t(f.concat.ref), f.concat.total, f.concat.seq});
      }
    }
    ud.insert(ud.end(), f.extra_ies.begin(), f.extra_ies.end());
  }

  size_t udl = 0;
  if (f.coding == Coding::k8Bit) {
    // 8-bit text is taken as raw bytes, without UTF-8 decoding.
    ud.insert(ud.end(), f.text.begin(), f.text.end());
    udl = ud.size();
  } else {
    std::u32string cps;
    if (!DecodeUtf8(f.text, &cps)) return Nothing(error, "text: malformed UTF-8");
    if (f.coding == Coding::kGsm7) {
      std::vector<uint8_t> septets;
      if (!ToSeptets(cps, &septets)) return Nothing(error, "text: not GSM 7-bit");
      // TS 23.040 9.2.3.24: the text starts on a septet boundary after the header.
      size_t header_septets = (h * 8 + 6) / 7;
      // For GSM text the length is in septets and includes the header with its fill bits: 7 + 153
      // = 160 for a full part with a 6-octet header. The other codings count octets.
      udl = header_septets + septets.size();
      if (udl > 160) return Nothing(error, "text: more than 160 septets");
      PackSeptets(septets, header_septets * 7, &ud);
    } else {
      std::vector<uint16_t> units;
      ToUtf16(cps, &units);
      for (uint16_t u : units) ud.insert(ud.end(), {uint8_t(u >> 8), uint8_t(u)});
      udl = ud.size();
    }
  }
  // Checked after packing, for all codings; 160 septets come to exactly 140 octets. Both limits
  // also keep udl within its single octet.
  if (ud.size() > 140) return Nothing(error, "user data: more than 140 octets");
  PutOctet(&hex, uint8_t(udl));
  for (uint8_t v : ud) PutOctet(&hex, v);
  return hex;
}

namespace {

// Pieces of text for the coding; `always_header` leaves room for the
// concatenation IE even when the whole text would fit a plain PDU.
std::vector<std::string> Split(const std::string& text, Coding coding, bool sixteen_bit_ref,
                               size_t extra_ie_octets, bool always_header) {
  // With always_header the two limits are equal; otherwise a text may fill a whole plain PDU
  // before a header is charged to its parts.
  size_t single = Room(coding, HeaderOctets(always_header, sixteen_bit_ref, extra_ie_octets));
  size_t room = Room(coding, HeaderOctets(true, sixteen_bit_ref, extra_ie_octets));
  std::vector<std::string> parts;
  if (coding == Coding::k8Bit) {
    if (text.size() <= single) return {text};
    for (size_t i = 0; i < text.size(); i += room) parts.push_back(text.substr(i, room));
    return parts;
  }
  std::u32string cps;
  if (!DecodeUtf8(text, &cps)) return {};
  // Cost of each character in the coding's unit.
  std::vector<size_t> cost;
  size_t total = 0;
  for (char32_t cp : cps) {
    uint8_t s[2];
    size_t c = coding == Coding::kGsm7 ? size_t(GsmSeptets(cp, s)) : (cp >= 0x10000 ? 2 : 1);
    // An empty list reports a character the coding lacks; an empty text is different and gives one
    // empty piece.
    if (c == 0) return {};
    cost.push_back(c);
    total += c;
  }
  if (total <= single) return {text};
  std::u32string piece;
  size_t used = 0;
  for (size_t i = 0; i < cps.size(); i++) {
    // Whole characters are moved, so an escape pair or surrogate pair stays in one part. With 152
    // of 153 septets used, a euro sign costing 2 starts the next part and this one goes out a
    // septet short.
    if (used + cost[i] > room) {
      parts.push_back(Utf8(piece));
      piece.clear();
      used = 0;
    }
    piece.push_back(cps[i]);
    used += cost[i];
  }
  parts.push_back(Utf8(piece));
  return parts;
}

}  // namespace

// 160 plain GSM characters stay one piece here; 161 become 153 and 8.
std::vector<std::string> SplitText(const std::string& text, Coding coding, bool sixteen_bit_ref,
                                   size_t extra_ie_octets) {
  return Split(text, coding, sixteen_bit_ref, extra_ie_octets, false);
}

std::vector<std::string> ComposeConcatenated(const DeliverFields& f, uint16_t ref, bool sixteen_bit,
                                             std::string* error) {
  // Room for the header is reserved even for a short text, because a concatenation element is
  // added below to the single part too: 160 plain GSM characters with an 8-bit reference become
  // 153 and 7.
  std::vector<std::string> texts = Split(f.text, f.coding, sixteen_bit, f.extra_ies.size(), true);
  // The total and the sequence number are one octet each, which caps the parts at 255.
  if (texts.empty() || texts.size() > 255) {
    Fail(error, "text cannot be split for this coding");
    return {};
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < texts.size(); i++) {
    DeliverFields part = f;
    part.text = texts[i];
    part.has_concat = true;
    // Parts share the reference and total, by which a receiver groups them, and are numbered from
    // 1.
    part.concat = {sixteen_bit, ref, uint8_t(texts.size()), uint8_t(i + 1)};
    std::string hex = ComposeDeliver(part, error);
    // One part that fails discards those already built, so a caller does not get an incomplete
    // set.
    if (hex.empty()) return {};
    out.push_back(hex);
  }
  return out;
}

}  // namespace host
