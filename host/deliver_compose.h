// An SMS-DELIVER composer of the host's own (3GPP TS 23.040 9.2.2.1), written
// apart from the driver's decoder so that the two can check each other: it
// builds the PDU hex a modem would list, service-centre part included.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// How the user data is coded (TS 23.038 4): the packing follows this, the
// TP-DCS octet follows it too unless DeliverFields::dcs is given.
enum class Coding { kGsm7, kUcs2, k8Bit };

// TS 23.040 9.2.3.11, local time of the service centre.
struct Timestamp {
  int year = 2024;  // 2000..2099: only the two low digits travel
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int tz_quarters = 0;  // -79..79 quarter hours from GMT
};

// TS 23.040 9.2.3.24.1 (IEI 00) and 9.2.3.24.8 (IEI 08).
struct ConcatInfo {
  bool sixteen_bit = false;
  uint16_t ref = 0;  // only the low 8 bits with an 8-bit reference
  uint8_t total = 1, seq = 1;
};

struct DeliverFields {
  std::string smsc = "+8613800100500";  // "" gives the bare "00" service-centre part
  // "+" and digits: international (0x91); digits (and * # a b c): 0x81 unless
  // sender_type says otherwise; anything else: alphanumeric, packed 7-bit (0xD0).
  std::string sender = "+8613912345678";
  int sender_type = -1;  // -1: chosen from the sender as above
  Timestamp scts;
  std::string text;  // UTF-8 (k8Bit: the octets themselves)
  Coding coding = Coding::kGsm7;
  bool flash = false;  // message class 0: TP-DCS 0x10 / 0x18 / 0x14
  int dcs = -1;        // -1: 0x00 / 0x08 / 0x04 (or the class 0 value); else sent as given
  uint8_t pid = 0;
  bool more_messages = false;  // TP-MMS = 0 ("more messages are waiting")
  bool has_concat = false;
  ConcatInfo concat;
  std::string extra_ies;  // raw information elements (bytes) put after the concatenation IE
};

// Upper-case hex of the whole PDU, or "" when the fields cannot be composed
// (a character outside the chosen alphabet, user data over 140 octets, a bad
// sender or service-centre number); *error then says why.
std::string ComposeDeliver(const DeliverFields& f, std::string* error = nullptr);

// Cuts text into the pieces of a concatenated message for the coding: one
// piece when it fits a single PDU, else pieces of 153/152 septets (GSM 7-bit),
// 67/66 UCS-2 units or 134/133 octets, never splitting an escaped character or
// a surrogate pair. Empty on a character the coding cannot carry.
std::vector<std::string> SplitText(const std::string& text, Coding coding,
                                   bool sixteen_bit_ref = false, size_t extra_ie_octets = 0);

// One PDU hex per part of f.text, each with the concatenation IE (total =
// number of parts, seq = 1..n, ref as given). Empty on failure.
std::vector<std::string> ComposeConcatenated(const DeliverFields& f, uint16_t ref,
                                             bool sixteen_bit = false,
                                             std::string* error = nullptr);

// GSM 7-bit default alphabet and extension table (TS 23.038 6.2.1, 6.2.1.1):
// septets for one Unicode code point, or 0 when it has none (1 or 2 otherwise).
int GsmSeptets(char32_t cp, uint8_t out[2]);
// The reverse: the code point of a septet of the default alphabet, or (after
// the escape) of the extension table; 0 when the extension table has none.
char32_t GsmChar(uint8_t septet, bool escaped = false);

// UTF-8 to code points; false on a malformed sequence.
bool DecodeUtf8(const std::string& s, std::u32string* out);

}  // namespace host
