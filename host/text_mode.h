// Text mode of TS 27.005 (3.1, 4) for the virtual modem: what its replies
// show of a stored PDU, and the SMS-SUBMIT a body typed after the prompt
// becomes. Pure: PDUs and strings in, strings out.
#pragma once
#include <string>

namespace host {

// Characters in the client's character set of AT+CSCS (TS 27.007 5.5): "GSM"
// (septet values as bytes), "IRA" (seven-bit ASCII), "UCS2" (4 hex digits a
// character), "HEX" (2 hex digits a septet). What a set cannot carry becomes "?".
std::string ToCharset(const std::u32string& text, const std::string& cscs);
// The reverse; false when the input is not valid in that set (odd hex).
bool FromCharset(const std::string& te, const std::string& cscs, std::u32string* out);

// The fields text mode shows of a stored SMS-DELIVER or SMS-SUBMIT.
struct TextView {
  bool deliver = true;
  int fo = 0, toa = 129, pid = 0, dcs = 0, vp = -1, tosca = 129, length = 0;
  std::u32string address;
  std::string sca, scts;  // in the character set; scts "yy/MM/dd,hh:mm:ss+zz"
  std::string data;       // <data>: characters for 7-bit text without a header, hex otherwise
};
// False when hex (service-centre part first) is shorter than its fields say.
bool ViewPdu(const std::string& hex, const std::string& cscs, TextView* t);

// AT+CSMP's parameters (TS 27.005 3.3.2) and the address of AT+CMGS/AT+CMGW.
struct SubmitParams {
  int fo = 17, vp = 167, pid = 0, dcs = 0;
  std::string da;
  int toda = -1;  // -1: 145 for "+" and digits, else 129
};
// The SMS-SUBMIT hex ("00" service-centre part first) of a text-mode body;
// "" when the body does not fit (a character outside GSM 7-bit, over 160
// septets or 140 octets, odd hex for 8-bit or UCS-2, a bad address).
std::string ComposeSubmit(const SubmitParams& p, const std::string& body, const std::string& cscs);
// TS 23.040 9.1.2.5: the address field of "+8613912345678" or "10086"; false
// when it is not 1 to 20 digits after an optional "+".
bool AddressField(const std::string& number, int toa, std::string* hex);
// The destination of an SMS-SUBMIT hex replaced (AT+CMSS with an address).
bool ReplaceAddress(std::string* pdu, const std::string& da, int toda);

}  // namespace host
