/*
 * Carries out the tool's commands to send, receive, show the status and set the line rate, on a
 * serial port or on the virtual modem. A run makes a Backend, cancels whatever the modem was
 * waiting for, opens a Session on it and waits until the driver is ready before doing its own
 * work; the result is an exit status. Failures are told through Error, which adds a JSON object
 * when SetJsonErrors asked for it. The first interrupt sets g_interrupted, which the waits look at
 * so that a run can end in order. The Backend has to outlive the Session, which uses its port.
 */
#include "commands.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "codec/deliver_pdu.h"
#include "json_out.h"
#include "message_file.h"
#include "modem/commands.h"
#include "text_codec.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tool {

std::atomic<bool> g_interrupted{false};

namespace {
#if defined(_WIN32)
// Windows calls this on a thread of its own. The exchange returns the old value, so the first
// break sets the flag and a second ends the process; TRUE says the event is handled, which keeps
// the default handler from ending it.
BOOL WINAPI OnConsoleBreak(DWORD) {
  if (g_interrupted.exchange(true)) ExitProcess(kExitInterrupted);
  return TRUE;
}
#else
// The second one does not wait for the part under way.
void OnSignal(int) {
  // _exit may be called from a signal handler, where exit may not: it runs no destructors and
  // flushes no stdio buffers.
  if (g_interrupted.exchange(true)) _exit(kExitInterrupted);
}
#endif

// Both are set by SetJsonErrors and read by Error, so that callers deep in a run need not pass
// them along.
bool g_json_errors = false;
std::string g_error_port;

// 1 gives "1 character", while 0 and 2 give "0 characters" and "2 characters".
std::string Plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

void CatchInterrupts() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleBreak, TRUE);
#else
  // A handler set this way stays in place after it has run, which the second signal relies on.
  // SA_RESTART is not set, so a blocking system call may return early with EINTR.
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
#endif
}

void SetJsonErrors(bool on, const std::string& port) {
  g_json_errors = on;
  g_error_port = port;
}

void Error(const std::string& message, const Json& extra) {
  if (g_json_errors) {
    Json out = {{"error", message},
                {"port", g_error_port.empty() ? Json(nullptr) : Json(g_error_port)}};
    // Written after the two fields above, so an extra item named "error" or "port" replaces them.
    for (const auto& item : extra.items()) out[item.key()] = item.value();
    PrintJson(out);
  }
  // What was printed so far goes out before the message, which keeps the two in order when both
  // streams end in the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "smstag: %s\n", message.c_str());
  std::fflush(stderr);
}

// How long the next wait may last: the whole timeout, or what is left until the deadline of a
// bounded run if that is less. With a timeout of 30 s and 12 s left it gives 12000 ms, and past
// the deadline it gives 0.
std::chrono::milliseconds Quiet(const Options& o) {
  using namespace std::chrono;
  // Widened before the multiplication, so that a large number of seconds does not overflow an int.
  const milliseconds whole(int64_t(o.timeout_s) * 1000);
  const auto now = steady_clock::now();
  if (!o.bounded) return whole;
  if (o.deadline <= now) return milliseconds(0);
  if (o.deadline - now >= whole) return whole;
  return duration_cast<milliseconds>(o.deadline - now);
}

// An empty port name means the virtual modem. The Backend owns what is made here, and b->port is a
// plain pointer into it, valid as long as the Backend keeps that object.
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
  // b->busy lets BackendFailed tell a port in use from other failures to open it.
  b->serial = SerialPort::Open(o.port, o.baud, o.read_wait_ms, error, &b->busy);
  if (!b->serial) return false;
  if (o.bounded) b->serial->SetDeadline(o.deadline);
  b->port = b->serial.get();
  b->name = "the modem on " + o.port;
  return true;
}

namespace {

// What the modem says to a command: reads until the final result, or until
// `empty` reads brought nothing.
std::string ReadAnswer(host::PortBackend* port, int empty) {
  std::string got;
  char buf[256];
  // The empty reads are counted in total, not in a row, and the size limit ends the loop for a
  // modem that talks on without a final result.
  while (empty > 0 && got.size() < 4096) {
    const int32_t n = port->Read(buf, int32_t(sizeof buf));
    if (n <= 0) {
      --empty;
      continue;
    }
    got.append(buf, size_t(n));
    // Searches all that has come so far, because a final result may be split between two reads.
    if (got.find("OK\r") != std::string::npos || got.find("ERROR") != std::string::npos) break;
  }
  return got;
}

// Before PLC_Init, on the port object the driver is then given: the driver's
// first "AT" would otherwise go into the text of a PDU the modem still waits
// for. What ESC brings back (a modem at the prompt may answer the cancelled
// submission) is read and dropped.
void PrepareModem(PortTap* port, SimState* sim) {
  const char esc = 0x1B;
  port->Write(&esc, 1);
  // One empty read is enough here: a modem that was not at the prompt may have nothing to say to
  // ESC.
  ReadAnswer(port, 1);
  // A caller that passes no SimState gets the cancelling ESC but no question about the SIM.
  if (!sim) return;
  const std::string ask = "AT+CPIN?\r";
  port->Write(ask.data(), int32_t(ask.size()));
  *sim = ParseSimReply(ReadAnswer(port, 3));
}

}  // namespace

// Turns the answer to AT+CPIN? into words and a verdict. "+CPIN: READY" gives "ready"; "+CPIN: SIM
// PIN" gives "SIM PIN required" and a SIM that cannot serve. An empty reply leaves asked false.
SimState ParseSimReply(const std::string& reply) {
  SimState sim;
  sim.asked = !reply.empty();
  const size_t at = reply.find("+CPIN:");
  if (at != std::string::npos) {
    // 6 is the length of "+CPIN:", and the spaces after it are skipped because modems differ in
    // writing them.
    size_t from = reply.find_first_not_of(' ', at + 6);
    size_t end = reply.find_first_of("\r\n", from);
    std::string code = from == std::string::npos
                           ? ""
                           : reply.substr(from, end == std::string::npos ? end : end - from);
    if (code == "READY") {
      sim.text = "ready";
    } else {
      sim.text = code + " required";
      sim.can_serve = false;
    }
    return sim;
  }
  const size_t cme = reply.find("+CME ERROR:");
  if (cme != std::string::npos) {
    size_t from = reply.find_first_not_of(' ', cme + 11);
    size_t end = reply.find_first_of("\r\n", from);
    std::string what = from == std::string::npos
                           ? ""
                           : reply.substr(from, end == std::string::npos ? end : end - from);
    // TS 27.007 9.2.1: 10 to 15 are the SIM's errors, by number or in words.
    static const std::pair<const char*, const char*> kSimErrors[] = {
        {"10", "SIM not inserted"}, {"11", "SIM PIN required"}, {"12", "SIM PUK required"},
        {"13", "SIM failure"},      {"14", "SIM busy"},         {"15", "SIM wrong"}};
    // The whole value has to match, so "+CME ERROR: 10" and "+CME ERROR: SIM not inserted" both
    // give the second text, while an error such as 100 is not taken for 10 and falls through.
    for (const auto& e : kSimErrors) {
      if (what == e.first || what == e.second) {
        sim.text = e.second;
        sim.can_serve = false;
        return sim;
      }
    }
  }
  return sim;  // a modem that does not know the command says nothing of its SIM
}

// Gives a Session whose driver is ready, or null with *status set; on success *status is left as
// it was. silent and sim may be null.
std::unique_ptr<Session> OpenSession(const Options& o, Backend* b, int* status, bool* silent,
                                     SimState* sim) {
  std::unique_ptr<Session> s(new Session(b->port));
  // The trace is attached before PrepareModem, so it also shows the ESC and the question about the
  // SIM.
  if (o.trace) s->tap().AddObserver(TracePrinter(stderr, s->port()));
  PrepareModem(&s->tap(), sim);
  std::string error;
  if (!s->Open(o.driver, &error)) {
    Error(error);
    *status = kExitFailure;
    return nullptr;
  }
  if (!s->WaitReady(Quiet(o), &g_interrupted)) {
    // WaitReady returns false for an interrupt as well as for silence, so the flag is looked at
    // first to give the right reason and exit status.
    if (g_interrupted) {
      Error("interrupted before the modem answered", {{"interrupted", true}});
      *status = kExitInterrupted;
      return nullptr;
    }
    // Set in this case alone, so that a caller can tell a modem that stays silent from a driver
    // that did not open.
    if (silent) *silent = true;
    Error(b->name +
              " does not answer: the driver refuses every request until the modem has "
              "answered \"AT\" and reported its status",
          {{"answers", false}});
    *status = kExitFailure;
    return nullptr;
  }
  return s;
}

int BackendFailed(const Options& o, const Backend& b, const std::string& error) {
  Error(error);
  // With --load the file, or --load beside --port, is what failed: usage.
  return b.busy ? kExitPortBusy : o.load.empty() ? kExitFailure : kExitUsage;
}

// MakeBackend and OpenSession in one step, with either failure already reported and turned into
// *status when it returns null.
std::unique_ptr<Session> Connect(const Options& o, Backend* b, int* status, bool* silent,
                                 SimState* sim) {
  std::string error;
  if (!MakeBackend(o, b, &error)) {
    *status = BackendFailed(o, *b, error);
    return nullptr;
  }
  return OpenSession(o, b, status, silent, sim);
}

// ------------------------------------------------------------------------ send

int CheckRequest(const std::vector<std::string>& to, const std::string& text_utf8,
                 std::u16string* text) {
  // The conversion below runs only on text that passed this check. *text is filled even if the
  // recipients are refused afterwards, so the result counts, not the text.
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

namespace {

int Characters(const std::u16string& text) {
  int n = 0;
  // The second half of a surrogate pair counts as 0, so an emoji of two UTF-16 units is one
  // character.
  for (char16_t u : text) n += (u >= 0xDC00 && u <= 0xDFFF) ? 0 : 1;
  return n;
}

}  // namespace

void TellCost(const std::vector<std::string>& to, const std::u16string& text, int parts,
              bool json) {
  // The total is parts times recipients: a text of 3 parts to 2 numbers costs 6 SMS.
  const int recipients = int(to.size());
  if (json) {
    // In JSON the cost is an object of its own, printed before the one with the result. "units"
    // counts UTF-16 units, which the limits of 70 and 67 refer to, so it can exceed "characters".
    PrintJson({{"cost",
                {{"characters", Characters(text)},
                 {"units", text.size()},
                 {"sms_per_recipient", parts},
                 {"recipients", recipients},
                 {"sms", parts * recipients}}}});
    return;
  }
  std::printf(
      "each recipient gets %s (%s in UCS-2: 70 in one SMS, 67 a part when split), "
      "%s to %s\n",
      Plural(parts, "SMS", "SMS").c_str(),
      Plural(Characters(text), "character", "characters").c_str(),
      Plural(parts * recipients, "SMS", "SMS").c_str(),
      Plural(recipients, "recipient", "recipients").c_str());
  // Without the flush, output to a pipe could hold the cost back until long after the sending
  // began.
  std::fflush(stdout);
}

namespace {

// The parts of one recipient that the modem did not accept; returns those it did.
int Unsent(const std::vector<PartOutcome>& outcomes, int recipient, int parts,
           std::vector<int>* missing) {
  // Parts count from 1. All outcomes are searched, so a part that appears more than once counts as
  // sent if one of its entries was accepted. Missing parts are appended, so the caller passes an
  // empty vector.
  int sent = 0;
  for (int part = 1; part <= parts; part++) {
    bool ok = false;
    for (const PartOutcome& p : outcomes)
      ok = ok || (p.recipient == recipient && p.part == part && p.accepted);
    if (ok)
      ++sent;
    else
      missing->push_back(part);
  }
  return sent;
}

// Progress lines for a person watching; a JSON run prints only its result.
void SayEachPart(SendFollower* follower) {
  // These callbacks run while the transaction is under way; each flushes, so that a line appears
  // when its event happens.
  follower->on_part_start = [](const PartOutcome& p) {
    std::printf("part %d of %d, recipient %d of %d (%s)\n", p.part, p.parts, p.recipient,
                p.recipients, p.number.c_str());
    std::fflush(stdout);
  };
  follower->on_retry = [](const PartOutcome&, const std::string& why) {
    std::printf("  attempt failed: %s; the driver tries again\n", why.c_str());
    std::fflush(stdout);
  };
  follower->on_part_end = [](const PartOutcome& p) {
    // A negative reference means the modem accepted the part without giving a number, which is
    // still a success.
    if (p.accepted && p.reference >= 0)
      std::printf("  accepted, message reference %d\n", p.reference);
    else if (p.accepted)
      std::printf("  accepted (the modem gave no message reference)\n");
    else if (p.will_retry)
      std::printf("  refused for now: %s; will retry\n", p.reason.c_str());
    else
      std::printf("  not accepted: %s\n", p.reason.c_str());
    std::fflush(stdout);
  };
}

// How the wait for the transaction ended.
struct FollowEnd {
  // At most one of over, interrupted and out_of_time is set, and none without queued. queued alone
  // means that the modem dialogue stood still for the whole wait.
  bool queued = false;
  bool over = false;
  bool interrupted = false;
  bool out_of_time = false;
};

FollowEnd QueueAndWait(Session* s, const Options& o, SendFollower* follower,
                       const std::vector<std::string>& to, const std::u16string& text) {
  FollowEnd end;
  // Added before Send, or the first exchanges could pass before the follower listens.
  int id = s->tap().AddObserver([follower](const PortEvent& e) { follower->OnEvent(e); });
  end.queued = s->Send(BuildRequest(to, text));
  end.over = end.queued && follower->Wait(Quiet(o), &g_interrupted);
  end.interrupted = end.queued && !end.over && g_interrupted;
  end.out_of_time =
      end.queued && !end.over && !end.interrupted && std::chrono::steady_clock::now() >= o.deadline;
  if (end.interrupted)
    std::fprintf(stderr,
                 "smstag: interrupted: stopping after the part under way (Ctrl-C again "
                 "ends at once)\n");
  // The driver ends the part under way and leaves the rest unsent; the
  // follower still sees that part's end.
  if (end.queued && !end.over) s->Close();
  // The observer holds a bare pointer to the follower, which is a local of SendAndFollow, while
  // the session lives on. It has to go before that function returns, but after Close, which may
  // still bring events.
  s->tap().RemoveObserver(id);
  return end;
}

Json PartsJson(const std::vector<PartOutcome>& outcomes) {
  Json results = Json::array();
  for (const PartOutcome& p : outcomes) {
    results.push_back({{"part", p.part},
                       {"recipient", p.recipient},
                       {"number", p.number},
                       {"accepted", p.accepted},
                       {"will_retry", p.will_retry},
                       {"reference", p.reference},
                       {"attempts", p.attempts},
                       {"reason", p.reason},
                       {"pdu", p.pdu}});
  }
  return results;
}

// The parts each recipient still lacks, as JSON entries and as one line per recipient.
void ListUnsent(const std::vector<PartOutcome>& outcomes, const std::vector<std::string>& to,
                int parts, Json* not_sent, std::string* per_recipient) {
  // Recipients count from 1 in the outcomes and from 0 in to. For 3 parts of which the first went,
  // the line reads "10086: 1 of 3 SMS sent; not sent: part 2, 3".
  for (int r = 1; r <= int(to.size()); r++) {
    std::vector<int> missing;
    const std::string& number = to[size_t(r - 1)];
    const int sent = Unsent(outcomes, r, parts, &missing);
    std::string list;
    for (int part : missing) {
      not_sent->push_back({{"recipient", r}, {"number", number}, {"part", part}});
      list += (list.empty() ? "" : ", ") + std::to_string(part);
    }
    *per_recipient += "  " + number + ": " + std::to_string(sent) + " of " +
                      Plural(parts, "SMS", "SMS") + " sent" +
                      (list.empty() ? "" : "; not sent: part " + list) + "\n";
  }
}

// Why the run fails, and its exit status; kExitOk and no reason when every part went.
int WhyNotAllSent(const FollowEnd& end, const std::vector<PartOutcome>& outcomes, bool left_early,
                  const Options& o, int accepted, int total, std::string* why) {
  // The order of the tests matters: an interrupted run is also not over and usually has parts
  // missing, so the more telling reason has to come first.
  if (end.interrupted) {
    *why =
        "interrupted: " + std::to_string(accepted) + " of " + std::to_string(total) + " SMS sent";
    return kExitInterrupted;
  }
  if (end.out_of_time) {
    *why = "the run's time (--timeout " + std::to_string(o.timeout_s) + ") ran out with " +
           std::to_string(accepted) + " of " + std::to_string(total) + " SMS sent";
  } else if (!end.over) {
    *why = "the modem dialogue stopped for " + std::to_string(o.timeout_s) +
           " s before the transaction was over";
  } else if (left_early) {
    *why = "the driver went on to other commands after " + std::to_string(outcomes.size()) +
           " of " + std::to_string(total) + " parts";
  } else if (accepted != total) {
    *why =
        std::to_string(total - accepted) + " of " + std::to_string(total) + " parts not accepted";
    // Parts the driver meant to try again are counted apart, because the reason then says more
    // than a plain refusal.
    int later = 0;
    for (const PartOutcome& p : outcomes) later += p.will_retry ? 1 : 0;
    // The driver's retries come 10 s to minutes later; this run's close drops them.
    if (later > 0)
      *why += " (" + std::to_string(later) +
              " refused for now: the driver retries them while it stays open, not after this run)";
  } else {
    return kExitOk;
  }
  return kExitFailure;
}

}  // namespace

int SendAndFollow(Session* s, const Options& o, const std::vector<std::string>& to,
                  const std::u16string& text, bool json) {
  // Every recipient gets the same text and so the same number of parts, which makes the total a
  // plain product.
  const int parts = PartCount(text);
  const int total = parts * int(to.size());
  SendFollower follower(to, parts);
  if (!json) SayEachPart(&follower);
  const FollowEnd end = QueueAndWait(s, o, &follower, to, text);
  // Nothing was queued, so there are no outcomes to list and the error goes out without a result.
  if (!end.queued) {
    Error("the driver refused the request (PLC_Access returned 0): is the modem still there?");
    return kExitFailure;
  }

  // Read after the wait has ended and, for a run cut short, after the session was closed, so that
  // the last part's end is in it.
  std::vector<PartOutcome> outcomes = follower.outcomes();
  int accepted = 0;
  for (const PartOutcome& p : outcomes) accepted += p.accepted ? 1 : 0;
  Json not_sent = Json::array();
  std::string per_recipient;
  ListUnsent(outcomes, to, parts, &not_sent, &per_recipient);
  Json result = {{"parts", parts},       {"recipients", to}, {"results", PartsJson(outcomes)},
                 {"accepted", accepted}, {"total", total},   {"not_sent", not_sent}};
  if (end.interrupted) result["interrupted"] = true;

  std::string why;
  const int status = WhyNotAllSent(end, outcomes, follower.left_early(), o, accepted, total, &why);
  if (status == kExitOk) {
    if (json)
      PrintJson(result);
    else
      std::printf("%d of %d parts accepted\n", accepted, total);
    return status;
  }
  // The count is printed for a transaction that ran to its end with refusals; where it was cut
  // short, the lines by recipient below tell more.
  if (!json && end.over && !follower.left_early())
    std::printf("%d of %d parts accepted\n", accepted, total);
  if (!json && (end.interrupted || end.out_of_time)) std::printf("%s", per_recipient.c_str());
  // The result travels with the error, so a JSON reader finds the same fields after a failure as
  // after a success.
  Error(why, result);
  return status;
}

// The request is checked and its cost told before the port is opened, so a mistake in a number or
// the text does not touch the modem.
int RunSend(const Options& o, const std::vector<std::string>& to, const std::string& text_utf8,
            bool json) {
  std::u16string text;
  int status = CheckRequest(to, text_utf8, &text);
  if (status != kExitOk) return status;
  TellCost(to, text, PartCount(text), json);
  // From here an interrupt sets the flag instead of ending the process, which already covers the
  // wait for the modem in Connect.
  CatchInterrupts();
  // Declared before the session, so it is destroyed after it; the session uses the port that this
  // object owns.
  Backend b;
  std::unique_ptr<Session> s = Connect(o, &b, &status);
  if (!s) return status;
  status = SendAndFollow(s.get(), o, to, text, json);
  // QueueAndWait has already closed the session if the transaction did not end, so this can be the
  // second Close.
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
    // A listed PDU that does not decode is passed over and does not change what is known of any
    // key.
    if (!smstag::DecodeDeliverPdu(&r, pdu.c_str())) continue;
    const bool eight = smstag::DcsAlphabet(r.dcs) == smstag::Alphabet::kEightBit;
    if (!r.part_flag) {
      // A message of one part has its storage index plus 1 as its key: index 3 gives 4. If a later
      // entry for the same key is not 8-bit, the erase below takes back what an earlier one said.
      const uint16_t key = uint16_t(index + 1);
      if (eight)
        keys[key] = r.udl;
      else
        keys.erase(key);
    } else {
      // Keys of joined messages repeat with their reference: the latest listing tells.
      const uint16_t key = uint16_t(500 + (r.part_ref & 0xFF));
      if (eight) {
        // Kept by part number, so a part listed again replaces its own count and is not added
        // twice.
        joined[key][r.part_seq] = r.udl;
      } else {
        joined.erase(key);
      }
    }
  }
  for (const auto& [key, parts] : joined) {
    // The length of the joined data is the sum of its parts: 134 and 20 octets give 154.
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
    // A message that cannot be fetched or parsed is reported and skipped; the others are still
    // shown, and the failure stays in status.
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
    // The driver's buffer does not say where 8-bit data ends, so the length comes from the
    // listing, limited to the bytes that are there.
    const std::string text = is_data
                                 ? HexOf(r.bytes.data(), std::min(eight->second, r.bytes.size()))
                                 : Utf16ToUtf8(r.text);
    if (json) {
      // The field is called "data" for hex and "text" otherwise, so a reader can tell the two
      // apart by its name.
      PrintJson({{"key", key},
                 {"sender", r.sender},
                 {"timestamp", r.timestamp},
                 {is_data ? "data" : "text", text}});
    } else {
      std::printf("[%u] from %s at %s\n%s%s\n", unsigned(key), r.sender.c_str(),
                  r.timestamp.c_str(), is_data ? "8-bit data (hex): " : "", text.c_str());
      std::fflush(stdout);
    }
    // Counts the messages shown, not the keys listed, and adds to what earlier passes counted.
    ++*count;
  }
  return status;
}

int RunReceive(const Options& bounded, bool follow, bool json) {
  // --follow runs until interrupted: --timeout then bounds each wait for the modem.
  Options o = bounded;
  // Has to come before Connect: an unbounded run sets no deadline on the serial port, and Quiet
  // then gives the full timeout for each wait.
  if (follow) o.bounded = false;
  Backend b;
  int status = kExitOk;
  // Without --follow the signals keep their default action and end the process at once.
  if (follow) CatchInterrupts();
  std::unique_ptr<Session> s = Connect(o, &b, &status);
  if (!s) return status;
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
      // The inbox changes with the driver's poll cycles, so there is nothing to ask for until
      // another one is finished.
      if (s->log().cycles() <= seen) continue;
      seen = s->log().cycles();
      std::vector<uint16_t> probe;
      // Asked before ReceiveOnce, which would report a refusal on every pass; refused limits that
      // to one message for each stretch of silence.
      if (!s->ListKeys(&probe)) {
        if (!refused) Error("the modem stopped answering; waiting for it");
        refused = true;
        continue;
      }
      refused = false;
      ReceiveOnce(s.get(), json, &count);
    }
    // An interrupt is the normal end of --follow, so it counts as success whatever a single pass
    // returned.
    status = kExitOk;
  }
  s->Close();
  return status;
}

// ---------------------------------------------------------------------- status

namespace {

// Gives the text from the prefix to the end of its line: "\r\n+CSQ: 18,99\r\n\r\nOK\r\n" with
// "+CSQ:" gives "+CSQ: 18,99". Without the prefix the result is empty.
std::string Line(const std::string& reply, const char* prefix) {
  size_t at = reply.find(prefix);
  if (at == std::string::npos) return "";
  size_t end = reply.find_first_of("\r\n", at);
  return reply.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Gives what stands between the first two quotation marks, or nothing when the second is missing.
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
// The position in this table is the position of the word in the tag, and the two indices below
// point into it, so an entry cannot be moved alone.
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
  // The first figure is a state and not a count, so each of its values has its own words.
  if (i == kFigureModem) {
    return value == 0   ? "never answered since the open"
           : value == 1 ? "answered the latest initialisation"
           : value == 2 ? "answered before, not the latest initialisation"
                        : "";
  }
  if (i == kFigureRefusal) {
    return value == 65535 ? "none yet" : value == 0 ? "ERROR alone, or no answer" : "error number";
  }
  // 65535 is the largest value a 16-bit word holds, so a count that shows it is given as a lower
  // limit.
  return value == 65535 ? "or more" : "";
}

// The figures the STATUS tag gives, counted since the driver opened: one JSON
// object by name (null when the driver refuses the tag), or one line each.
Json StatusFiguresJson(Session* s) {
  std::vector<uint16_t> words;
  // A refused tag becomes null here, so the rest of the status can still be printed.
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
    // The string built for the note lives until the end of the printf statement, which keeps its
    // c_str() valid for the call.
    std::printf("  %-23s %5u%s\n", kFigures[i].label, unsigned(words[i]),
                note.empty() ? "" : ("  (" + note + ")").c_str());
  }
}

}  // namespace

namespace {

// The driver turns "+CSQ: 99" (not known or not measurable), and anything
// above 40, into 0, which is also -113 dBm or less: the reply on the line
// tells them apart.
bool SignalUnknown(Session* s) {
  // Without a logged reply, or without a digit after the prefix, the answer is false, and the 0 is
  // then shown as a weak signal.
  std::string csq;
  if (!s->log().LastReply("AT+CSQ", &csq)) return false;
  const std::string line = Line(csq, "+CSQ:");
  const size_t from = line.find_first_not_of(' ', 5);
  if (from == std::string::npos || line[from] < '0' || line[from] > '9') return false;
  // atoi stops at the comma: "+CSQ: 99,99" gives 99 and so unknown, while "+CSQ: 0,0" gives 0 and
  // is a real reading.
  return std::atoi(line.c_str() + from) > 40;
}

std::string SimText(const SimState& sim) { return sim.text.empty() ? "not reported" : sim.text; }

}  // namespace

int PrintStatus(Session* s, const Backend& b, bool json, const SimState& sim) {
  uint16_t signal = 0;
  // Asked first, since a refusal here means that the modem no longer answers and the rest would
  // have nothing to show.
  if (!s->Signal(&signal)) {
    Error(b.name + " stopped answering", {{"answers", false}});
    return kExitFailure;
  }
  // A SIM that cannot serve changes the exit status, but the figures are still shown.
  const int sim_status = sim.can_serve ? kExitOk : kExitSim;
  std::string cops, csca;
  s->log().LastReply("AT+COPS?", &cops);
  s->log().LastReply("AT+CSCA?", &csca);
  std::string cops_line = Line(cops, "+COPS:"), csca_line = Line(csca, "+CSCA:");
  std::string op = Quoted(cops_line), smsc = Quoted(csca_line);
  // A reply without a quoted name, such as "+COPS: 0", means no operator was chosen, and it is
  // shown as it came; no reply at all is "not reported".
  std::string op_text = !op.empty()          ? op
                        : !cops_line.empty() ? "not registered (" + cops_line + ")"
                                             : "not reported";
  std::string smsc_text = smsc.empty() ? "not reported" : smsc;
  // TS 27.007 8.5: <rssi> 0..31 is -113 dBm upwards in steps of 2; the driver
  // keeps values up to 40 and turns 99 (not known) into 0.
  const bool unknown = signal == 0 && SignalUnknown(s);
  // Scales 0 to 31 onto ten bars, with 15 added to round to the nearest: 18 gives 195 / 31 = 6 and
  // 31 gives 10. Values above 31 stay at ten, so the bar below has no negative length.
  const int bars = signal > 31 ? 10 : (signal * 10 + 15) / 31;
  if (json) {
    // dBm is -113 + 2 * signal, so 18 gives -77. It is null for an unknown signal and for values
    // above 31, which the scale does not cover.
    Json out = {{"modem", "answers"},
                {"answers", true},
                {"signal", unknown ? Json(nullptr) : Json(signal)},
                {"dbm", signal <= 31 && !unknown ? Json(-113 + 2 * signal) : Json(nullptr)},
                {"operator", op},
                {"smsc", smsc},
                {"sim", sim.text.empty() ? Json(nullptr) : Json(sim.text)},
                {"figures", StatusFiguresJson(s)}};
    // The status goes along as extra fields of the error, so that a JSON run prints one object and
    // not two.
    if (sim_status != kExitOk)
      Error("the SIM cannot serve: " + sim.text, out);
    else
      PrintJson(out);
    return sim_status;
  }
  std::string bar =
      "[" + std::string(size_t(bars), '#') + std::string(size_t(10 - bars), '.') + "]";
  std::string detail = signal == 0    ? " (-113 dBm or less)"
                       : signal <= 31 ? " (" + std::to_string(-113 + 2 * signal) + " dBm)"
                                      : "";
  std::printf("modem      %s answers\n", b.name.c_str());
  if (unknown)
    std::printf("signal     unknown (the modem could not measure it)\n");
  else
    std::printf("signal     %s %u of 31%s\n", bar.c_str(), unsigned(signal), detail.c_str());
  std::printf("operator   %s\n", op_text.c_str());
  std::printf("smsc       %s\n", smsc_text.c_str());
  std::printf("sim        %s\n", SimText(sim).c_str());
  PrintStatusFigures(s);
  if (sim_status != kExitOk) Error("the SIM cannot serve: " + sim.text);
  return sim_status;
}

// Works on a Backend that is already made and leaves it with the caller; it is closed here only on
// the driver's side.
int StatusOn(const Options& o, Backend* b, bool json) {
  int status = kExitOk;
  SimState sim;
  std::unique_ptr<Session> s = OpenSession(o, b, &status, nullptr, &sim);
  if (!s) return status;
  status = PrintStatus(s.get(), *b, json, sim);
  s->Close();
  return status;
}

int RunStatus(const Options& o, bool json) {
  Backend b;
  std::string error;
  if (!MakeBackend(o, &b, &error)) return BackendFailed(o, b, error);
  return StatusOn(o, &b, json);
}

// ------------------------------------------------------------------------ baud

int RunBaud(const Options& o, const std::string& rate, bool json) {
  bool digits = !rate.empty() && rate.size() <= size_t(smstag::kBaudMaxDigits);
  // Digits alone are let through, which also keeps a carriage return or a second command out of
  // the AT line the rate becomes part of.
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
  // Ends when the driver accepts the rate, when the log shows that the command went out although
  // SetBaud failed, or when the time is up. asked is set in the second case alone.
  while (!s->SetBaud(rate) && !(asked = s->log().LastReply("AT+IPR=" + rate, &sent)) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // After a SetBaud that succeeded, asked is still false, so the log is searched once more before
  // the rate counts as never sent.
  const bool done = asked || s->log().LastReply("AT+IPR=" + rate, &sent);
  if (!done) {
    Error("the driver kept refusing SETIPR");
    s->Close();
    return kExitFailure;
  }
  // The modem's answer may still be on its way, so it gets one read wait and 200 ms more to arrive
  // before the log is read.
  s->log().WaitFinalReply("AT+IPR=", std::chrono::milliseconds(o.read_wait_ms + 200));
  std::string reply;
  s->log().LastReply("AT+IPR=" + rate, &reply);
  s->Close();
  const bool took = reply.find("OK") != std::string::npos;
  std::string err = Line(reply, "ERROR");
  // "+CME ERROR: 4" also contains "ERROR", which alone would give "ERROR: 4", so the longer form
  // replaces it when it is there.
  size_t plus = reply.find("+CME ERROR");
  if (plus != std::string::npos) err = Line(reply, "+CME ERROR");
  const Json answer = {{"rate", std::stoi(rate)}, {"accepted", took}, {"reply", took ? "OK" : err}};
  if (took) {
    if (json) {
      PrintJson(answer);
      return kExitOk;
    }
    std::printf("the modem took %s baud\n", rate.c_str());
    // The virtual modem ends with this run, so the advice about the next one is given for a real
    // port alone.
    if (!o.port.empty())
      std::printf("it talks at that rate from now on: use --baud %s next time\n", rate.c_str());
    return kExitOk;
  }
  // An empty err means that neither OK nor an error was seen, which is told as silence and not as
  // a refusal.
  Error(err.empty() ? "the modem did not answer AT+IPR=" + rate
                    : "the modem refused " + rate + " baud: " + err,
        answer);
  return kExitFailure;
}

}  // namespace tool
