// "pdu decode" and "pdu encode": the driver's own codec, for people checking
// what a modem lists or what the driver will send. These two commands link
// the codec from the driver's static core; every other command reaches the
// driver only through the library it loads.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "commands.h"
#include "sms/receive/deliver_pdu.h"
#include "sms/receive/gsm_alphabet.h"
#include "sms/send/submit_pdu.h"
#include "text_codec.h"

namespace tool {

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0xF];
  }
  return out;
}

std::string Hex2(unsigned v) {
  uint8_t b = uint8_t(v);
  return Hex(&b, 1);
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
    return Hex(r.user_data, r.udl);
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

}  // namespace

int RunPduDecode(const std::vector<std::string>& args, bool json) {
  std::vector<std::string> inputs;
  if (args.empty()) {
    std::string line;
    while (std::getline(std::cin, line)) {
      line = Trim(line);
      if (!line.empty()) inputs.push_back(line);
    }
  } else {
    for (const std::string& a : args) inputs.push_back(Trim(a));
  }
  if (inputs.empty()) {
    Error("no PDU given: pass hex arguments or lines on standard input");
    return kExitUsage;
  }
  int status = kExitOk;
  int number = 0;
  for (const std::string& hex : inputs) {
    number++;
    smstag::DecodedPdu r;
    if (!smstag::DecodeDeliverPdu(&r, hex.c_str())) {
      Error("PDU " + std::to_string(number) + " is not an SMS-DELIVER, or it ends too early");
      status = kExitFailure;
      continue;
    }
    bool is_hex = false;
    const std::string text = Text(r, &is_hex);
    const smstag::Alphabet alphabet = smstag::DcsAlphabet(r.dcs);
    const int klass = MessageClass(r.dcs);
    if (json) {
      std::printf(
          "{\"smsc\":%s,\"smsc_type\":%u,\"sender\":%s,\"sender_type\":%u,"
          "\"timestamp\":%s,\"pid\":%u,\"dcs\":%u,\"alphabet\":%s,\"class\":%d,",
          JsonString(Number(r.smsc_digits, r.smsc_type)).c_str(), unsigned(r.smsc_type),
          JsonString(Number(r.sender, r.sender_type)).c_str(), unsigned(r.sender_type),
          JsonString(r.timestamp).c_str(), unsigned(r.pid), unsigned(r.dcs),
          JsonString(AlphabetName(alphabet)).c_str(), klass);
      if (r.part_flag)
        std::printf("\"concat\":{\"ref\":%u,\"total\":%u,\"seq\":%u},", unsigned(r.part_ref),
                    unsigned(r.part_total), unsigned(r.part_seq));
      else
        std::printf("\"concat\":null,");
      std::printf("\"%s\":%s}\n", is_hex ? "data" : "text", JsonString(text).c_str());
      continue;
    }
    if (inputs.size() > 1) std::printf("%sPDU %d\n", number > 1 ? "\n" : "", number);
    std::printf("service centre  %s (type %s)\n",
                r.smsc_digits[0] ? Number(r.smsc_digits, r.smsc_type).c_str() : "none",
                Hex2(r.smsc_type).c_str());
    std::printf("sender          %s (type %s)\n", Number(r.sender, r.sender_type).c_str(),
                Hex2(r.sender_type).c_str());
    std::printf("time stamp      %s\n", r.timestamp);
    std::printf("protocol id     %s\n", Hex2(r.pid).c_str());
    std::printf("coding          %s: %s%s\n", Hex2(r.dcs).c_str(), AlphabetName(alphabet),
                klass == 0  ? ", class 0 (flash)"
                : klass > 0 ? (", class " + std::to_string(klass)).c_str()
                            : "");
    if (r.part_flag)
      std::printf("concatenated    reference %u, part %u of %u\n", unsigned(r.part_ref),
                  unsigned(r.part_seq), unsigned(r.part_total));
    std::printf("%s %s\n", is_hex ? "data (hex)     " : "text           ", text.c_str());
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
  params.address_type = smstag::kAddressInternational;
  params.coding_scheme = smstag::kCodingUcs2;
  std::memcpy(params.number, to.data(), to.size());
  for (size_t i = 0; i < text.size(); i++) params.text[i] = text[i];
  const int32_t text_bytes = int32_t(2 * text.size());
  int32_t part_chars = smstag::kSinglePartChars;
  if (text_bytes > smstag::kMaxUserDataBytes) {
    params.first_octet |= smstag::kFirstOctetUdhi;
    part_chars = smstag::kConcatPartChars;
    params.udh_iei = smstag::kIeiConcat8;
    params.udh_ref = uint8_t(ref);
  }
  const int parts = PartCount(text.size());
  params.udh_total = uint8_t(parts);
  if (json) std::printf("[");
  for (int i = 0; i < parts; i++) {
    params.udh_seq = uint8_t(i + 1);
    int32_t part_bytes = text_bytes - 2 * part_chars * i;
    if (part_bytes > 2 * part_chars) part_bytes = 2 * part_chars;
    char pdu[smstag::kPduBufferSize] = {};
    if (!smstag::EncodeSubmitPdu(&params, pdu, i, part_bytes)) {
      Error("the encoder refused part " + std::to_string(i + 1));
      return kExitFailure;
    }
    // TS 27.005 3.5.1: AT+CMGS counts the TPDU octets, not the service-centre octet.
    const int tpdu = int(std::strlen(pdu) / 2 - 1);
    if (json) {
      std::printf("%s{\"part\":%d,\"parts\":%d,\"length\":%d,\"pdu\":\"%s\"}", i ? "," : "", i + 1,
                  parts, tpdu, pdu);
    } else {
      if (parts > 1) std::printf("part %d of %d\n", i + 1, parts);
      std::printf("AT+CMGS=%d\n%s\n", tpdu, pdu);
    }
  }
  if (json) std::printf("]\n");
  return kExitOk;
}

}  // namespace tool
