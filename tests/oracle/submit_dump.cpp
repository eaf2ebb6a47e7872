// Prints, one JSON line per request, the PDUs SendMessage wrote for it and what
// they must say, for check_submit.py to compare with an independent decoder.
// The requests are the suite's own (send_rig.h) and the shared UCS-2 vectors.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "send_rig.h"
#include "sms/send/send_transaction.h"

namespace {

using smstag::sendtest::OracleCase;

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

void Dump(const OracleCase& c) {
  smstag::sendtest::SendRig rig;
  rig.state->concat_ref = c.first_ref;
  const std::vector<uint8_t> request = smstag::sendtest::MakeRequest(c.recipients, c.text);
  const int32_t result = smstag::SendMessage(rig.ctx(), request.data());
  std::string line = "{\"case\": " + Quoted(c.name) + ", \"result\": " + std::to_string(result) +
                     ", \"first_ref\": " + std::to_string(c.first_ref) + ", \"text_hex\": \"" +
                     smstag::sendtest::Hex(c.text) + "\", \"sent_to\": [";
  for (size_t i = 0; i < c.sent_to.size(); ++i) line += (i ? ", " : "") + Quoted(c.sent_to[i]);
  line += "], \"parts\": [";
  for (size_t i = 0; i < rig.modem.parts.size(); ++i) {
    const smstag::sendtest::SentPart& p = rig.modem.parts[i];
    line += std::string(i ? ", " : "") + "{\"announced\": " + std::to_string(p.announced) +
            ", \"pdu\": " + Quoted(p.pdu) + "}";
  }
  std::cout << line << "]}\n";
}

}  // namespace

int main(int argc, char** argv) {
  for (const OracleCase& c : smstag::sendtest::OracleCases()) Dump(c);
  if (argc > 1) {
    std::ifstream in(argv[1]);
    if (!in) {
      std::cerr << "cannot read " << argv[1] << "\n";
      return 1;
    }
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      using smstag::sendtest::JsonString;
      const std::string id = JsonString(line, "id"), dest = JsonString(line, "dest");
      // Every vector's destination is written with its "+".
      Dump({id.c_str(), dest, smstag::sendtest::FromHex(JsonString(line, "data_hex")), {dest}});
    }
  }
  return 0;
}
