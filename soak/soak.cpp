// The driver through the host boundary against a virtual modem with every
// fault knob on, for a long while: a feeder thread stores messages in the
// modem, a fault thread turns the knobs, and the host's thread queues sends,
// lists, fetches, reads the signal and sets the baud rate at random. Every
// message and every sent part carries its own id, so that what arrives can be
// checked byte for byte. Exit status 1 when a message was lost or corrupted.
#include <malloc.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "codec/message_store.h"
#include "deliver_compose.h"
#include "host_records.h"
#include "modem_port.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "real_profile.h"
#include "state/driver_state.h"
#include "virtual_modem.h"

extern "C" uint32_t HOST_STDCALL PLC_Init(void* ctx, uint32_t spare);

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int messages = 10000;
  int sends = 1000;
  int divisor = 100;  // driver sleeps last ms / divisor
  uint32_t seed = 1;
  int drain_seconds = 120;  // after the last message is stored
  // Which knobs are on (all by default), to tell one fault's effect from another's.
  uint32_t faults = ~0u;
  bool wire = false;          // keep every read and write, for the trace of a failure
  bool real_profile = false;  // the port of real timing, its knobs in turn
  bool dialects = false;      // the port of real timing, the modem in the dialects of the field
  std::string dialect;        // one held instead of a changing mix
  double refusals = 0;        // share of submitted PDUs the network refuses ("+CMS ERROR: n")
  soak::RealOptions real;
};

enum FaultBit : uint32_t {
  kChunks = 1,
  kNoise = 2,
  kUnsolicited = 4,
  kDeleteErrors = 8,
  kSilence = 16,
  kSubmitErrors = 32,
  kShortWrites = 64,
  kPowerOff = 128,
  kListErrors = 256,
};

std::atomic<int> g_divisor{100};
// What the driver's sleeps skipped of their length, in ms: its clock counts it.
std::atomic<uint64_t> g_skipped_ms{0};
// The host port's read wait. The virtual modem answers as soon as a command is
// written, so a wait only matters while it is silent or off.
int g_port_wait_ms = 0;

// ---- Texts. Every received message is "<coding><id>:" and a body drawn from the id.

const char32_t kGsmChars[] =
    U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,!?"
    U"@\u00A3$\u00A5\u00E8\u00E9\u00F9\u00EC\u00F2\u00C7\u00D8\u00F8\u00C5"
    U"\u00E5\u0394_\u03A6\u0393\u039B\u03A9\u00C6\u00E6\u00DF\u00C9"
    U"\u20AC[]{}^~\\|";  // the last nine are escaped (TS 23.038 6.2.1.1)
const char32_t kWideChars[] =
    U"\u4F60\u597D\u4E16\u754C\u0416\u0436\u03A9\u00E9abc XYZ019"
    U"\u2603\u20AC\uFF01\u3042";

std::string Utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Utf16Le(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    out += char(c & 0xFF);
    out += char((c >> 8) & 0xFF);
  }
  return out;
}

struct Expected {
  std::string bytes;  // what a fetch must give, before the zero fill
  int parts = 1;
};

// One message of the mix, composed from its id alone.
struct Planned {
  host::DeliverFields fields;
  bool concatenated = false;
  bool sixteen_bit = false;
  int parts = 1;
  Expected expected;
};

Planned Plan(int id, uint16_t ref) {
  std::mt19937 rng(uint32_t(id) * 2654435761u);
  Planned p;
  const int coding = id % 3;
  p.concatenated = (id % 4) == 1;
  p.sixteen_bit = (id % 8) == 5;
  char tag[16];
  std::snprintf(tag, sizeof tag, "%c%07d:", "GUB"[coding], id);
  std::u32string text(tag, tag + std::strlen(tag));
  size_t len = 0;
  const size_t gsm_n = sizeof kGsmChars / sizeof kGsmChars[0] - 1;
  const size_t wide_n = sizeof kWideChars / sizeof kWideChars[0] - 1;
  switch (coding) {
    case 0: {  // GSM 7-bit, escaped characters counting two septets
      len = p.concatenated ? 170 + rng() % 280 : rng() % 75;  // escapes take two septets
      p.fields.coding = host::Coding::kGsm7;
      for (size_t i = 0; i < len; ++i) text += kGsmChars[rng() % gsm_n];
      break;
    }
    case 1:
      len = p.concatenated ? 75 + rng() % 225 : rng() % 60;
      p.fields.coding = host::Coding::kUcs2;
      for (size_t i = 0; i < len; ++i) text += kWideChars[rng() % wide_n];
      break;
    default:  // 8-bit: printable octets, an even count so that the fetched text ends
      len = p.concatenated ? 150 + rng() % 450 : rng() % 120;
      p.fields.coding = host::Coding::k8Bit;
      for (size_t i = 0; i < len; ++i) text += char32_t(0x21 + rng() % 94);
      if (text.size() % 2) text += U'.';
      break;
  }
  char sender[24];
  std::snprintf(sender, sizeof sender, "+4915%08d", id);
  p.fields.sender = sender;
  p.fields.scts = {2000 + id % 100, 1 + id % 12, 1 + id % 28, id % 24, id % 60, (id / 60) % 60, 4};
  p.fields.flash = (id % 16) == 3;
  if (p.fields.coding == host::Coding::k8Bit) {
    std::string octets;
    for (char32_t c : text) octets += char(c);
    p.fields.text = octets;
  } else {
    p.fields.text = Utf8(text);
  }
  (void)ref;

  char stamp[24];
  std::snprintf(stamp, sizeof stamp, "20%02d-%02d-%02d %02d:%02d:%02d", p.fields.scts.year % 100,
                p.fields.scts.month, p.fields.scts.day, p.fields.scts.hour, p.fields.scts.minute,
                p.fields.scts.second);
  // The driver writes the sender's digits without the "+" of an international number.
  std::string e = std::string(sender + 1) + "#" + stamp + "#";
  if (e.size() % 2) e.push_back('\0');
  if (p.fields.coding == host::Coding::k8Bit)
    e += p.fields.text;
  else
    e += Utf16Le(text);
  p.expected.bytes = e;
  if (p.concatenated)
    p.parts = int(host::SplitText(p.fields.text, p.fields.coding, p.sixteen_bit).size());
  p.expected.parts = p.parts;
  return p;
}

// ---- Send requests: recipient "+4917<id 7 digits><r>" (12 digits), text "S<id>" and UCS-2 filler.

constexpr size_t kUcs2Single = 70, kUcs2Part = 67;

std::u32string SendText(int id) {
  std::mt19937 rng(uint32_t(id) * 40503u + 7);
  char tag[16];
  std::snprintf(tag, sizeof tag, "S%07d", id);
  std::u32string t(tag, tag + std::strlen(tag));
  const size_t wide_n = sizeof kWideChars / sizeof kWideChars[0] - 1;
  const size_t len = rng() % 190;
  for (size_t i = 0; i < len; ++i) t += kWideChars[rng() % wide_n];
  return t;
}

int SendParts(size_t chars) {
  return chars <= kUcs2Single ? 1 : int((chars + kUcs2Part - 1) / kUcs2Part);
}

struct SentPart {
  int id = -1, recipient = -1, seq = 1;
  std::u32string text;
};

int HexOctet(const std::string& s, size_t at) {
  if (at + 2 > s.size()) return -1;
  return int(std::strtol(s.substr(at, 2).c_str(), nullptr, 16));
}

// The recipient, part number and UCS-2 text of one SMS-SUBMIT the modem took.
bool ParseSubmit(const std::string& pdu, SentPart* out) {
  size_t at = 0;
  const int smsc = HexOctet(pdu, at);
  if (smsc < 0) return false;
  at += 2 + 2 * size_t(smsc);
  const int fo = HexOctet(pdu, at);
  const int digits = HexOctet(pdu, at + 4);
  if (fo < 0 || digits < 0) return false;
  at += 8;
  std::string number;
  for (int i = 0; i < (digits + 1) / 2; ++i, at += 2) {
    if (at + 2 > pdu.size()) return false;
    number += pdu[at + 1];
    number += pdu[at];
  }
  number.resize(size_t(digits));
  at += 4;  // PID, DCS
  const int udl = HexOctet(pdu, at);
  at += 2;
  if (udl < 0 || number.size() != 12) return false;
  out->id = std::atoi(number.substr(4, 7).c_str());
  out->recipient = number[11] - '0';
  int used = 0;
  if (fo & 0x40) {
    const int hl = HexOctet(pdu, at);
    if (hl < 0) return false;
    for (size_t i = at + 2; i + 4 <= at + 2 + 2 * size_t(hl);) {
      const int iei = HexOctet(pdu, i), len = HexOctet(pdu, i + 2);
      if (iei == 0 && len == 3) out->seq = HexOctet(pdu, i + 8);
      i += 4 + 2 * size_t(len < 0 ? 0 : len);
    }
    used = hl + 1;
    at += 2 * size_t(used);
  }
  out->text.clear();
  for (int i = used; i + 1 < udl; i += 2, at += 4) {
    if (at + 4 > pdu.size()) return false;
    out->text += char32_t(std::strtol(pdu.substr(at, 4).c_str(), nullptr, 16));
  }
  return true;
}

// ---- Memory of the process.

struct Memory {
  long rss_kb = 0;
  size_t heap_in_use = 0;
};

Memory MemoryNow() {
  Memory m;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "VmRSS:", 6) == 0) m.rss_kb = std::atol(line + 6);
    std::fclose(f);
  }
  m.heap_in_use = mallinfo2().uordblks;
  return m;
}

// ---- The rig.

// The driver's side of the line, every read and write, kept under --wire 1
// so that a failure can be shown byte for byte.
class WirePort : public host::PortBackend {
 public:
  explicit WirePort(host::PortBackend* port) : port_(port) {}
  void Wrap(host::PortBackend* port) { port_ = port; }
  void Clear() override {
    Note('C', "");
    port_->Clear();
  }
  int32_t Read(void* buf, int32_t max) override {
    const int32_t n = port_->Read(buf, max);
    if (n > 0)
      Note('R', std::string(static_cast<const char*>(buf), size_t(n)));
    else
      NoteEmpty();
    return n;
  }
  int32_t Write(const void* data, int32_t count) override {
    const int32_t n = port_->Write(data, count);
    std::string w(static_cast<const char*>(data), size_t(count > 0 ? count : 0));
    if (n != count) w += "<took " + std::to_string(n) + ">";
    Note('W', w);
    return n;
  }
  // What the fault thread did, where it fell among the driver's reads and writes.
  void Mark(const std::string& what) { Note('!', what); }
  bool on = false;
  std::vector<std::pair<char, std::string>> ops;
  std::vector<std::pair<char, std::string>> Ops() {
    std::lock_guard<std::mutex> g(mu_);
    return ops;
  }

 private:
  void Note(char kind, std::string bytes) {
    if (!on) return;
    std::lock_guard<std::mutex> g(mu_);
    ops.emplace_back(kind, std::move(bytes));
  }
  // A run of empty reads is one entry: "<n> empty reads".
  void NoteEmpty() {
    if (!on) return;
    std::lock_guard<std::mutex> g(mu_);
    if (ops.empty() || ops.back().first != '.') ops.emplace_back('.', "0");
    ops.back().second = std::to_string(std::stoi(ops.back().second) + 1) + " empty reads";
  }
  host::PortBackend* port_;
  std::mutex mu_;
};

std::string Shown(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, c == '\r' ? "\\r" : c == '\n' ? "\\n" : "<%02X>", c);
      out += hex;
    }
  }
  return out;
}

// What the accounting of sent parts found; each count but `full` and
// `excused` fails the run.
struct SendTally {
  int full = 0, excused = 0, lost = 0;  // requests
  int refused_for_good = 0;             // requests: a part of each refused for good, the rest sent
  int parts_sent = 0, sent_twice = 0, out_of_order = 0, corrupted = 0;
  int resent_after_lost_answer = 0;  // accepted again: the modem's answer to the first was lost
  int refused_injected = 0, refused_cut = 0, refused_by_driver = 0;
  int refused_stranded = 0;             // the text a modem left at the prompt took, Ctrl-Z ended
  std::map<std::string, int> by_fault;  // excused parts by the first knob of their exchanges
};

struct DuplicateTally {
  int copies = 0, excused = 0;
};

class Soak {
 public:
  explicit Soak(const Options& o)
      : opt_(o),
        modem_(30, o.seed),
        port_(&modem_, std::chrono::milliseconds(g_port_wait_ms)),
        wire_(&port_),
        rng_(o.seed),
        judge_rng_(o.seed + 37) {
    wire_.on = o.wire;
    host::BindPort(&host_port_, &wire_, &ctx_);
    if (o.real_profile) {
      // The port's own faults are recorded by the modem with the exchange they hit.
      real_ = std::make_unique<soak::RealProfile>(&modem_, o.real, o.divisor, o.seed,
                                                  [this](const char* f) { modem_.NoteFault(f); });
      wire_.Wrap(real_->port());
      host::BindPort(&host_port_, &wire_, &ctx_);
    } else if (o.dialects) {
      dialects_ =
          std::make_unique<soak::DialectProfile>(&modem_, o.real, o.dialect, o.divisor, o.seed);
      wire_.Wrap(dialects_->port());
      host::BindPort(&host_port_, &wire_, &ctx_);
    }
    host::InitContext(&ctx_, &host_port_);
  }

  int Run();

 private:
  host::DriverCalls Calls() { return host::DriverCalls(&ctx_); }
  uint64_t Tag(const char* name, int32_t number = 0) {
    host::TagRecord t(name, number);
    return Calls().ParseTag(t.bytes);
  }
  void Feed();
  void Faults();
  void HostStep();
  void FetchAll();
  void QueueSend();
  void CollectSent();
  void CheckFetched(const std::vector<uint8_t>& buf);
  SendTally CountSends();
  int CountOutOfOrder();
  std::string Judge(const std::string& pdu);
  void Trace(const std::string& entry, bool after = false);
  void TraceWireTail(const char* why);
  bool SendQueueEmpty();
  DuplicateTally CountDuplicates();
  int CountDeletedUndelivered();
  void TraceDeletion(const host::DeleteEvent& d);
  void TraceListed(const host::DeleteEvent& d);
  size_t DeletionWrite(const host::DeleteEvent& d,
                       const std::vector<std::pair<char, std::string>>& ops);
  void ShowWaitingParts();

  Options opt_;
  host::VirtualModem modem_;
  host::ModemPort port_;
  WirePort wire_;
  host::HostPort host_port_;
  host::HostContext ctx_;
  std::mt19937 rng_;
  std::atomic<bool> feeding_done_{false}, feed_stalled_{false}, stop_{false};
  std::unique_ptr<soak::RealProfile> real_;
  std::unique_ptr<soak::DialectProfile> dialects_;

  std::mutex plan_mu_;
  std::map<int, Expected> planned_;  // id -> what the host must get
  std::vector<int> store_ids_;       // the message of each of the modem's Stores(), in turn
  std::atomic<int> stored_{0}, stored_pdus_{0};

  // Host thread only.
  std::map<int, int> received_;  // id -> times
  int corrupted_ = 0, unidentified_ = 0;
  int next_send_ = 0, queued_ = 0, refused_ = 0, refused_malformed_ = 0;
  Clock::time_point last_queued_ = Clock::now();
  bool sends_given_up_ = false;
  int signal_reads_ = 0, baud_sets_ = 0, baud_refused_ = 0, lists_ = 0;
  std::map<int, std::u32string> send_text_;
  std::map<int, int> send_recipients_;
  std::set<int> send_seen_;  // requests with a PDU in the modem's record
  size_t sent_seen_ = 0;

  // The refusal mix, judged on the worker's thread under the modem's lock.
  using PartId = std::tuple<int, int, int>;  // request, recipient, part
  std::mutex judge_mu_;
  std::mt19937 judge_rng_;
  std::map<PartId, int> refused_passing_;  // passing refusals so far, at most 3 a part
  std::set<PartId> for_good_parts_;
  std::set<int> for_good_requests_;
  int passing_refusals_ = 0, lasting_refusals_ = 0, resent_for_good_ = 0;
  std::string first_resent_for_good_;  // its PDU, traced after the run
};

// A share of the PDUs meets the network's refusal: three in four for a
// passing cause (at most three times a part, so that its request still ends
// sent within its four attempts), one in four for good. A part refused for
// good is refused again if it ever comes back.
std::string Soak::Judge(const std::string& pdu) {
  static const char* kPassing[] = {
      "+CMS ERROR: 38",  "+CMS ERROR: 41",  "+CMS ERROR: 42",  "+CMS ERROR: 47", "+CMS ERROR: 314",
      "+CMS ERROR: 331", "+CMS ERROR: 332", "+CMS ERROR: 500", "+CME ERROR: 42", "ERROR"};
  static const char* kLasting[] = {"+CMS ERROR: 1",  "+CMS ERROR: 8",   "+CMS ERROR: 21",
                                   "+CMS ERROR: 28", "+CMS ERROR: 310", "+CME ERROR: 21"};
  SentPart part;
  if (!ParseSubmit(pdu, &part)) return "";
  const PartId id{part.id, part.recipient, part.seq};
  std::lock_guard<std::mutex> g(judge_mu_);
  if (for_good_parts_.count(id)) {
    if (++resent_for_good_ == 1) first_resent_for_good_ = pdu;
    return kLasting[0];
  }
  if (std::uniform_real_distribution<double>(0, 1)(judge_rng_) >= opt_.refusals) return "";
  if (judge_rng_() % 4 == 0) {
    for_good_parts_.insert(id);
    for_good_requests_.insert(part.id);
    ++lasting_refusals_;
    return kLasting[judge_rng_() % std::size(kLasting)];
  }
  if (refused_passing_[id] >= 3) return "";
  ++refused_passing_[id];
  ++passing_refusals_;
  return kPassing[judge_rng_() % std::size(kPassing)];
}

void Soak::Feed() {
  uint16_t ref = 0;
  int id = 0;
  std::mt19937 rng(opt_.seed + 11);
  Clock::time_point full_since{};
  while (!stop_ && id < opt_.messages) {
    Planned p = Plan(id, ref);
    const int room = 30 - int(modem_.Stored().size());
    if (room < p.parts) {
      // A driver that stops deleting would keep the modem full for ever.
      if (full_since == Clock::time_point{}) full_since = Clock::now();
      if (Clock::now() - full_since > std::chrono::seconds(opt_.drain_seconds)) {
        std::fprintf(stderr, "soak: the modem stayed full for %d s, message %d not stored\n",
                     opt_.drain_seconds, id);
        feed_stalled_ = true;
        break;
      }
      std::this_thread::sleep_for(1ms);
      continue;
    }
    full_since = {};
    std::vector<int> got;
    if (p.concatenated) {
      std::vector<int> order;
      for (int i = 1; i <= p.parts; ++i) order.push_back(i);
      std::shuffle(order.begin(), order.end(), rng);  // parts arrive in any order
      // Only one message per sender and reference may be in flight at once:
      // every sender is unique here, and references cycle.
      got = modem_.LoadConcatenated(p.fields, ref++, p.sixteen_bit, order);
      if (int(got.size()) != p.parts || std::count(got.begin(), got.end(), -1)) {
        std::fprintf(stderr, "soak: could not store message %d\n", id);
        std::exit(2);
      }
    } else {
      const int i = modem_.LoadMessage(p.fields, rng() % 2 ? host::kRecUnread : host::kRecRead);
      if (i < 0) {
        std::fprintf(stderr, "soak: could not store message %d\n", id);
        std::exit(2);
      }
    }
    {
      std::lock_guard<std::mutex> g(plan_mu_);
      planned_[id] = p.expected;
      store_ids_.insert(store_ids_.end(), size_t(p.parts), id);
    }
    stored_pdus_ += p.parts;
    ++stored_;
    ++id;
    if (rng() % 4 == 0) std::this_thread::sleep_for(1ms);
  }
  feeding_done_ = true;
}

void Soak::Faults() {
  std::mt19937 rng(opt_.seed + 23);
  const uint32_t on = opt_.faults;
  if (on & kChunks) modem_.SetChunkRange(1, 64);
  if (on & kNoise) modem_.SetNoise(0.05);
  if (on & kUnsolicited) modem_.SetUnsolicited({"+CMTI: \"SM\",3", "RING", "+CREG: 1"}, 0.02, 0.02);
  if (on & kDeleteErrors) modem_.FailCommand("AT+CMGD", 0, "ERROR", 0.1);
  // Through the port of real timing a part takes seconds (the network's
  // answer, the pause after it) where the bare modem takes none: at the bare
  // pace nearly every request would meet a fault, and a driver that sends
  // little could not be told from one that sends well.
  const int pace = opt_.real_profile || opt_.dialects ? 10 : 1;
  while (!stop_) {
    const int d = g_divisor.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(pace * (2000 / d + rng() % (4000 / d))));
    if (stop_) break;
    const uint32_t kind = rng() % 5;
    static const uint32_t kBits[] = {kSilence, kSubmitErrors, kShortWrites, kPowerOff, kListErrors};
    if (!(on & kBits[kind])) continue;
    switch (kind) {
      case 0: {
        const int reads = 1 + int(rng() % 20);
        wire_.Mark("silence for " + std::to_string(reads) + " reads");
        modem_.SilenceReads(reads);
        break;
      }
      case 1:
        wire_.Mark("the next submission fails");
        modem_.FailSubmissions(1);
        break;
      case 2: {
        const int32_t accept = int32_t(1 + rng() % 20);
        wire_.Mark("the next write takes " + std::to_string(accept) + " bytes at most");
        modem_.ShortWrites(1, accept);
        break;
      }
      case 3: {
        wire_.Mark("power off");
        modem_.PowerOff();
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + 5000 / d / 4));
        const bool greet = rng() % 2;
        wire_.Mark(greet ? "power on, RDY" : "power on");
        modem_.PowerOn(greet ? "RDY" : "");
        break;
      }
      default:
        wire_.Mark("the next listing fails");
        modem_.FailCommand("AT+CMGL", 1, "ERROR");
        break;
    }
  }
}

void Soak::CheckFetched(const std::vector<uint8_t>& buf) {
  // The text begins after the second "#" and its pad byte: "<c><id>:" in
  // UCS-2, or in octets for an 8-bit message.
  const uint8_t* hash1 = static_cast<const uint8_t*>(std::memchr(buf.data(), '#', buf.size()));
  const uint8_t* hash2 = hash1 ? static_cast<const uint8_t*>(std::memchr(
                                     hash1 + 1, '#', buf.size() - size_t(hash1 + 1 - buf.data())))
                               : nullptr;
  int id = -1;
  if (hash2) {
    size_t at = size_t(hash2 + 1 - buf.data());
    if (at % 2) ++at;
    std::string tag;
    const bool wide = at + 1 < buf.size() && buf[at + 1] == 0;
    for (size_t i = at; i < buf.size() && tag.size() < 9; i += wide ? 2 : 1) tag += char(buf[i]);
    if (tag.size() == 9 && tag[8] == ':') id = std::atoi(tag.substr(1, 7).c_str());
  }
  Expected e;
  {
    std::lock_guard<std::mutex> g(plan_mu_);
    auto it = planned_.find(id);
    if (it == planned_.end()) {
      ++unidentified_;
      ++corrupted_;
      return;
    }
    e = it->second;
  }
  std::vector<uint8_t> want(buf.size(), 0);
  std::memcpy(want.data(), e.bytes.data(), std::min(e.bytes.size(), want.size()));
  if (want != buf) {
    ++corrupted_;
    if (corrupted_ <= 5) {
      std::fprintf(stderr, "soak: message %d corrupted\n  got ", id);
      for (size_t i = 0; i < e.bytes.size() + 4 && i < buf.size(); ++i)
        std::fprintf(stderr, "%02X", buf[i]);
      std::fprintf(stderr, "\n want ");
      for (uint8_t b : e.bytes) std::fprintf(stderr, "%02X", b);
      std::fprintf(stderr, "\n");
    }
  }
  ++received_[id];
}

void Soak::FetchAll() {
  std::vector<uint16_t> ids(32768, 0xFFFF);
  if (!Calls().Access(Tag("READID"), ids.data())) return;
  ++lists_;
  ids.erase(std::find(ids.begin(), ids.end(), 0xFFFF), ids.end());
  for (uint16_t key : ids) {
    std::vector<uint8_t> buf(1024, 0);
    if (Calls().Access(Tag("RECV", key), buf.data())) CheckFetched(buf);
  }
}

void Soak::QueueSend() {
  std::string req;
  const bool malformed = rng_() % 50 == 0;
  if (malformed) {
    req = "+49170000000";  // no "#": the driver must refuse it
    req.append(4, '\0');
    if (Calls().Access(Tag("SEND"), req.data())) {
      std::fprintf(stderr, "soak: a request without \"#\" was queued\n");
      std::exit(2);
    }
    ++refused_malformed_;
    return;
  }
  const int id = next_send_;
  const int recipients = 1 + int(rng_() % 3);
  for (int r = 0; r < recipients; ++r) {
    char number[24];
    std::snprintf(number, sizeof number, "%s+4917%07d%d", r ? "*" : "", id, r);
    req += number;
  }
  req += "#";
  if (req.size() % 2) req.push_back('\0');
  const std::u32string text = SendText(id);
  req += Utf16Le(text);
  req.append(2, '\0');
  if (!Calls().Access(Tag("SEND"), req.data())) {
    ++refused_;  // the modem is away: the host tries the same request again later
    return;
  }
  send_text_[id] = text;
  send_recipients_[id] = recipients;
  last_queued_ = Clock::now();
  ++queued_;
  ++next_send_;
}

// Which requests have reached the modem: the settle loop waits for the last.
void Soak::CollectSent() {
  const std::vector<host::SentPdu> sent = modem_.Sent();
  for (; sent_seen_ < sent.size(); ++sent_seen_) {
    SentPart part;
    if (ParseSubmit(sent[sent_seen_].pdu, &part)) send_seen_.insert(part.id);
  }
}

// The modem's record around the first log entry equal to `entry`: the
// commands and PDUs, and the faults between them.
void Soak::Trace(const std::string& entry, bool after) {
  const std::vector<std::string> log = modem_.CommandLog();
  const std::vector<host::FaultEvent> fired = modem_.FaultsFired();
  const size_t at = size_t(std::find(log.begin(), log.end(), entry) - log.begin());
  if (at == log.size()) return;
  const size_t from = at > 12 ? at - 12 : 0, to = std::min(log.size(), at + (after ? 16 : 4));
  std::fprintf(stderr, "soak: the modem's record, entries %zu to %zu:\n", from, to - 1);
  auto f = fired.begin();
  for (size_t i = from; i <= to; ++i) {
    for (; f != fired.end() && f->at <= i; ++f)
      if (f->at == i)
        std::fprintf(stderr, "    fault: %s (exchange %d)\n", f->knob.c_str(), f->exchange);
    if (i == to) break;
    std::string shown;
    for (char c : log[i])
      shown += c == 0x1A   ? std::string("<^Z>")
               : c == 0x1B ? std::string("<ESC>")
                           : std::string(1, c);
    std::fprintf(stderr, "  %6zu %s\n", i, shown.c_str());
  }
  // The driver's reads and writes up to the write that ended this entry.
  const std::string body = entry.substr(0, entry.size() - 1);
  size_t w = 0;
  for (size_t i = 0; i < wire_.ops.size(); ++i)
    if (wire_.ops[i].first == 'W' && body.size() >= wire_.ops[i].second.size() &&
        wire_.ops[i].second.size() > 20 &&
        body.compare(body.size() - wire_.ops[i].second.size(), std::string::npos,
                     wire_.ops[i].second) == 0)
      w = i;
  if (!w) return;
  std::fprintf(stderr, "soak: the driver's reads and writes around it:\n");
  const size_t first = after ? w : w > 120 ? w - 120 : 0, last = after ? w + 600 : w + 3;
  for (size_t i = first; i <= last && i < wire_.ops.size(); ++i)
    std::fprintf(stderr, "    %c %s\n", wire_.ops[i].first, Shown(wire_.ops[i].second).c_str());
}

// The worker removes a request from its queue once every part of it is done.
bool Soak::SendQueueEmpty() {
  auto* s = reinterpret_cast<smstag::DriverState*>(uintptr_t(ctx_.driver_state()));
  if (!s) return true;
  smstag::platform::LockGuard g(s->queue_guard);
  return s->send_queue.head == nullptr;
}

// The driver's last reads and writes, under --wire 1.
void Soak::TraceWireTail(const char* why) {
  if (!wire_.on) return;
  const std::vector<std::pair<char, std::string>> ops = wire_.Ops();
  std::fprintf(stderr, "soak: %s; the driver's reads and writes before it:\n", why);
  for (size_t i = ops.size() > 150 ? ops.size() - 150 : 0; i < ops.size(); ++i)
    std::fprintf(stderr, "    %c %s\n", ops[i].first, Shown(ops[i].second).c_str());
}

// One call of the driver sends the parts it sends of one request in order,
// recipient by recipient; a poll cycle follows every call. Between two
// listings, a PDU of the request before it with a part number no higher
// than its predecessor's is out of order. Retries and a request's first
// attempt need not follow the queue: they are separate calls.
int Soak::CountOutOfOrder() {
  int n = 0, request = -1, last = -1;
  for (const std::string& entry : modem_.CommandLog()) {
    if (entry.rfind("AT+CMGL", 0) == 0) {
      request = last = -1;
      continue;
    }
    SentPart part;
    if (entry.empty() || entry.back() != '\x1A' ||
        !ParseSubmit(entry.substr(0, entry.size() - 1), &part))
      continue;
    const int at = part.recipient * 8 + part.seq;
    if (part.id == request && at <= last && ++n <= 3)
      std::fprintf(stderr, "soak: request %d recipient %d part %d sent out of order\n", part.id,
                   part.recipient, part.seq);
    request = part.id;
    last = at;
  }
  return n;
}

// Every part of every queued request, in the order the driver sends them
// (the queue is first in, first out), is sent once, or given up on a fault
// the modem injected into that part's own exchanges. A part's exchanges are
// those after the last PDU of a part before it and before the first PDU of a
// part after it: an attempt that never got its PDU out names no part.
// A PDU refused for what the driver wrote fails the run; one refused on an
// injected error or cut by a short write in its exchange does not.
SendTally Soak::CountSends() {
  const std::vector<host::SentPdu> sent = modem_.Sent();
  std::map<int, std::vector<std::string>> knobs;  // exchange -> faults that hit it
  for (const host::FaultEvent& f : modem_.FaultsFired()) {
    // A modem left at the prompt excuses nothing: the driver brings it back.
    if (!f.exchange || f.knob == "stranded at prompt") continue;
    auto& k = knobs[f.exchange];
    if (std::find(k.begin(), k.end(), f.knob) == k.end()) k.push_back(f.knob);
  }
  auto hit = [&](int exchange, const char* knob) {
    auto it = knobs.find(exchange);
    return it != knobs.end() && std::count(it->second.begin(), it->second.end(), knob) > 0;
  };

  // Ordinal of each part in sending order.
  struct PartKey {
    int id, recipient, seq;
  };
  std::vector<PartKey> order;
  std::map<int, int> first_ordinal;  // request id -> ordinal of its first part
  for (auto& [id, text] : send_text_) {
    first_ordinal[id] = int(order.size());
    for (int r = 0; r < send_recipients_[id]; ++r)
      for (int q = 1; q <= SendParts(text.size()); ++q) order.push_back({id, r, q});
  }
  auto ordinal_of = [&](const SentPart& p) {
    auto it = first_ordinal.find(p.id);
    if (it == first_ordinal.end()) return -1;
    const int parts = SendParts(send_text_[p.id].size());
    if (p.recipient < 0 || p.recipient >= send_recipients_[p.id] || p.seq < 1 || p.seq > parts)
      return -1;
    return it->second + p.recipient * parts + p.seq - 1;
  };

  SendTally t;
  t.out_of_order = CountOutOfOrder();
  std::vector<int> accepted(order.size(), 0);
  // The first exchange with a PDU of the part: a retry comes after later
  // requests, its first attempt in the queue's order.
  std::vector<int> seen_in(order.size(), 0);
  std::vector<int> accepted_in(order.size(), 0);  // the first exchange that got it accepted
  for (const host::SentPdu& s : sent) {
    SentPart part;
    const int o = ParseSubmit(s.pdu, &part) ? ordinal_of(part) : -1;
    if (o >= 0 && !seen_in[size_t(o)]) seen_in[size_t(o)] = s.exchange;
    if (!s.accepted) {
      if (s.stranded) {
        ++t.refused_stranded;
      } else if (hit(s.exchange, "submission error")) {
        ++t.refused_injected;
      } else if (hit(s.exchange, "short write") && s.actual < s.announced) {
        ++t.refused_cut;
      } else if (++t.refused_by_driver <= 5) {
        std::fprintf(stderr, "soak: PDU refused, not on a fault: AT+CMGS=%d, %d octets%s: %s\n",
                     s.announced, s.actual, s.length_matched ? "" : " (length mismatch)",
                     s.pdu.c_str());
        if (t.refused_by_driver == 1) Trace(s.pdu + '\x1A');
      }
      continue;
    }
    const bool known = o >= 0;
    std::u32string want;
    if (known) {
      const std::u32string& full = send_text_[part.id];
      want = full.size() > kUcs2Single ? full.substr(size_t(part.seq - 1) * kUcs2Part, kUcs2Part)
                                       : full;
    }
    if (!known || part.text != want) {
      if (++t.corrupted <= 3)
        std::fprintf(stderr, "soak: accepted PDU not as queued (exchange %d): %s\n", s.exchange,
                     s.pdu.c_str());
      continue;
    }
    if (++accepted[size_t(o)] == 1) {
      accepted_in[size_t(o)] = s.exchange;
      continue;
    }
    // Sent again after the modem took it: excused only when its answer to
    // the first never reached the driver (switched off or hung meanwhile),
    // which then had no confirmation.
    const int first = accepted_in[size_t(o)];
    if (hit(first, "off") || hit(first, "mute")) {
      ++t.resent_after_lost_answer;
    } else if (++t.sent_twice <= 3) {
      std::fprintf(stderr, "soak: request %d recipient %d part %d confirmed, then sent again\n",
                   part.id, part.recipient, part.seq);
      // The first time, and what the line did after it: under --wire 1.
      if (t.sent_twice == 1) Trace(s.pdu + '\x1A', true);
    }
  }

  // The exchanges bounding each part: after the last PDU of an earlier part,
  // before the first PDU of a later one.
  const int n = int(order.size());
  std::vector<int> before(size_t(n) + 1, 0), after(size_t(n) + 1, INT32_MAX);
  for (int o = 0; o < n; ++o)
    before[size_t(o) + 1] = std::max(before[size_t(o)], seen_in[size_t(o)]);
  for (int o = n - 1; o >= 0; --o)
    after[size_t(o)] = seen_in[size_t(o)] ? std::min(after[size_t(o) + 1], seen_in[size_t(o)])
                                          : after[size_t(o) + 1];
  std::string excuses;
  int request = -1, missing = 0, unexcused = 0, for_good = 0;
  auto close_request = [&]() {
    if (request < 0) return;
    // A request refused for good is given up whatever else befell it.
    if (unexcused)
      ++t.lost;
    else if (for_good)
      ++t.refused_for_good;
    else if (missing)
      ++t.excused;
    else
      ++t.full;
    if (missing && !unexcused) std::printf("excused   request %d:%s\n", request, excuses.c_str());
    excuses.clear();
    missing = unexcused = for_good = 0;
  };
  for (int o = 0; o < n; ++o) {
    const PartKey& k = order[size_t(o)];
    if (k.id != request) {
      close_request();
      request = k.id;
    }
    if (accepted[size_t(o)]) {
      ++t.parts_sent;
      continue;
    }
    {
      std::lock_guard<std::mutex> g(judge_mu_);
      if (for_good_parts_.count({k.id, k.recipient, k.seq})) {
        ++for_good;
        continue;
      }
    }
    ++missing;
    std::string found;
    for (auto it = knobs.upper_bound(before[size_t(o)]);
         it != knobs.end() && it->first < after[size_t(o) + 1]; ++it) {
      for (const std::string& knob : it->second) {
        if (found.empty()) ++t.by_fault[knob];
        if (found.find(knob) == std::string::npos) found += (found.empty() ? "" : ", ") + knob;
      }
    }
    if (found.empty()) {
      if (++unexcused == 1 && t.lost < 5)
        std::fprintf(
            stderr,
            "soak: request %d recipient %d part %d not sent, no fault in exchanges %d to %d\n",
            k.id, k.recipient, k.seq, before[size_t(o)] + 1, after[size_t(o) + 1] - 1);
      // What the line did after the part before it: under --wire 1.
      if (unexcused == 1 && t.lost < 5)
        for (const host::SentPdu& p : sent)
          if (p.exchange == before[size_t(o)] && p.exchange > 0) {
            Trace(p.pdu + '\x1A', true);
            break;
          }
      continue;
    }
    excuses += " recipient " + std::to_string(k.recipient) + " part " + std::to_string(k.seq) +
               " (" + found + ");";
  }
  close_request();
  return t;
}

// A message the host got twice fails the run unless the modem's record shows
// the case the protocol cannot tell apart: the deletion the driver took as
// made never reached the modem, so the only AT+CMGD the modem saw for that
// index while the message was there is the one that removed it.
DuplicateTally Soak::CountDuplicates() {
  const std::vector<std::string> log = modem_.CommandLog();
  const std::vector<host::StoreEvent> stores = modem_.Stores();
  if (stores.size() != store_ids_.size()) {
    std::fprintf(stderr, "soak: %zu stores recorded by the modem, %zu by the feeder\n",
                 stores.size(), store_ids_.size());
    std::exit(2);
  }
  DuplicateTally t;
  for (auto& [id, times] : received_) {
    if (times < 2) continue;
    t.copies += times - 1;
    std::string seen;
    bool excusable = false;
    for (size_t k = 0; k < stores.size(); ++k) {
      if (store_ids_[k] != id) continue;
      size_t end = log.size();
      for (size_t j = k + 1; j < stores.size(); ++j)
        if (stores[j].index == stores[k].index) {
          end = stores[j].at;
          break;
        }
      const std::string del = "AT+CMGD=" + std::to_string(stores[k].index);
      int deletions = 0;
      for (size_t i = stores[k].at; i < end && i < log.size(); ++i) deletions += log[i] == del;
      excusable = excusable || deletions == 1;
      seen += " index " + std::to_string(stores[k].index) + ": " + std::to_string(deletions) +
              " AT+CMGD;";
    }
    if (excusable) t.excused += times - 1;
    std::printf(
        "duplicate message %d, %d copies,%s %s\n", id, times, seen.c_str(),
        excusable ? "excused: no deletion before the last reached the modem" : "not excused");
  }
  return t;
}

// Storage entries deleted whose message never reached the host: each
// deletion the modem made is matched with the store that last filled its
// index before it. A store at the deletion's own log position came after it:
// the command that deleted is logged before it is served, under the modem's
// lock, so the feeder can only fill the index once the deletion is done.
int Soak::CountDeletedUndelivered() {
  const std::vector<host::StoreEvent> stores = modem_.Stores();
  int n = 0;
  for (const host::DeleteEvent& d : modem_.Deletions()) {
    if (d.mem != "SM") continue;
    int id = -1;
    for (size_t k = 0; k < stores.size() && k < store_ids_.size(); ++k)
      if (stores[k].index == d.index && stores[k].at < d.at) id = store_ids_[k];
    if (id < 0 || received_.count(id)) continue;
    if (++n <= 5)
      std::fprintf(stderr, "soak: message %d deleted from index %d undelivered (modem log %zu)%s\n",
                   id, d.index, d.at,
                   dialects_ ? (", dialect: " + dialects_->At(d.at)).c_str() : "");
    if (n == 1) TraceDeletion(d);
    if (n > 1 && n <= 5) TraceListed(d);
  }
  return n;
}

// The first deletion of a message never delivered: the modem's record from
// the store that filled the index, and under --wire 1 the driver's reads and
// writes from the listing before the deletion to the deletion.
void Soak::TraceDeletion(const host::DeleteEvent& d) {
  const std::vector<std::string> log = modem_.CommandLog();
  if (d.at == 0 || d.at > log.size()) return;
  std::fprintf(stderr, "soak: the deleted entry's PDU: %s\n", d.pdu.c_str());
  size_t stored_at = 0;
  for (const host::StoreEvent& s : modem_.Stores())
    if (s.index == d.index && s.at < d.at) stored_at = s.at;
  const size_t from = stored_at > 2 ? stored_at - 2 : 0;
  std::fprintf(stderr, "soak: the modem's record, entries %zu to %zu (stored before %zu):\n", from,
               d.at, stored_at);
  for (size_t i = from; i < d.at + 2 && i < log.size(); ++i)
    std::fprintf(stderr, "  %6zu %s\n", i, Shown(log[i]).c_str());
  if (!wire_.on) return;
  const std::vector<std::pair<char, std::string>> ops = wire_.Ops();
  const size_t w = DeletionWrite(d, ops);
  if (w == ops.size()) return;
  size_t first = w;
  for (int listings = 0; first > 0 && listings < 2;)
    if (ops[--first].first == 'W' && ops[first].second.compare(0, 7, "AT+CMGL") == 0) ++listings;
  // Reads in a row are shown as one, "|" between them.
  std::fprintf(stderr, "soak: the driver's reads and writes, from two listings before it:\n");
  for (size_t i = first; i <= w + 2 && i < ops.size(); ++i) {
    std::string shown = Shown(ops[i].second);
    for (; ops[i].first == 'R' && i + 1 < ops.size() && ops[i + 1].first == 'R'; ++i)
      shown += "|" + Shown(ops[i + 1].second);
    std::fprintf(stderr, "    %c %s\n", ops[i].first, shown.c_str());
  }
}

// The deletion's write on the wire: as many writes of that command before it
// as the modem's record holds. ops.size() when there is none.
size_t Soak::DeletionWrite(const host::DeleteEvent& d,
                           const std::vector<std::pair<char, std::string>>& ops) {
  const std::vector<std::string> log = modem_.CommandLog();
  if (d.at == 0 || d.at > log.size()) return ops.size();
  const std::string cmd = log[d.at - 1];
  int nth = 0;
  for (size_t i = 0; i < d.at; ++i) nth += log[i] == cmd;
  for (size_t i = 0; i < ops.size(); ++i)
    if (ops[i].first == 'W' && ops[i].second.compare(0, cmd.size(), cmd) == 0 &&
        ops[i].second.size() <= cmd.size() + 2 && --nth == 0)
      return i;
  return ops.size();
}

// The lines of the last listing before the deletion from its entry's header
// on: two more of them.
void Soak::TraceListed(const host::DeleteEvent& d) {
  if (!wire_.on) return;
  const std::vector<std::pair<char, std::string>> ops = wire_.Ops();
  const size_t w = DeletionWrite(d, ops);
  if (w == ops.size()) return;
  size_t l = w;
  while (l > 0 && !(ops[l].first == 'W' && ops[l].second.compare(0, 7, "AT+CMGL") == 0)) --l;
  std::string text;
  for (size_t i = l + 1; i < w; ++i)
    if (ops[i].first == 'R') text += ops[i].second;
  const std::string header = "+CMGL: " + std::to_string(d.index) + ",";
  size_t at = text.find(header);
  std::fprintf(stderr, "soak: index %d in the listing before its deletion:\n", d.index);
  if (at == std::string::npos) return;
  // Back to the line before it, on to two line ends after it.
  size_t from = text.rfind('\n', at > 3 ? at - 3 : 0);
  from = from == std::string::npos ? 0 : from;
  size_t to = at;
  for (int ends = 0; to < text.size() && ends < 4; ++to)
    if (text[to] == '\n' || (text[to] == '\r' && (to + 1 >= text.size() || text[to + 1] != '\n')))
      ++ends;
  std::fprintf(stderr, "    %s\n", Shown(text.substr(from, to - from)).c_str());
}

// The parts the driver holds for messages not yet whole, at the end of a
// run that lost a message.
void Soak::ShowWaitingParts() {
  auto* s = reinterpret_cast<smstag::DriverState*>(uintptr_t(ctx_.driver_state()));
  if (!s) return;
  for (const smstag::MsgNode* n = s->part_list.head; n; n = n->next) {
    if (n->len != sizeof(smstag::WaitingPart)) continue;
    const auto* w = reinterpret_cast<const smstag::WaitingPart*>(n->data);
    std::fprintf(stderr, "soak: part waiting in the driver: sender %s ref %u part %u of %u\n",
                 w->pdu.sender, unsigned(w->pdu.part_ref), unsigned(w->pdu.part_seq),
                 unsigned(w->pdu.part_total));
  }
}

void Soak::HostStep() {
  switch (rng_() % 10) {
    case 0:
    case 1:
    case 2:
      if (next_send_ < opt_.sends && !sends_given_up_) QueueSend();
      break;
    case 3: {
      uint16_t word = 0xFFFF;
      if (Calls().Access(Tag("Signal"), &word)) ++signal_reads_;
      break;
    }
    case 4:
      if (rng_() % 8 == 0) {
        static const char* kRates[] = {"9600", "19200", "57600", "115200"};
        char rate[8] = {};
        std::strcpy(rate, kRates[rng_() % 4]);
        if (Calls().Access(Tag("SETIPR"), rate))
          ++baud_sets_;
        else
          ++baud_refused_;  // the worker held the modem
      }
      break;
    default:
      FetchAll();
      break;
  }
  CollectSent();
}

int Soak::Run() {
  const Memory mem_start = MemoryNow();
  const auto t0 = Clock::now();
  if (PLC_Init(&ctx_, 0) != 1) {
    std::fprintf(stderr, "soak: PLC_Init failed\n");
    return 2;
  }
  if (real_) {
    real_->Watch(reinterpret_cast<const void*>(uintptr_t(ctx_.driver_state())));
    real_->set_on_away(
        [this] { TraceWireTail("an answering modem judged away for a second cycle"); });
    real_->Start();
  }
  if (dialects_) dialects_->Start();
  auto judge = [this](const std::string& pdu) { return Judge(pdu); };
  if (opt_.refusals > 0) modem_.SetSubmissionJudge(judge);
  std::thread feeder(&Soak::Feed, this);
  std::thread faults(&Soak::Faults, this);

  Clock::time_point drain_end{};
  for (;;) {
    HostStep();
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng_() % 1500));
    // A driver that refuses every request for the whole drain time would
    // keep the run going for ever: the host stops asking.
    if (!sends_given_up_ && next_send_ < opt_.sends &&
        Clock::now() - last_queued_ > std::chrono::seconds(opt_.drain_seconds)) {
      std::fprintf(stderr, "soak: every request refused for %d s, %d of %d queued\n",
                   opt_.drain_seconds, next_send_, opt_.sends);
      sends_given_up_ = true;
    }
    const bool sends_done = next_send_ >= opt_.sends || sends_given_up_;
    if (feeding_done_ && sends_done) {
      if (drain_end == Clock::time_point{})
        drain_end = Clock::now() + std::chrono::seconds(opt_.drain_seconds);
      if (int(received_.size()) >= stored_.load()) break;
      if (Clock::now() > drain_end) break;
    }
  }
  // Let the last requests leave the queue before the faults stop and the close.
  stop_ = true;
  faults.join();
  feeder.join();
  if (real_) real_->Stop();
  // The dialect in force stays for the settle, and so does a modem left at
  // the prompt: the driver must bring it back itself.
  if (dialects_) dialects_->Stop();
  if (!dialects_ || opt_.faults) {
    const host::Dialect keep = modem_.dialect();
    wire_.Mark("the settle: faults cleared, the modem switched on");
    modem_.ClearFaults();
    modem_.PowerOn();
    if (dialects_) modem_.SetDialect(keep);
    // The network goes on refusing: the retries still under way meet it.
    if (opt_.refusals > 0) modem_.SetSubmissionJudge(judge);
  }
  const auto settle = Clock::now() + 30s;
  while (Clock::now() < settle) {
    FetchAll();
    CollectSent();
    // Through the port of real timing the last request's parts take seconds
    // each: the close would cut it short once its first part was seen.
    const bool sends_settled =
        (next_send_ == 0 || send_seen_.count(next_send_ - 1)) && SendQueueEmpty();
    // A deletion left unanswered waits for a later listing: the last entries
    // may take a few cycles more to leave.
    if (sends_settled && int(received_.size()) >= stored_.load() && modem_.Stored().empty()) break;
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000 / g_divisor.load() + 50));
  CollectSent();

  const size_t left_in_modem = modem_.Stored().size();
  std::vector<uint16_t> figures(10, 0xFFFF);
  Calls().Access(Tag("STATUS"), figures.data());
  if (int(received_.size()) < stored_.load()) ShowWaitingParts();
  const auto c0 = Clock::now();
  const uint32_t closed = Calls().Close();
  const double close_ms = std::chrono::duration<double, std::milli>(Clock::now() - c0).count();
  const double run_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const Memory mem_end = MemoryNow();

  // Received messages.
  int lost = 0, duplicated = 0;
  for (auto& [id, e] : planned_) {
    auto it = received_.find(id);
    if (it == received_.end()) {
      ++lost;
      if (lost <= 5) std::fprintf(stderr, "soak: message %d lost (%d parts)\n", id, e.parts);
    } else if (it->second > 1) {
      duplicated += it->second - 1;
    }
  }
  const SendTally st = CountSends();
  const DuplicateTally dt = CountDuplicates();
  const int deleted_undelivered = CountDeletedUndelivered();

  const host::ModemCounters c = modem_.Counters();
  std::printf("soak: seed %u, sleeps / %d, %.1f s\n", opt_.seed, g_divisor.load(), run_s);
  std::printf(
      "received  stored in modem %d (%d PDUs)%s, received by host %zu, lost %d, "
      "duplicated %d (excused %d), corrupted %d (unidentified %d), entries left in the modem %zu\n",
      stored_.load(), stored_pdus_.load(), feed_stalled_ ? " before the modem stayed full" : "",
      received_.size(), lost, duplicated, dt.excused, corrupted_, unidentified_, left_in_modem);
  std::printf(
      "sends     queued %d, sent in full %d, given up on a fault in their own exchanges %d, "
      "lost %d, refused %d (modem away) + %d (malformed)\n",
      queued_, st.full, st.excused, st.lost, refused_, refused_malformed_);
  std::printf(
      "parts     sent %d, sent twice %d, out of order %d, accepted but not as queued %d; "
      "refused: on an injected error %d, cut by a short write %d, for the driver's PDU %d, "
      "text taken at a prompt nobody asked for %d\n",
      st.parts_sent, st.sent_twice, st.out_of_order, st.corrupted, st.refused_injected,
      st.refused_cut, st.refused_by_driver, st.refused_stranded);
  std::printf("storage   deleted undelivered %d\n", deleted_undelivered);
  std::printf(
      "STATUS    waiting %u, sent %u, given up %u, latest refusal %u, retries %u; parts accepted "
      "again after their answer was lost %d\n",
      figures[2], figures[3], figures[4], figures[5], figures[9], st.resent_after_lost_answer);
  // With the mix, each request the network refused a part of for good is
  // given up, and only those when nothing else failed: the rest end sent.
  bool refusals_ok = true;
  if (opt_.refusals > 0) {
    const int for_good = int(for_good_requests_.size());
    const bool exact = opt_.faults == 0;
    refusals_ok = resent_for_good_ == 0 && figures[2] == 0 && st.refused_for_good == for_good &&
                  figures[3] + figures[4] == queued_ &&
                  (exact ? figures[4] == for_good && figures[3] == st.full
                         : figures[4] >= for_good && figures[4] <= for_good + st.excused);
    int thrice = 0;  // their fourth attempt came 370 s of the driver's clock after the first
    for (const auto& [part, n] : refused_passing_) thrice += n == 3 ? 1 : 0;
    std::printf(
        "refusals  share %.2f: passing %d (parts refused for now three times %d), for good %d "
        "(%d requests, %d given up by the soak's count, %d by STATUS%s), parts refused for good "
        "sent again %d\n",
        opt_.refusals, passing_refusals_, thrice, lasting_refusals_, for_good, st.refused_for_good,
        figures[4], exact ? "" : ", faults may add their own", resent_for_good_);
    if (resent_for_good_ > 0) {
      std::fprintf(stderr, "soak: a part refused for good was sent again: %s\n",
                   first_resent_for_good_.c_str());
      Trace(first_resent_for_good_ + '\x1A', true);
    }
  }
  for (auto& [f, n] : st.by_fault)
    std::printf("          parts given up on %s: %d\n", f.c_str(), n);
  std::printf("host      lists %d, signal reads %d, baud set %d (refused while busy %d)\n", lists_,
              signal_reads_, baud_sets_, baud_refused_);
  std::printf(
      "modem     commands %llu, errors injected %llu, short writes %llu, noise %llu, "
      "unsolicited %llu, bytes swallowed while off %llu, empty reads %llu\n",
      (unsigned long long)c.commands, (unsigned long long)c.errors_injected,
      (unsigned long long)c.short_writes, (unsigned long long)c.noise_insertions,
      (unsigned long long)c.unsolicited_lines, (unsigned long long)c.bytes_swallowed,
      (unsigned long long)c.empty_reads);
  std::printf("close     PLC_Close %u in %.1f ms (sleeps scaled / %d)\n", closed, close_ms,
              g_divisor.load());
  std::printf("memory    start RSS %ld KiB heap %zu B, end RSS %ld KiB heap %zu B\n",
              mem_start.rss_kb, mem_start.heap_in_use, mem_end.rss_kb, mem_end.heap_in_use);
  if (real_) real_->Print();
  if (dialects_) dialects_->Print();
  // Half the requests in full at least: a driver that sends nothing would
  // otherwise pass on a busy enough fault thread.
  const bool sends_ok = st.lost == 0 && st.sent_twice == 0 && st.out_of_order == 0 &&
                        st.corrupted == 0 && st.refused_by_driver == 0 &&
                        2 * (st.full + st.refused_for_good) >= queued_ && refusals_ok;
  bool ok = !sends_given_up_ && lost == 0 && corrupted_ == 0 && duplicated == dt.excused &&
            left_in_modem == 0 && !feed_stalled_ && sends_ok && closed == 1 &&
            !(real_ && real_->Failed()) && deleted_undelivered == 0;
  if (dialects_) {
    // Every dialect is one the driver must read: nothing excuses a loss.
    std::printf(
        "dialects  received %zu of %d messages, sent %d parts (%d of %d requests in full, %d of "
        "%d queued), lost %d (%d messages, %d requests), deleted undelivered %d, confirmed parts "
        "sent twice %d\n",
        received_.size(), stored_.load(), st.parts_sent, st.full, queued_, queued_, opt_.sends,
        lost + st.lost, lost, st.lost, deleted_undelivered, st.sent_twice);
    ok = !sends_given_up_ && lost == 0 && st.lost == 0 && deleted_undelivered == 0 &&
         st.sent_twice == 0 && corrupted_ == 0 && duplicated == dt.excused && closed == 1 &&
         refusals_ok;
  }
  std::printf("soak: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int close_trials = 0;
  std::string profile = "plain", faults;
  int read_wait = -1;
  CLI::App app{
      "The driver through the host boundary against a faulty virtual modem for a long while; "
      "exit status 0 when nothing was lost, 1 when something was, 2 when the rig failed."};
  app.add_option("--profile", profile,
                 "plain: the virtual modem with its fault knobs; real: behind a port of real "
                 "timing with its knobs in turn; dialects: behind the port of real timing, in "
                 "the line framings, final results and unsolicited lines of modems in the "
                 "field, mixed and changing, now and then left at the prompt (no fault knobs "
                 "unless --faults)")
      ->check(CLI::IsMember({"plain", "real", "dialects"}));
  app.add_option("--dialect", o.dialect,
                 "dialects: one held for the whole run instead of a changing mix")
      ->check(CLI::IsMember(soak::DialectProfile::DialectNames()));
  app.add_option("--read-wait", read_wait,
                 "the host port's read wait in ms: of the model (scaled with the driver's "
                 "sleeps) for real and dialects, real ms for plain (as --port-wait)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--messages", o.messages, "messages stored in the modem")->capture_default_str();
  app.add_option("--sends", o.sends, "requests queued")->capture_default_str();
  app.add_option("--divisor", o.divisor, "the driver's sleeps (and the model's times) divided by")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  app.add_option("--seed", o.seed)->capture_default_str();
  app.add_option("--refusals", o.refusals,
                 "share of submitted PDUs the network refuses with \"+CMS ERROR: n\", three in "
                 "four for a passing cause (retried), one in four for good")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--drain", o.drain_seconds, "seconds to wait for the last messages")
      ->capture_default_str();
  app.add_option("--faults", faults,
                 "mask of the modem's fault knobs (all for plain and real, none for dialects)");
  app.add_option("--port-wait", g_port_wait_ms, "plain: the port's read wait in real ms")
      ->capture_default_str();
  app.add_option("--wire", o.wire, "1: keep every read and write, shown on a failure");
  app.add_option("--baud", o.real.baud, "real and dialects: the line rate")->capture_default_str();
  app.add_option("--knob", o.real.knob,
                 "real: one knob held on (echo, cut, empty, noise, silent, silent-delete, "
                 "network, unsolicited, none)");
  app.add_option("--close-noise", close_trials,
                 "instead of a soak: that many closes on a line of endless noise, real time");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  o.real_profile = profile == "real";
  o.dialects = profile == "dialects";
  if (!faults.empty())
    o.faults = uint32_t(std::strtoul(faults.c_str(), nullptr, 0));
  else if (o.dialects)
    o.faults = 0;
  if (read_wait >= 0) {
    o.real.read_wait_ms = read_wait;
    if (!o.real_profile && !o.dialects) g_port_wait_ms = read_wait;
  }
  g_divisor = close_trials > 0 ? 1 : o.divisor;
  // The driver's clock runs with its sleeps: a sleep of ms takes ms / divisor
  // and the clock still moves on by ms, so that waits of minutes (a retry's)
  // pass in a run as its sleeps do. Time spent outside sleeps runs as it is.
  smstag::platform::SetSleepHook([](uint32_t ms) {
    const uint32_t real_us = ms * 1000 / uint32_t(g_divisor.load());
    std::this_thread::sleep_for(std::chrono::microseconds(real_us));
    g_skipped_ms += ms - real_us / 1000;
  });
  smstag::platform::SetClockHook([] {
    const auto real = std::chrono::steady_clock::now().time_since_epoch();
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(real).count()) +
           g_skipped_ms.load();
  });
  if (close_trials > 0) return soak::MeasureCloseUnderNoise(o.real.baud, close_trials, o.seed);
  Soak soak(o);
  return soak.Run();
}
