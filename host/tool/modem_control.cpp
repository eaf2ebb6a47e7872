/*
 * Turns lines of text into commands, carries them out on a virtual modem and answers them.
 * ServeControl gathers bytes from a descriptor into lines and hands each to Answer, which runs
 * ParseControl and, if that succeeds, ApplyControl. Parsing never touches the modem, so a
 * malformed line changes nothing there. The reference counter lives in ServeControl and is passed
 * down by pointer, so it runs on across lines.
 */
#include "modem_control.h"

#include <cctype>
#include <vector>

#include "message_file.h"
#include "text_codec.h"

#if !defined(_WIN32)
#include <errno.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace tool {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The first word of s from *at on, *at moved past it and the blanks after it.
std::string Word(const std::string& s, size_t* at) {
  // At the end of s this returns an empty word and leaves *at alone, which is how callers notice a
  // missing argument.
  size_t end = *at;
  while (end < s.size() && !IsBlank(s[end])) end++;
  std::string w = s.substr(*at, end - *at);
  while (end < s.size() && IsBlank(s[end])) end++;
  *at = end;
  return w;
}

// Takes lo to hi plus the one extra value also: with 0, 31 and 99, "31" and "99" pass and "32"
// fails. The three-character limit keeps n below 1000, so it cannot overflow. *v is written only
// on success.
bool Number(const std::string& s, int lo, int hi, int also, int* v) {
  if (s.empty() || s.size() > 3) return false;
  int n = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + (c - '0');
  }
  if ((n < lo || n > hi) && n != also) return false;
  *v = n;
  return true;
}

struct Verb {
  const char* name;
  ControlCommand::Kind kind;
  const char* usage;  // the words after the name; "" for none
};
// ParseControl looks names up here, while its unknown-command message spells them out separately,
// so a new verb belongs in both.
constexpr Verb kVerbs[] = {
    {"sms", ControlCommand::kSms, "SENDER TEXT"},      {"pdu", ControlCommand::kPdu, "HEX"},
    {"signal", ControlCommand::kSignal, "RSSI [BER]"}, {"register", ControlCommand::kRegister, ""},
    {"deregister", ControlCommand::kDeregister, ""},   {"lock", ControlCommand::kLock, "PIN"},
    {"unlock", ControlCommand::kUnlock, ""},           {"drop", ControlCommand::kDrop, ""},
    {"answer", ControlCommand::kAnswer, ""},
};

// The words after the verb, into c; false when they do not fit its usage,
// or with *problem set when the text is not UTF-8.
bool ArgumentsFit(const std::string& line, size_t at, ControlCommand* c, std::string* problem) {
  bool ok = true;
  switch (c->kind) {
    case ControlCommand::kSms: {
      c->sender = Word(line, &at);
      // The rest of the line is one text, inner blanks kept. Unescaping comes after ParseControl's
      // trimming, so a line break written as "\n" at the end survives.
      c->text = Unescape(line.substr(at));
      ok = !c->sender.empty() && at < line.size();
      std::string why = Utf8Problem("the text", c->text);
      // A missing sender or text takes precedence: the problem then stays empty and ParseControl
      // reports the usage.
      if (ok && !why.empty()) {
        *problem = why;
        return false;
      }
      break;
    }
    case ControlCommand::kPdu:
      c->pdu = Word(line, &at);
      ok = at == line.size() && host::TpduLength(c->pdu) > 0;
      break;
    case ControlCommand::kSignal: {
      std::string rssi = Word(line, &at), ber = Word(line, &at);
      ok = at == line.size() && Number(rssi, 0, 31, 99, &c->rssi) &&
           (ber.empty() || Number(ber, 0, 7, 99, &c->ber));
      break;
    }
    case ControlCommand::kLock:
      // A SIM's PIN is 4 to 8 digits.
      c->pin = Word(line, &at);
      ok = at == line.size() && c->pin.size() >= 4 && c->pin.size() <= 8;
      for (char ch : c->pin) ok = ok && std::isdigit(static_cast<unsigned char>(ch));
      break;
    default:
      ok = at == line.size();
      break;
  }
  return ok;
}

}  // namespace

bool ParseControl(const std::string& raw, ControlCommand* out, std::string* error) {
  std::string line = raw;
  // The carriage return of a CRLF line must go first, or "drop\r" would match no verb.
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || IsBlank(line.back())))
    line.pop_back();
  size_t at = 0;
  while (at < line.size() && IsBlank(line[at])) at++;
  *out = ControlCommand{};
  if (at == line.size() || line[at] == '#') return true;
  const std::string name = Word(line, &at);
  const Verb* verb = nullptr;
  for (const Verb& v : kVerbs) {
    if (name == v.name) verb = &v;
  }
  if (!verb) {
    *error = "unknown command \"" + name +
             "\" (sms, pdu, signal, register, deregister, lock, unlock, drop, answer)";
    return false;
  }
  const std::string usage = std::string(verb->name) + (*verb->usage ? " " : "") + verb->usage;
  // Filled apart from *out, so a line that fails leaves *out at kNone instead of half set.
  ControlCommand c;
  c.kind = verb->kind;
  std::string problem;
  if (!ArgumentsFit(line, at, &c, &problem)) {
    *error = problem.empty() ? "usage: " + usage : problem;
    return false;
  }
  *out = c;
  return true;
}

bool ApplyControl(const ControlCommand& c, host::VirtualModem* modem, uint16_t* ref,
                  std::string* error) {
  switch (c.kind) {
    case ControlCommand::kNone:
      return true;
    case ControlCommand::kSms: {
      host::DeliverFields f;
      f.sender = c.sender;
      f.text = c.text;
      // The number advances on each sms, even one that fails or fits in a single message, and
      // wraps from 65535 to 0.
      return LoadComposed(modem, f, (*ref)++, error);
    }
    case ControlCommand::kPdu:
      if (modem->LoadPdu(c.pdu) >= 0) return true;
      *error = "the modem's storage is full";
      return false;
    case ControlCommand::kSignal:
      modem->SetSignal(c.rssi, c.ber);
      return true;
    case ControlCommand::kRegister:
    case ControlCommand::kDeregister:
      modem->SetRegistered(c.kind == ControlCommand::kRegister);
      return true;
    case ControlCommand::kLock:
    case ControlCommand::kUnlock:
      modem->SetSimPin(c.pin);
      return true;
    case ControlCommand::kDrop:
    case ControlCommand::kAnswer:
      modem->SetAnswering(c.kind == ControlCommand::kAnswer);
      return true;
  }
  return false;
}

#if !defined(_WIN32)
namespace {
// A blank line or a comment gets no answer, so a script must not wait for one. The flush lets a
// reader on a pipe see each answer at once.
void Answer(const std::string& line, host::VirtualModem* modem, uint16_t* ref, std::FILE* answers) {
  ControlCommand c;
  std::string error;
  if (!ParseControl(line, &c, &error) || !ApplyControl(c, modem, ref, &error)) {
    std::fprintf(answers, "error: %s\n", error.c_str());
  } else if (c.kind != ControlCommand::kNone) {
    std::fprintf(answers, "ok\n");
  }
  std::fflush(answers);
}
}  // namespace

void ServeControl(int fd, host::VirtualModem* modem, const std::atomic<bool>& stop,
                  std::FILE* answers) {
  // Messages loaded before the run took the references from 1; these go on from 100.
  uint16_t ref = 100;
  std::string pending;
  char buf[4096];
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 50);  // often enough to see stop
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    ssize_t n = r < 0 ? -1 : read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, size_t(n));
    // One read may bring several lines or part of one: "drop\nans" runs drop and keeps "ans" until
    // the rest arrives.
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      Answer(pending.substr(0, end), modem, &ref, answers);
      pending.erase(0, end + 1);
    }
  }
  if (!stop.load() && !pending.empty()) Answer(pending, modem, &ref, answers);  // no line end
}
#endif

}  // namespace tool
