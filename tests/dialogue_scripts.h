// Transcripts of the modem dialogues that many tests share.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "scripted_port.h"

namespace scripts {

using host::Step;
using Script = std::vector<Step>;

// The initialisation dialogue of a modem that answers each command in one read;
// collecting reads go on for the remaining attempts and bring nothing.
inline Script InitDialogue(int attempts) {
  Script s;
  for (const char* cmd : {"AT\r\n", "ATE0\r\n", "AT+CMGF=0\r\n"}) {
    s += host::Framed(cmd);
    s.push_back(host::Read("\r\nOK\r\n", 128));
  }
  s += host::Framed("AT+COPS?\r\n");
  s.push_back(host::Read("\r\n+COPS: 0,0,\"CHN-UNICOM\"\r\n\r\nOK\r\n", 127));
  const std::pair<std::string, std::string> collecting[] = {
      {"AT+CSCS=\"GSM\"\r\n", "\r\nOK\r\n"},
      {std::string("AT+CSCA?\r\n\0", 11), "\r\n+CSCA: \"+8613010112500\",145\r\n\r\nOK\r\n"},
      {"AT+CSQ\r\n", "\r\n+CSQ: 21,0\r\n\r\nOK\r\n"}};
  for (const auto& [cmd, reply] : collecting) {
    s += host::Framed(cmd);
    s.push_back(host::Read(reply, 127));
    if (attempts > 1) s.push_back(host::Silent(attempts - 1, 127 - int(reply.size())));
  }
  return s;
}

// Reads paced by the driver once its empty reads are used up and the wait's
// floor in time has not passed: a sleep before each.
inline Script Paced(int count, int max, int ms = 100) {
  Script s;
  for (int i = 0; i < count; ++i) s += {host::Sleep(ms), host::Silent(1, max)};
  return s;
}
// A reply of the initialisation dialogue that began and stopped short of
// its final result: five empty reads, then reads paced to half a second.
inline Script StoppedShort(int max) {
  Script s = {host::Silent(5, max)};
  return s += Paced(5, max);
}

// "AT" goes unanswered: nothing else of the dialogue is sent. At open, one
// read; in the worker's cycle three, paced to 300 ms, and then an ESC in
// case the modem was left waiting for PDU text, which nobody answers.
inline Script ModemOff(int attempts) {
  Script s = host::Framed("AT\r\n");
  s.push_back(host::Silent(attempts, 128));
  if (attempts == 1) return s;
  s += Paced(3, 128);
  s += {host::Write("\x1b"), host::Silent(2, 128)};
  return s += Paced(5, 128);
}

// Nothing stale in the port, the list command, its wait (a Sleep step only where the test owns the
// sleep seam), then an empty storage.
inline Script EmptyPoll(bool seam = true) {
  Script s = {host::Silent(1, 128), host::Write("AT+CMGL=4\r\n")};
  if (seam) s.push_back(host::Sleep(100));
  s.push_back(host::Read("\r\nOK\r\n", 512));
  return s;
}
// No listing: the poll gives the modem ten more reads, 100 ms apart, to begin one.
inline Script SilentPoll() {
  Script s = {host::Silent(1, 128), host::Write("AT+CMGL=4\r\n"), host::Sleep(100),
              host::Silent(1, 512)};
  for (int i = 0; i < 10; ++i) s += {host::Sleep(100), host::Silent(1, 512)};
  return s;
}

}  // namespace scripts
