#include "text_mode.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "deliver_compose.h"

namespace host {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool HexToOctets(const std::string& hex, std::vector<uint8_t>* out) {
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexNibble(hex[i]), lo = HexNibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(uint8_t(hi * 16 + lo));
  }
  return true;
}

void PutOctet(std::string* hex, unsigned v) {
  hex->push_back(kHex[(v >> 4) & 15]);
  hex->push_back(kHex[v & 15]);
}

std::u32string SeptetsToText(const std::vector<uint8_t>& septets) {
  std::u32string out;
  for (size_t i = 0; i < septets.size(); i++) {
    bool esc = septets[i] == 0x1B && i + 1 < septets.size();
    char32_t cp = esc ? GsmChar(septets[++i], true) : GsmChar(septets[i]);
    out.push_back(cp ? cp : U' ');
  }
  return out;
}

// TS 23.038 6.1.2.1: count septets from `octets` packed user data.
std::vector<uint8_t> Unpack(const std::vector<uint8_t>& octets, size_t count) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; i++) {
    size_t bit = i * 7, at = bit / 8, shift = bit % 8;
    unsigned v = at < octets.size() ? octets[at] >> shift : 0;
    if (shift > 1 && at + 1 < octets.size()) v |= unsigned(octets[at + 1]) << (8 - shift);
    out.push_back(uint8_t(v & 0x7F));
  }
  return out;
}

std::vector<uint8_t> Pack(const std::vector<uint8_t>& septets) {
  std::vector<uint8_t> out((septets.size() * 7 + 7) / 8, 0);
  for (size_t i = 0; i < septets.size(); i++) {
    size_t bit = i * 7, at = bit / 8, shift = bit % 8;
    out[at] = uint8_t(out[at] | (septets[i] << shift));
    if (shift > 1) out[at + 1] = uint8_t(out[at + 1] | (septets[i] >> (8 - shift)));
  }
  return out;
}

// TS 23.038 4: true when the data coding scheme says GSM 7-bit.
bool IsGsm7(int dcs) {
  if ((dcs & 0xC0) == 0) return ((dcs >> 2) & 3) == 0;
  if ((dcs & 0xF0) == 0xF0) return (dcs & 4) == 0;
  return (dcs & 0xF0) == 0xC0 || (dcs & 0xF0) == 0xD0;
}

// One checked reader over the PDU's octets.
struct Octets {
  const std::vector<uint8_t>& o;
  size_t at = 0;
  bool ok = true;
  uint8_t Next() {
    if (at >= o.size()) {
      ok = false;
      return 0;
    }
    return o[at++];
  }
  std::vector<uint8_t> Take(size_t n) {
    if (at + n > o.size()) {
      ok = false;
      n = o.size() - at;
    }
    std::vector<uint8_t> v(o.begin() + std::ptrdiff_t(at), o.begin() + std::ptrdiff_t(at + n));
    at += n;
    return v;
  }
};

// TS 23.040 9.1.2.5: an address of semi-octets, or packed 7-bit when alphanumeric.
std::u32string Digits(const std::vector<uint8_t>& v, size_t digits, int toa) {
  std::u32string out;
  if ((toa & 0x70) == 0x50) return SeptetsToText(Unpack(v, digits * 4 / 7));
  if ((toa & 0x70) == 0x10) out.push_back(U'+');
  static constexpr char kDigit[] = "0123456789*#abc";
  for (size_t i = 0; i < digits && i / 2 < v.size(); i++) {
    unsigned d = i % 2 ? v[i / 2] >> 4 : v[i / 2] & 15;
    if (d < 15) out.push_back(char32_t(kDigit[d]));
  }
  return out;
}

}  // namespace

std::string ToCharset(const std::u32string& text, const std::string& cscs) {
  std::string out;
  for (char32_t cp : text) {
    uint8_t s[2];
    int n = GsmSeptets(cp, s);
    if (cscs == "UCS2") {
      char32_t u = cp > 0xFFFF ? U'?' : cp;
      PutOctet(&out, unsigned(u >> 8));
      PutOctet(&out, unsigned(u & 0xFF));
    } else if (cscs == "HEX") {
      for (int i = 0; i < n; i++) PutOctet(&out, s[i]);
    } else if (cscs == "GSM") {
      for (int i = 0; i < n; i++) out.push_back(char(s[i]));
      if (n == 0) out.push_back('?');
    } else {  // IRA: ITU-T T.50, seven bits
      out.push_back(cp < 0x80 ? char(cp) : '?');
    }
  }
  return out;
}

bool FromCharset(const std::string& te, const std::string& cscs, std::u32string* out) {
  if (cscs == "UCS2") {
    if (te.size() % 4) return false;
    std::vector<uint8_t> o;
    if (!HexToOctets(te, &o)) return false;
    for (size_t i = 0; i < o.size(); i += 2) out->push_back(char32_t(o[i] << 8 | o[i + 1]));
    return true;
  }
  std::vector<uint8_t> septets;
  if (cscs == "HEX") {
    if (!HexToOctets(te, &septets)) return false;
  } else if (cscs == "GSM") {
    for (char c : te) septets.push_back(uint8_t(c) & 0x7F);
  } else {
    for (char c : te) out->push_back(char32_t(uint8_t(c)));
    return true;
  }
  for (size_t i = 0; i < septets.size(); i++) {
    bool esc = septets[i] == 0x1B && i + 1 < septets.size();
    char32_t cp = esc ? GsmChar(septets[++i], true) : GsmChar(septets[i]);
    out->push_back(cp ? cp : U'?');
  }
  return true;
}

bool ViewPdu(const std::string& hex, const std::string& cscs, TextView* t) {
  std::vector<uint8_t> o;
  if (!HexToOctets(hex, &o)) return false;
  Octets r{o};
  size_t sca_len = r.Next();
  if (sca_len > 0) {
    std::vector<uint8_t> sca = r.Take(sca_len);
    t->tosca = sca.empty() ? 129 : sca[0];
    std::vector<uint8_t> digits(sca.begin() + (sca.empty() ? 0 : 1), sca.end());
    t->sca = ToCharset(Digits(digits, digits.size() * 2, t->tosca), cscs);
  }
  t->fo = r.Next();
  t->deliver = (t->fo & 3) == 0;
  if (!t->deliver) r.Next();  // TP-MR
  size_t digits = r.Next();
  t->toa = r.Next();
  t->address = Digits(r.Take((digits + 1) / 2), digits, t->toa);
  t->pid = r.Next();
  t->dcs = r.Next();
  if (t->deliver) {
    std::vector<uint8_t> ts = r.Take(7);
    auto bcd = [&](size_t i) { return i < ts.size() ? (ts[i] & 15) * 10 + (ts[i] >> 4) : 0; };
    // TS 23.040 9.2.3.11: quarter hours, bit 3 of the last octet the sign.
    bool west = ts.size() == 7 && (ts[6] & 8);
    int tz = ts.size() == 7 ? (ts[6] & 7) * 10 + (ts[6] >> 4) : 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d,%02d:%02d:%02d%c%02d", bcd(0), bcd(1), bcd(2),
                  bcd(3), bcd(4), bcd(5), west ? '-' : '+', tz % 100);
    t->scts = buf;
  } else {
    int vpf = (t->fo >> 3) & 3;  // TS 23.040 9.2.3.3
    if (vpf == 2) t->vp = r.Next();
    if (vpf == 1 || vpf == 3) r.Take(7);
  }
  size_t udl = r.Next();
  std::vector<uint8_t> ud = r.Take(IsGsm7(t->dcs) ? (udl * 7 + 7) / 8 : udl);
  if (!r.ok) return false;
  // TS 27.005 3.1 <data>: characters for 7-bit text without a header, hex otherwise.
  if (IsGsm7(t->dcs) && !(t->fo & 0x40)) {
    t->data = ToCharset(SeptetsToText(Unpack(ud, udl)), cscs);
  } else {
    for (uint8_t b : ud) PutOctet(&t->data, b);
  }
  t->length = int(udl);
  return true;
}

bool AddressField(const std::string& number, int toda, std::string* hex) {
  std::string digits = number.size() && number[0] == '+' ? number.substr(1) : number;
  if (digits.empty() || digits.size() > 20) return false;
  for (char d : digits) {
    if (!std::isdigit(uint8_t(d))) return false;
  }
  PutOctet(hex, unsigned(digits.size()));
  PutOctet(hex, unsigned(toda >= 0 ? toda : number[0] == '+' ? 145 : 129));
  if (digits.size() % 2) digits += 'F';
  for (size_t i = 0; i < digits.size(); i += 2) {
    hex->push_back(digits[i + 1]);
    hex->push_back(digits[i]);
  }
  return true;
}
bool ReplaceAddress(std::string* pdu, const std::string& da, int toda) {
  std::vector<uint8_t> o;
  if (!HexToOctets(*pdu, &o) || o.empty()) return false;
  size_t at = 2 * (size_t(o[0]) + 1) + 4;  // past the service centre, first octet and TP-MR
  if (at / 2 >= o.size()) return false;
  size_t digits = o[at / 2];
  size_t end = at + 4 + 2 * ((digits + 1) / 2);
  std::string field;
  if (end > pdu->size() || !AddressField(da, toda, &field)) return false;
  pdu->replace(at, end - at, field);
  return true;
}
std::string ComposeSubmit(const SubmitParams& p, const std::string& body, const std::string& cscs) {
  int fo = p.fo, vp = p.vp, pid = p.pid, dcs = p.dcs;
  if (((fo >> 3) & 3) != 2) fo &= ~0x18;  // only a relative validity period is taken here
  std::string hex = "00";
  PutOctet(&hex, unsigned((fo & ~3) | 1));
  hex += "00";
  if (!AddressField(p.da, p.toda, &hex)) return "";
  PutOctet(&hex, unsigned(pid));
  PutOctet(&hex, unsigned(dcs));
  if (((fo >> 3) & 3) == 2) PutOctet(&hex, unsigned(vp));
  std::vector<uint8_t> ud;
  size_t udl = 0;
  if (IsGsm7(dcs)) {
    std::u32string text;
    if (!FromCharset(body, cscs, &text)) return "";
    std::vector<uint8_t> septets;
    for (char32_t cp : text) {
      uint8_t s[2];
      int n = GsmSeptets(cp, s);
      if (n == 0) return "";
      septets.insert(septets.end(), s, s + n);
    }
    if (septets.size() > 160) return "";
    udl = septets.size();
    ud = Pack(septets);
  } else {
    if (!HexToOctets(body, &ud) || ud.size() > 140) return "";
    udl = ud.size();
  }
  PutOctet(&hex, unsigned(udl));
  for (uint8_t b : ud) PutOctet(&hex, b);
  return hex;
}

}  // namespace host
