// "pdu decode" and "pdu encode": the driver's own codec, for people checking
// what a modem lists or what the driver will send. These commands and the
// 8-bit check of "receive" link the codec from the driver's static core;
// everything else reaches the driver only through the library it loads.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "codec/deliver_pdu.h"
#include "codec/gsm_alphabet.h"
#include "codec/part_split.h"
#include "codec/submit_pdu.h"
#include "commands.h"
#include "json_out.h"
#include "text_codec.h"
#include "util/text.h"

namespace tool {

namespace {

// An octet field as the text output shows it, the same value JSON gives as a number.
std::string Octet(unsigned v) {
  char out[8];
  std::snprintf(out, sizeof out, "0x%02X", v & 0xFF);
  return out;
}

// TS 23.038 4: the message class, when the coding scheme gives one.
int MessageClass(uint8_t dcs) {
  if ((dcs & 0xC0) == 0x00 && (dcs & 0x10)) return dcs & 0x03;
  if ((dcs & 0xF0) == 0xF0) return dcs & 0x03;
  return -1;
}

const char* AlphabetName(smstag::Alphabet a) {
  switch (a) {
    case smstag::Alphabet::kGsm7:
      return "GSM 7-bit";
    case smstag::Alphabet::kEightBit:
      return "8-bit data";
    case smstag::Alphabet::kUcs2:
      return "UCS-2";
    case smstag::Alphabet::kNone:
      return "not decoded";
  }
  return "";
}

std::string Number(const char* digits, uint8_t type) {
  // TS 23.040 9.1.2.5: type of number 001 is international.
  return ((type >> 4) & 0x07) == 0x01 && digits[0] ? std::string("+") + digits : digits;
}

// The record's text as UTF-8; 8-bit data as hex.
std::string Text(const smstag::DecodedPdu& r, bool* is_hex) {
  *is_hex = false;
  smstag::Alphabet a = smstag::DcsAlphabet(r.dcs);
  std::u16string units;
  if (a == smstag::Alphabet::kGsm7) {
    uint8_t wide[2 * 256] = {};
    bool escape = false;
    int32_t n = smstag::GsmToUcs2(r.user_data, r.udl, wide, sizeof wide, &escape);
    for (int32_t i = 0; i + 1 < n; i += 2) units.push_back(char16_t(wide[i] | (wide[i + 1] << 8)));
  } else if (a == smstag::Alphabet::kUcs2) {
    for (int i = 0; i + 1 < r.udl; i += 2)
      units.push_back(char16_t(r.user_data[i] | (r.user_data[i + 1] << 8)));
  } else if (a == smstag::Alphabet::kEightBit) {
    *is_hex = true;
    return HexOf(r.user_data, r.udl);
  } else {
    return "";
  }
  return Utf16ToUtf8(units);
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// "" when hex is an even number of hex digits, else what is wrong with it.
std::string HexProblem(const std::string& hex) {
  for (size_t i = 0; i < hex.size(); i++) {
    if (!smstag::IsHexDigit(hex[i])) return "is not hex at offset " + std::to_string(i);
  }
  if (hex.size() % 2) return "has an odd number of hex digits (" + std::to_string(hex.size()) + ")";
  return "";
}

std::vector<uint8_t> Octets(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// TS 23.040 9.2.3.1: TP-MTI, the low two bits of the first TPDU octet.
enum class Kind { kDeliver, kSubmit, kOther, kShort };
Kind KindOf(const std::vector<uint8_t>& o) {
  if (o.empty() || size_t(o[0]) + 1 >= o.size()) return Kind::kShort;
  switch (o[size_t(o[0]) + 1] & 0x03) {
    case 0:
      return Kind::kDeliver;
    case 1:
      return Kind::kSubmit;
    default:
      return Kind::kOther;
  }
}

// An SMS-SUBMIT as the SMS-DELIVER of the same fields, so that the driver's
// decoder reads its address, coding, header and text: TP-MR dropped, TP-DA
// in the place of TP-OA, TP-VP (TS 23.040 9.2.3.3, by TP-VPF) in the place of
// a zero time stamp. "" when it ends before TP-UDL.
std::string SubmitAsDeliver(const std::vector<uint8_t>& o, uint8_t* message_ref) {
  size_t i = size_t(o[0]) + 1;
  std::vector<uint8_t> d(o.begin(), o.begin() + long(i));
  if (i + 3 > o.size()) return "";
  const uint8_t first = o[i++];
  *message_ref = o[i++];
  const size_t address = 2 + (size_t(o[i]) + 1) / 2;
  const int vpf = (first >> 3) & 0x03;
  const size_t vp = vpf == 0 ? 0 : vpf == 2 ? 1 : 7;
  if (i + address + 2 + vp + 1 > o.size()) return "";
  d.push_back(uint8_t(first & 0x44));  // TP-MTI 00; TP-UDHI and TP-MMS kept
  d.insert(d.end(), o.begin() + long(i), o.begin() + long(i + address + 2));  // TP-DA, PID, DCS
  i += address + 2 + vp;
  d.insert(d.end(), 7, 0);
  d.insert(d.end(), o.begin() + long(i), o.end());
  return HexOf(d.data(), d.size());
}

// TS 23.040 9.2.3.11: the seventh octet of TP-SCTS, quarters of an hour in
// swapped semi-octets, bit 3 the sign. "" when the PDU has no such octet.
std::string TimeZone(const std::vector<uint8_t>& o) {
  size_t i = size_t(o[0]) + 2;  // past the SMSC and the first octet
  if (i >= o.size()) return "";
  i += 2 + (size_t(o[i]) + 1) / 2 + 2 + 6;
  if (i >= o.size()) return "";
  const int quarters = (o[i] & 0x07) * 10 + (o[i] >> 4);
  char out[16];
  std::snprintf(out, sizeof out, "%c%02d:%02d", (o[i] & 0x08) ? '-' : '+', quarters / 4,
                quarters % 4 * 15);
  return out;
}

// The PDUs to decode: the arguments, or the non-blank lines of standard input.
std::vector<std::string> DecodeInputs(const std::vector<std::string>& args) {
  std::vector<std::string> inputs;
  if (!args.empty()) {
    for (const std::string& a : args) inputs.push_back(Trim(a));
    return inputs;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    line = Trim(line);
    if (!line.empty()) inputs.push_back(line);
  }
  return inputs;
}

// One PDU as the driver's decoder read it, with what the decoder leaves out.
struct Decoded {
  smstag::DecodedPdu r;
  bool submit = false;
  uint8_t message_ref = 0;  // SMS-SUBMIT only
  std::string zone;         // SMS-DELIVER only
  std::string text;
  bool is_hex = false;  // 8-bit data, shown as hex
};

// "" when decoded, else why not (after the PDU's name).
std::string Decode(const std::string& hex, Decoded* d) {
  const std::string bad_hex = HexProblem(hex);
  if (!bad_hex.empty()) return " " + bad_hex;
  const std::vector<uint8_t> octets = Octets(hex);
  const Kind kind = KindOf(octets);
  d->submit = kind == Kind::kSubmit;
  const std::string deliver = d->submit ? SubmitAsDeliver(octets, &d->message_ref) : hex;
  if (kind == Kind::kOther) return " is not an SMS PDU (neither SMS-DELIVER nor SMS-SUBMIT)";
  if (kind == Kind::kShort || deliver.empty() || !smstag::DecodeDeliverPdu(&d->r, deliver.c_str()))
    return " is not an SMS PDU: it ends too early";
  if (!d->submit) d->zone = TimeZone(octets);
  d->text = Text(d->r, &d->is_hex);
  return "";
}

const char* Party(const Decoded& d) { return d.submit ? "recipient" : "sender"; }

void PrintDecodedJson(const Decoded& d) {
  const smstag::DecodedPdu& r = d.r;
  Json out = {{"kind", d.submit ? "SMS-SUBMIT" : "SMS-DELIVER"},
              {"smsc", Number(r.smsc_digits, r.smsc_type)},
              {"smsc_type", r.smsc_type},
              {Party(d), Number(r.sender, r.sender_type)},
              {std::string(Party(d)) + "_type", r.sender_type}};
  if (d.submit) {
    out["message_ref"] = d.message_ref;
  } else {
    out["timestamp"] = r.timestamp;
    out["time_zone"] = d.zone;
  }
  out["pid"] = r.pid;
  out["dcs"] = r.dcs;
  out["alphabet"] = AlphabetName(smstag::DcsAlphabet(r.dcs));
  out["class"] = MessageClass(r.dcs);
  out["concat"] = r.part_flag
                      ? Json{{"ref", r.part_ref}, {"total", r.part_total}, {"seq", r.part_seq}}
                      : Json(nullptr);
  out[d.is_hex ? "data" : "text"] = d.text;
  PrintJson(out);
}

void PrintDecodedText(const Decoded& d) {
  const smstag::DecodedPdu& r = d.r;
  const int klass = MessageClass(r.dcs);
  std::printf("kind            %s\n", d.submit ? "SMS-SUBMIT" : "SMS-DELIVER");
  std::printf("service centre  %s (type %s)\n",
              r.smsc_digits[0] ? Number(r.smsc_digits, r.smsc_type).c_str() : "none",
              Octet(r.smsc_type).c_str());
  std::printf("%-15s %s (type %s)\n", Party(d), Number(r.sender, r.sender_type).c_str(),
              Octet(r.sender_type).c_str());
  if (d.submit)
    std::printf("message ref     %u\n", unsigned(d.message_ref));
  else
    std::printf("time stamp      %s %s\n", r.timestamp, d.zone.c_str());
  std::printf("protocol id     %s\n", Octet(r.pid).c_str());
  std::printf("coding          %s: %s%s\n", Octet(r.dcs).c_str(),
              AlphabetName(smstag::DcsAlphabet(r.dcs)),
              klass == 0  ? ", class 0 (flash)"
              : klass > 0 ? (", class " + std::to_string(klass)).c_str()
                          : "");
  if (r.part_flag)
    std::printf("concatenated    reference %u, part %u of %u\n", unsigned(r.part_ref),
                unsigned(r.part_seq), unsigned(r.part_total));
  std::printf("%s %s\n", d.is_hex ? "data (hex)     " : "text           ", d.text.c_str());
}

}  // namespace

int RunPduDecode(const std::vector<std::string>& args, bool json) {
  const std::vector<std::string> inputs = DecodeInputs(args);
  if (inputs.empty()) {
    Error("no PDU given: pass hex arguments or lines on standard input");
    return kExitUsage;
  }
  int status = kExitOk;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const int number = int(i) + 1;
    Decoded d;
    const std::string problem = Decode(inputs[i], &d);
    if (!problem.empty()) {
      Error("PDU " + std::to_string(number) + problem);
      status = kExitFailure;
      continue;
    }
    if (json) {
      PrintDecodedJson(d);
      continue;
    }
    if (inputs.size() > 1) std::printf("%sPDU %d\n", number > 1 ? "\n" : "", number);
    PrintDecodedText(d);
  }
  return status;
}

int RunPduEncode(const std::string& to, const std::string& text_utf8, int ref, bool json) {
  std::u16string text;
  const int checked = CheckRequest({to}, text_utf8, &text);
  if (checked != kExitOk) return checked;
  // The set-up of the driver's send transaction, so that the PDUs are the
  // ones it writes for this text.
  smstag::SubmitParams params;
  std::memset(&params, 0, sizeof params);
  params.first_octet = smstag::kFirstOctetSubmit;
  params.coding_scheme = smstag::kCodingUcs2;
  std::memcpy(params.number, to.data(), to.size());
  params.address_type = smstag::AddressTypeFor(params.number);
  for (size_t i = 0; i < text.size(); i++) params.text[i] = text[i];
  const int32_t text_bytes = int32_t(2 * text.size());
  if (text_bytes > smstag::kMaxUserDataBytes) {
    params.first_octet |= smstag::kFirstOctetUdhi;
    params.udh_iei = smstag::kIeiConcat8;
    params.udh_ref = uint8_t(ref);
  }
  smstag::PartSpan spans[smstag::kMaxParts];
  const int parts = smstag::SplitText(params.text, int32_t(text.size()), spans);
  params.udh_total = uint8_t(parts);
  // Printed once every part is encoded: a refusal leaves nothing half-printed.
  std::vector<Json> out;
  for (int i = 0; i < parts; i++) {
    params.udh_seq = uint8_t(i + 1);
    char pdu[smstag::kPduBufferSize] = {};
    if (!smstag::EncodeSubmitPdu(&params, pdu, i, 2 * spans[i].units)) {
      Error("the encoder refused part " + std::to_string(i + 1));
      return kExitFailure;
    }
    // TS 27.005 3.5.1: AT+CMGS counts the TPDU octets, not the service-centre octet.
    const int tpdu = int(std::strlen(pdu) / 2 - 1);
    if (json) {
      out.push_back({{"part", i + 1}, {"parts", parts}, {"length", tpdu}, {"pdu", pdu}});
    } else {
      if (parts > 1) std::printf("part %d of %d\n", i + 1, parts);
      std::printf("AT+CMGS=%d\n%s\n", tpdu, pdu);
    }
  }
  for (const Json& line : out) PrintJson(line);
  return kExitOk;
}

}  // namespace tool
