// Transcripts of the modem dialogues that many tests share.
#pragma once
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "scripted_port.h"

namespace scripts {

using host::Step;
using Script = std::vector<Step>;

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

// One read of the modem's answer to a command of the initialisation dialogue:
// bytes, or reads that bring nothing. The count the driver asks for is the
// dialogue's to work out.
struct Piece {
  enum Kind { kBytes, kEmpty, kNoAnswer, kStoppedShort } kind = kBytes;
  std::string bytes;
  int count = 1;  // kEmpty: reads
  Piece(const char* b) : bytes(b) {}
  Piece(std::string b) : bytes(std::move(b)) {}
  Piece(Kind k, int n = 1) : kind(k), count(n) {}
};
using Answer = std::vector<Piece>;
// `n` reads that bring nothing, with an answer to come after them.
inline Piece Empty(int n) { return {Piece::kEmpty, n}; }
// Nothing at all: every read the driver gives the answer to begin.
inline const Piece kNoAnswer{Piece::kNoAnswer};
// An answer begun and never finished: the driver reads it out to its gap.
inline const Piece kStoppedShort{Piece::kStoppedShort};

// The modem of the initialisation dialogue. Every answer left empty is the
// usual one, each in one read.
struct Modem {
  int attempts = 1;   // the read attempts the driver is given (1 at open, 3 in the cycle)
  bool echo = false;  // echo on, as from power-up: "AT" and "ATE0" come back first
  Answer at, ate0, cmgf;
  Answer cops = {"\r\n+COPS: 0,0,\"CHN-UNICOM\"\r\n\r\nOK\r\n"};
  int cops_taken = -1;  // bytes of "AT+COPS?" the port takes; short, and no read follows
  Answer cscs = {"\r\nOK\r\n"};
  Answer csca = {"\r\n+CSCA: \"+8613010112500\",145\r\n\r\nOK\r\n"};
  Answer csq = {"\r\n+CSQ: 21,0\r\n\r\nOK\r\n"};
  // Each answer's bytes in reads of this many (a last byte alone goes with the
  // read before it, or a final LF would be left for the next command); the
  // count the driver asks for is then not checked. 0: as the answers say.
  size_t split = 0;
};

// The reads of one answer. A command of the setup is answered within its
// room and chunk; a collecting command (of the status) reads `attempts`
// times, whatever comes, within the status reply's room.
inline Script Answered(const Modem& m, const Answer& answer, int room, bool collecting) {
  Script s;
  int got = 0, reads = 0;
  auto max = [&] { return m.split ? -1 : std::min(128, room - got); };
  for (const Piece& p : answer) {
    switch (p.kind) {
      case Piece::kBytes: {
        std::vector<std::string> chunks;
        for (size_t at = 0; m.split && at < p.bytes.size(); at += m.split)
          chunks.push_back(p.bytes.substr(at, m.split));
        if (chunks.size() > 1 && chunks.back().size() == 1) {
          chunks[chunks.size() - 2] += chunks.back();
          chunks.pop_back();
        }
        if (!m.split) chunks.push_back(p.bytes);
        for (const std::string& c : chunks) {
          s.push_back(host::Read(c, max()));
          got += int(c.size());
          ++reads;
        }
        break;
      }
      case Piece::kEmpty:
        s.push_back(host::Silent(p.count, max()));
        reads += p.count;
        break;
      case Piece::kNoAnswer:
        // The cycle's reads also wait 300 ms in all for an answer to begin.
        s.push_back(host::Silent(m.attempts, max()));
        if (!collecting && m.attempts > 1) s += Paced(3, max());
        reads += m.attempts;
        break;
      case Piece::kStoppedShort:
        s += StoppedShort(max());
        break;
    }
  }
  if (collecting && reads < m.attempts && got < room)
    s.push_back(host::Silent(m.attempts - reads, max()));
  return s;
}

inline std::string TextOf(const Answer& answer) {
  std::string text;
  for (const Piece& p : answer) text += p.bytes;
  return text;
}

// The whole dialogue, as far as the modem lets it go: an answer to "AT"
// without its OK ends it.
inline Script InitDialogue(const Modem& m) {
  const std::string ok = "\r\nOK\r\n";
  auto usual = [&](const Answer& a, const char* echo) {
    return a.empty() ? Answer{(m.echo ? std::string(echo) : "") + ok} : a;
  };
  Script s = host::Framed("AT\r\n");
  const Answer at = usual(m.at, "AT\r");
  s += Answered(m, at, 255, false);
  const std::string text = TextOf(at);
  if (text.size() < 4 || text.compare(text.size() - 4, 4, "OK\r\n") != 0) return s;
  s += host::Framed("ATE0\r\n");
  s += Answered(m, usual(m.ate0, "ATE0\r"), 255, false);
  s += host::Framed("AT+CMGF=0\r\n");
  s += Answered(m, usual(m.cmgf, ""), 255, false);
  s += host::Framed("AT+COPS?\r\n", m.cops_taken);
  if (m.cops_taken < 0) s += Answered(m, m.cops, 127, false);
  s += host::Framed("AT+CSCS=\"GSM\"\r\n");
  s += Answered(m, m.cscs, 127, true);
  s += host::Framed(std::string("AT+CSCA?\r\n\0", 11));
  s += Answered(m, m.csca, 127, true);
  s += host::Framed("AT+CSQ\r\n");
  s += Answered(m, m.csq, 127, true);
  return s;
}
// The usual modem, at open (1) or in the worker's cycle (3).
inline Script InitDialogue(int attempts) {
  Modem m;
  m.attempts = attempts;
  return InitDialogue(m);
}

// "AT" goes unanswered: nothing else of the dialogue is sent. At open, one
// read; in the worker's cycle three, paced to 300 ms, and then an ESC in
// case the modem was left waiting for PDU text, which nobody answers.
inline Script ModemOff(int attempts) {
  Modem m;
  m.attempts = attempts;
  m.at = {kNoAnswer};
  Script s = InitDialogue(m);
  if (attempts == 1) return s;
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
