#include "commands.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <thread>

#include "codec/deliver_pdu.h"
#include "json_out.h"
#include "message_file.h"
#include "modem/commands.h"
#include "text_codec.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tool {

std::atomic<bool> g_interrupted{false};

namespace {
#if defined(_WIN32)
BOOL WINAPI OnConsoleBreak(DWORD) {
  g_interrupted = true;
  return TRUE;
}
#else
void OnSignal(int) { g_interrupted = true; }
#endif

std::string Plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

void CatchInterrupts() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleBreak, TRUE);
#else
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
#endif
}

void Error(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "smstag: %s\n", message.c_str());
  std::fflush(stderr);
}

std::chrono::milliseconds Quiet(const Options& o) {
  return std::chrono::milliseconds(int64_t(o.timeout_s) * 1000);
}

bool MakeBackend(const Options& o, Backend* b, std::string* error) {
  if (o.port.empty()) {
    b->modem.reset(new host::VirtualModem);
    b->modem->SetFirstIndex(o.first_index);
    if (!o.load.empty() && !LoadMessageFile(o.load, b->modem.get(), error)) return false;
    b->modem_port.reset(new host::ModemPort(b->modem.get()));
    b->port = b->modem_port.get();
    b->name = "the virtual modem";
    return true;
  }
  if (!o.load.empty()) {
    *error = "--load fills the virtual modem's storage; it does not go with --port";
    return false;
  }
  b->serial = SerialPort::Open(o.port, o.baud, o.read_wait_ms, error);
  if (!b->serial) return false;
  b->port = b->serial.get();
  b->name = "the modem on " + o.port;
  return true;
}

std::unique_ptr<Session> OpenSession(const Options& o, Backend* b, int* status, bool* silent) {
  std::unique_ptr<Session> s(new Session(b->port));
  if (o.trace) s->tap().AddObserver(TracePrinter(stderr, s->port()));
  std::string error;
  if (!s->Open(o.driver, &error)) {
    Error(error);
    *status = kExitFailure;
    return nullptr;
  }
  if (!s->WaitReady(Quiet(o))) {
    if (silent) *silent = true;
    Error(b->name +
          " does not answer: the driver refuses every request until the modem has "
          "answered \"AT\" and reported its status");
    *status = kExitFailure;
    return nullptr;
  }
  return s;
}

std::unique_ptr<Session> Connect(const Options& o, Backend* b, int* status, bool* silent) {
  std::string error;
  if (!MakeBackend(o, b, &error)) {
    Error(error);
    // With --load the file, or --load beside --port, is what failed: usage.
    *status = o.load.empty() ? kExitFailure : kExitUsage;
    return nullptr;
  }
  return OpenSession(o, b, status, silent);
}

// ------------------------------------------------------------------------ send

int CheckRequest(const std::vector<std::string>& to, const std::string& text_utf8,
                 std::u16string* text) {
  const std::string bad = Utf8Problem("the text", text_utf8);
  if (!bad.empty()) {
    Error(bad);
    return kExitUsage;
  }
  Utf8ToUtf16(text_utf8, text);
  // Stricter than the driver, which skips a bad recipient among good ones
  // without a word: a person meant every number given.
  std::string why = RequestProblem(to, *text);
  if (!why.empty()) {
    Error(why);
    return kExitUsage;
  }
  return kExitOk;
}

int SendAndFollow(Session* s, const Options& o, const std::vector<std::string>& to,
                  const std::u16string& text, bool json) {
  const int parts = PartCount(text);
  const int total = parts * int(to.size());
  SendFollower follower(to, parts);
  if (!json) {
    std::printf("sending %s to %s\n", Plural(parts, "part", "parts").c_str(),
                Plural(int(to.size()), "recipient", "recipients").c_str());
    std::fflush(stdout);
    follower.on_part_start = [](const PartOutcome& p) {
      std::printf("part %d of %d, recipient %d of %d (%s)\n", p.part, p.parts, p.recipient,
                  p.recipients, p.number.c_str());
      std::fflush(stdout);
    };
    follower.on_retry = [](const PartOutcome&, const std::string& why) {
      std::printf("  attempt failed: %s; the driver tries again\n", why.c_str());
      std::fflush(stdout);
    };
    follower.on_part_end = [](const PartOutcome& p) {
      if (p.accepted && p.reference >= 0)
        std::printf("  accepted, message reference %d\n", p.reference);
      else if (p.accepted)
        std::printf("  accepted (the modem gave no message reference)\n");
      else
        std::printf("  not accepted: %s\n", p.reason.c_str());
      std::fflush(stdout);
    };
  }
  int id = s->tap().AddObserver([&follower](const PortEvent& e) { follower.OnEvent(e); });
  const bool queued = s->Send(BuildRequest(to, text));
  const bool over = queued && follower.Wait(Quiet(o));
  s->tap().RemoveObserver(id);
  if (!queued) {
    Error("the driver refused the request (PLC_Access returned 0): is the modem still there?");
    return kExitFailure;
  }

  std::vector<PartOutcome> outcomes = follower.outcomes();
  int accepted = 0;
  for (const PartOutcome& p : outcomes) accepted += p.accepted ? 1 : 0;
  if (json) {
    Json results = Json::array();
    for (const PartOutcome& p : outcomes) {
      results.push_back({{"part", p.part},
                         {"recipient", p.recipient},
                         {"number", p.number},
                         {"accepted", p.accepted},
                         {"reference", p.reference},
                         {"attempts", p.attempts},
                         {"reason", p.reason},
                         {"pdu", p.pdu}});
    }
    PrintJson({{"parts", parts},
               {"recipients", to},
               {"results", results},
               {"accepted", accepted},
               {"total", total}});
  }
  if (!over) {
    Error("the modem dialogue stopped for " + std::to_string(o.timeout_s) +
          " s before the transaction was over");
    return kExitFailure;
  }
  if (follower.left_early()) {
    Error("the driver went on to other commands after " + std::to_string(outcomes.size()) + " of " +
          std::to_string(total) + " parts");
    return kExitFailure;
  }
  if (!json) std::printf("%d of %d parts accepted\n", accepted, total);
  return accepted == total ? kExitOk : kExitFailure;
}

int RunSend(const Options& o, const std::vector<std::string>& to, const std::string& text_utf8,
            bool json) {
  std::u16string text;
  int status = CheckRequest(to, text_utf8, &text);
  if (status != kExitOk) return status;
  Backend b;
  std::unique_ptr<Session> s = Connect(o, &b, &status);
  if (!s) return status;
  status = SendAndFollow(s.get(), o, to, text, json);
  s->Close();
  return status;
}

// --------------------------------------------------------------------- receive

namespace {

// The RECV text says nothing of its coding, and an 8-bit message brings its
// octets as they are: the listings the tool watched tell which keys those are
// and how many octets they hold, by the driver's own decoder.
std::map<uint16_t, size_t> EightBitKeys(const DialogueLog& log) {
  std::map<uint16_t, size_t> keys;
  std::map<uint16_t, std::map<int, size_t>> joined;  // by key, octets by part
  for (const auto& [index, pdu] : log.Listed()) {
    smstag::DecodedPdu r;
    if (!smstag::DecodeDeliverPdu(&r, pdu.c_str())) continue;
    const bool eight = smstag::DcsAlphabet(r.dcs) == smstag::Alphabet::kEightBit;
    if (!r.part_flag) {
      const uint16_t key = uint16_t(index + 1);
      if (eight)
        keys[key] = r.udl;
      else
        keys.erase(key);
    } else {
      // Keys of joined messages repeat with their reference: the latest listing tells.
      const uint16_t key = uint16_t(500 + (r.part_ref & 0xFF));
      if (eight) {
        joined[key][r.part_seq] = r.udl;
      } else {
        joined.erase(key);
      }
    }
  }
  for (const auto& [key, parts] : joined) {
    size_t octets = 0;
    for (const auto& part : parts) octets += part.second;
    keys[key] = octets;
  }
  return keys;
}

}  // namespace

int ReceiveOnce(Session* s, bool json, int* count) {
  const std::map<uint16_t, size_t> eight_bit = EightBitKeys(s->log());
  std::vector<uint16_t> keys;
  if (!s->ListKeys(&keys)) {
    Error("the driver refused READID: the modem does not answer");
    return kExitFailure;
  }
  int status = kExitOk;
  for (uint16_t key : keys) {
    std::vector<uint8_t> data;
    Received r;
    if (!s->Fetch(key, &data)) {
      Error("the driver listed message " + std::to_string(key) + " but RECV found none");
      status = kExitFailure;
      continue;
    }
    if (!ParseReceived(data.data(), kRecvBytes, &r)) {
      Error("message " + std::to_string(key) + " is not of the form sender#time#text");
      status = kExitFailure;
      continue;
    }
    const auto eight = eight_bit.find(key);
    const bool is_data = eight != eight_bit.end();
    const std::string text = is_data
                                 ? HexOf(r.bytes.data(), std::min(eight->second, r.bytes.size()))
                                 : Utf16ToUtf8(r.text);
    if (json) {
      PrintJson({{"key", key},
                 {"sender", r.sender},
                 {"timestamp", r.timestamp},
                 {is_data ? "data" : "text", text}});
    } else {
      std::printf("[%u] from %s at %s\n%s%s\n", unsigned(key), r.sender.c_str(),
                  r.timestamp.c_str(), is_data ? "8-bit data (hex): " : "", text.c_str());
      std::fflush(stdout);
    }
    ++*count;
  }
  return status;
}

int RunReceive(const Options& o, bool follow, bool json) {
  Backend b;
  int status = kExitOk;
  std::unique_ptr<Session> s = Connect(o, &b, &status);
  if (!s) return status;
  if (follow) CatchInterrupts();
  // The driver fills its inbox in its poll cycle; the first one follows the open.
  if (!s->log().WaitCycles(1, Quiet(o))) {
    Error("the driver has not finished reading the modem's storage");
    return kExitFailure;
  }
  int count = 0;
  status = ReceiveOnce(s.get(), json, &count);
  if (!follow) {
    if (!json && count == 0) std::printf("no messages\n");
  } else {
    if (!json) std::fprintf(stderr, "waiting for messages (Ctrl-C stops)\n");
    int seen = s->log().cycles();
    bool refused = false;
    while (!g_interrupted) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (s->log().cycles() <= seen) continue;
      seen = s->log().cycles();
      std::vector<uint16_t> probe;
      if (!s->ListKeys(&probe)) {
        if (!refused) Error("the modem stopped answering; waiting for it");
        refused = true;
        continue;
      }
      refused = false;
      ReceiveOnce(s.get(), json, &count);
    }
    status = kExitOk;
  }
  s->Close();
  return status;
}

// ---------------------------------------------------------------------- status

namespace {

std::string Line(const std::string& reply, const char* prefix) {
  size_t at = reply.find(prefix);
  if (at == std::string::npos) return "";
  size_t end = reply.find_first_of("\r\n", at);
  return reply.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string Quoted(const std::string& line) {
  size_t open = line.find('"');
  if (open == std::string::npos) return "";
  size_t close = line.find('"', open + 1);
  return close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

// The STATUS tag's words in order, as the README's tag reference names them.
struct Figure {
  const char* key;    // in --json
  const char* label;  // in the text
};
constexpr Figure kFigures[kStatusWords] = {
    {"modem", "modem"},
    {"signal", "signal"},
    {"requests_waiting", "requests waiting"},
    {"requests_sent", "requests sent"},
    {"requests_given_up", "requests given up"},
    {"latest_refusal", "latest refusal"},
    {"messages_for_host", "messages for the host"},
    {"messages_left_in_modem", "messages left in modem"},
    {"incomplete_delivered", "incomplete delivered"},
    {"retries", "retries"},
};
constexpr size_t kFigureModem = 0, kFigureRefusal = 5;

// What a figure's word means where the number alone does not say it.
std::string FigureNote(size_t i, uint16_t value) {
  if (i == kFigureModem) {
    return value == 0   ? "never answered since the open"
           : value == 1 ? "answered the latest initialisation"
           : value == 2 ? "answered before, not the latest initialisation"
                        : "";
  }
  if (i == kFigureRefusal) {
    return value == 65535 ? "none yet" : value == 0 ? "ERROR alone, or no answer" : "error number";
  }
  return value == 65535 ? "or more" : "";
}

// The figures the STATUS tag gives, counted since the driver opened: one JSON
// object by name (null when the driver refuses the tag), or one line each.
Json StatusFiguresJson(Session* s) {
  std::vector<uint16_t> words;
  if (!s->Status(&words)) return Json(nullptr);
  Json figures = Json::object();
  for (size_t i = 0; i < kStatusWords; ++i) figures[kFigures[i].key] = words[i];
  return figures;
}

void PrintStatusFigures(Session* s) {
  std::vector<uint16_t> words;
  if (!s->Status(&words)) {
    std::printf("figures    not given: the driver refused its STATUS tag\n");
    return;
  }
  std::printf("figures    since the driver opened (its STATUS tag)\n");
  for (size_t i = 0; i < kStatusWords; ++i) {
    const std::string note = FigureNote(i, words[i]);
    std::printf("  %-23s %5u%s\n", kFigures[i].label, unsigned(words[i]),
                note.empty() ? "" : ("  (" + note + ")").c_str());
  }
}

}  // namespace

int PrintStatus(Session* s, const Backend& b, bool json) {
  uint16_t signal = 0;
  if (!s->Signal(&signal)) {
    if (json) PrintJson({{"modem", "no answer"}, {"answers", false}});
    Error(b.name + " stopped answering");
    return kExitFailure;
  }
  std::string cops, csca;
  s->log().LastReply("AT+COPS?", &cops);
  s->log().LastReply("AT+CSCA?", &csca);
  std::string cops_line = Line(cops, "+COPS:"), csca_line = Line(csca, "+CSCA:");
  std::string op = Quoted(cops_line), smsc = Quoted(csca_line);
  std::string op_text = !op.empty()          ? op
                        : !cops_line.empty() ? "not registered (" + cops_line + ")"
                                             : "not reported";
  std::string smsc_text = smsc.empty() ? "not reported" : smsc;
  // TS 27.007 8.5: <rssi> 0..31 is -113 dBm upwards in steps of 2; the driver
  // keeps values up to 40 and turns 99 (not known) into 0.
  const int bars = signal > 31 ? 10 : (signal * 10 + 15) / 31;
  if (json) {
    PrintJson({{"modem", "answers"},
               {"answers", true},
               {"signal", signal},
               {"dbm", signal <= 31 ? Json(-113 + 2 * signal) : Json(nullptr)},
               {"operator", op},
               {"smsc", smsc},
               {"figures", StatusFiguresJson(s)}});
    return kExitOk;
  }
  std::string bar =
      "[" + std::string(size_t(bars), '#') + std::string(size_t(10 - bars), '.') + "]";
  std::string detail = signal == 0    ? " (no signal, or the modem could not measure it)"
                       : signal <= 31 ? " (" + std::to_string(-113 + 2 * signal) + " dBm)"
                                      : "";
  std::printf("modem      %s answers\n", b.name.c_str());
  std::printf("signal     %s %u of 31%s\n", bar.c_str(), unsigned(signal), detail.c_str());
  std::printf("operator   %s\n", op_text.c_str());
  std::printf("smsc       %s\n", smsc_text.c_str());
  PrintStatusFigures(s);
  return kExitOk;
}

int RunStatus(const Options& o, bool json) {
  Backend b;
  int status = kExitOk;
  bool silent = false;
  std::unique_ptr<Session> s = Connect(o, &b, &status, &silent);
  // A script reads the answer on stdout whether the modem spoke or not.
  if (!s && silent && json) PrintJson({{"modem", "no answer"}, {"answers", false}});
  if (!s) return status;
  status = PrintStatus(s.get(), b, json);
  s->Close();
  return status;
}

// ------------------------------------------------------------------------ baud

int RunBaud(const Options& o, const std::string& rate, bool json) {
  bool digits = !rate.empty() && rate.size() <= size_t(smstag::kBaudMaxDigits);
  for (char c : rate) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    Error("rate \"" + rate + "\" is not 1 to " + std::to_string(smstag::kBaudMaxDigits) +
          " decimal digits, so the driver would refuse it");
    return kExitUsage;
  }
  Backend b;
  int status = kExitOk;
  std::unique_ptr<Session> s = Connect(o, &b, &status);
  if (!s) return status;
  // The driver refuses SETIPR while its worker holds the modem, and a host
  // asks again; a 0 after the command went out is the modem's refusal.
  auto until = std::chrono::steady_clock::now() + Quiet(o);
  std::string sent;
  bool asked = false;
  while (!s->SetBaud(rate) && !(asked = s->log().LastReply("AT+IPR=" + rate, &sent)) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool done = asked || s->log().LastReply("AT+IPR=" + rate, &sent);
  if (!done) {
    Error("the driver kept refusing SETIPR");
    s->Close();
    return kExitFailure;
  }
  s->log().WaitFinalReply("AT+IPR=", std::chrono::milliseconds(o.read_wait_ms + 200));
  std::string reply;
  s->log().LastReply("AT+IPR=" + rate, &reply);
  s->Close();
  const bool took = reply.find("OK") != std::string::npos;
  std::string err = Line(reply, "ERROR");
  size_t plus = reply.find("+CME ERROR");
  if (plus != std::string::npos) err = Line(reply, "+CME ERROR");
  if (json)
    PrintJson({{"rate", std::stoi(rate)}, {"accepted", took}, {"reply", took ? "OK" : err}});
  if (took) {
    if (json) return kExitOk;
    std::printf("the modem took %s baud\n", rate.c_str());
    if (!o.port.empty())
      std::printf("it talks at that rate from now on: use --baud %s next time\n", rate.c_str());
    return kExitOk;
  }
  Error(err.empty() ? "the modem did not answer AT+IPR=" + rate
                    : "the modem refused " + rate + " baud: " + err);
  return kExitFailure;
}

}  // namespace tool
