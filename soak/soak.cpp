// The driver through the host boundary against a virtual modem with every
// fault knob on, for a long while: a feeder thread stores messages in the
// modem, a fault thread turns the knobs, and the host's thread queues sends,
// lists, fetches, reads the signal and sets the baud rate at random. Every
// message and every sent part carries its own id, so that what arrives can be
// checked byte for byte. Exit status 1 when a message was lost or corrupted.
#include <malloc.h>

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
#include <vector>

#include "deliver_compose.h"
#include "host_records.h"
#include "modem_port.h"
#include "platform/platform.h"
#include "real_profile.h"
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
  bool real_profile = false;  // the port of real timing, its knobs in turn
  soak::RealOptions real;
};

enum FaultBit : uint32_t {
  kChunks = 1, kNoise = 2, kUnsolicited = 4, kDeleteErrors = 8, kSilence = 16,
  kSubmitErrors = 32, kShortWrites = 64, kPowerOff = 128, kListErrors = 256,
};

std::atomic<int> g_divisor{100};
// The host port's read wait. The virtual modem answers as soon as a command is
// written, so a wait only matters while it is silent or off.
int g_port_wait_ms = 0;

// ---- Texts. Every received message is "<coding><id>:" and a body drawn from the id.

const char32_t kGsmChars[] = U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,!?"
                             U"@\u00A3$\u00A5\u00E8\u00E9\u00F9\u00EC\u00F2\u00C7\u00D8\u00F8\u00C5"
                             U"\u00E5\u0394_\u03A6\u0393\u039B\u03A9\u00C6\u00E6\u00DF\u00C9"
                             U"\u20AC[]{}^~\\|";  // the last nine are escaped (TS 23.038 6.2.1.1)
const char32_t kWideChars[] = U"\u4F60\u597D\u4E16\u754C\u0416\u0436\u03A9\u00E9abc XYZ019"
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
                p.fields.scts.month, p.fields.scts.day, p.fields.scts.hour,
                p.fields.scts.minute, p.fields.scts.second);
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

struct FaultLog {
  std::mutex mu;
  std::vector<std::pair<Clock::time_point, const char*>> events;  // faults that can cut a send
  void Note(const char* what) {
    std::lock_guard<std::mutex> g(mu);
    events.emplace_back(Clock::now(), what);
  }
  // The first fault in [from, to], or null.
  const char* In(Clock::time_point from, Clock::time_point to) {
    std::lock_guard<std::mutex> g(mu);
    for (auto& e : events)
      if (e.first >= from && e.first <= to) return e.second;
    return nullptr;
  }
};

class Soak {
 public:
  explicit Soak(const Options& o)
      : opt_(o), modem_(30, o.seed), port_(&modem_, std::chrono::milliseconds(g_port_wait_ms)), rng_(o.seed) {
    host::BindPort(&host_port_, &port_, &ctx_);
    if (o.real_profile) {
      real_ = std::make_unique<soak::RealProfile>(&modem_, o.real, o.divisor, o.seed,
                                                  [this](const char* f) { faults_.Note(f); });
      host::BindPort(&host_port_, real_->port(), &ctx_);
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

  Options opt_;
  host::VirtualModem modem_;
  host::ModemPort port_;
  host::HostPort host_port_;
  host::HostContext ctx_;
  std::mt19937 rng_;
  std::atomic<bool> feeding_done_{false}, stop_{false};
  FaultLog faults_;
  std::unique_ptr<soak::RealProfile> real_;

  std::mutex plan_mu_;
  std::map<int, Expected> planned_;  // id -> what the host must get
  std::atomic<int> stored_{0}, stored_pdus_{0};

  // Host thread only.
  std::map<int, int> received_;  // id -> times
  int corrupted_ = 0, unidentified_ = 0;
  int next_send_ = 0, queued_ = 0, refused_ = 0, refused_malformed_ = 0;
  int signal_reads_ = 0, baud_sets_ = 0, baud_refused_ = 0, lists_ = 0;
  std::map<int, std::u32string> send_text_;
  std::map<int, int> send_recipients_;
  std::map<int, Clock::time_point> send_queued_at_, send_first_seen_;
  std::map<int, std::set<std::pair<int, int>>> send_accepted_;
  std::set<int> send_rejected_;  // a PDU of it answered with an error
  int sent_corrupted_ = 0;
  size_t sent_seen_ = 0;
};

void Soak::Feed() {
  uint16_t ref = 0;
  int id = 0;
  std::mt19937 rng(opt_.seed + 11);
  while (!stop_ && id < opt_.messages) {
    Planned p = Plan(id, ref);
    const int room = 30 - int(modem_.Stored().size());
    if (room < p.parts) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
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
  if (on & kUnsolicited)
    modem_.SetUnsolicited({"+CMTI: \"SM\",3", "RING", "+CREG: 1"}, 0.02, 0.02);
  if (on & kDeleteErrors) modem_.FailCommand("AT+CMGD", 0, "ERROR", 0.1);
  while (!stop_) {
    const int d = g_divisor.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000 / d + rng() % (4000 / d)));
    if (stop_) break;
    const uint32_t kind = rng() % 5;
    static const uint32_t kBits[] = {kSilence, kSubmitErrors, kShortWrites, kPowerOff, kListErrors};
    if (!(on & kBits[kind])) continue;
    switch (kind) {
      case 0:
        faults_.Note("silence");
        modem_.SilenceReads(1 + int(rng() % 20));
        break;
      case 1:
        faults_.Note("submission error");
        modem_.FailSubmissions(1);
        break;
      case 2:
        faults_.Note("short write");
        modem_.ShortWrites(1, int32_t(1 + rng() % 20));
        break;
      case 3: {
        faults_.Note("modem off");
        modem_.PowerOff();
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + 5000 / d / 4));
        modem_.PowerOn(rng() % 2 ? "RDY" : "");
        faults_.Note("modem off");
        break;
      }
      default:
        faults_.Note("command error");
        modem_.FailCommand("AT+CMGL", 1, "ERROR");
        break;
    }
  }
}

void Soak::CheckFetched(const std::vector<uint8_t>& buf) {
  // The text begins after the second "#" and its pad byte: "<c><id>:" in
  // UCS-2, or in octets for an 8-bit message.
  const uint8_t* hash1 = static_cast<const uint8_t*>(std::memchr(buf.data(), '#', buf.size()));
  const uint8_t* hash2 =
      hash1 ? static_cast<const uint8_t*>(std::memchr(hash1 + 1, '#', buf.size() - size_t(hash1 + 1 - buf.data())))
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
      for (size_t i = 0; i < e.bytes.size() + 4 && i < buf.size(); ++i) std::fprintf(stderr, "%02X", buf[i]);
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
  send_queued_at_[id] = Clock::now();
  ++queued_;
  ++next_send_;
}

void Soak::CollectSent() {
  const std::vector<host::SentPdu> sent = modem_.Sent();
  for (; sent_seen_ < sent.size(); ++sent_seen_) {
    const host::SentPdu& s = sent[sent_seen_];
    SentPart part;
    if (!ParseSubmit(s.pdu, &part) || !send_text_.count(part.id)) {
      if (s.accepted && ++sent_corrupted_ <= 3)
        std::fprintf(stderr, "soak: unrecognised PDU accepted: %s\n", s.pdu.c_str());
      continue;
    }
    if (!send_first_seen_.count(part.id)) send_first_seen_[part.id] = Clock::now();
    if (!s.accepted) {
      send_rejected_.insert(part.id);
      continue;
    }
    const std::u32string& full = send_text_[part.id];
    const bool multi = full.size() > kUcs2Single;
    const std::u32string want =
        multi ? full.substr(size_t(part.seq - 1) * kUcs2Part, kUcs2Part) : full;
    if (part.text != want) {
      if (++sent_corrupted_ <= 3)
        std::fprintf(stderr, "soak: request %d part %d recipient %d: %zu chars sent, %zu expected: %s\n",
                     part.id, part.seq, part.recipient, part.text.size(), want.size(), s.pdu.c_str());
      continue;
    }
    send_accepted_[part.id].insert({part.recipient, part.seq});
  }
}

void Soak::HostStep() {
  switch (rng_() % 10) {
    case 0:
    case 1:
    case 2:
      if (next_send_ < opt_.sends) QueueSend();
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
    real_->Start();
  }
  std::thread feeder(&Soak::Feed, this);
  std::thread faults(&Soak::Faults, this);

  Clock::time_point drain_end{};
  for (;;) {
    HostStep();
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng_() % 1500));
    const bool sends_done = next_send_ >= opt_.sends;
    if (feeding_done_ && sends_done) {
      if (drain_end == Clock::time_point{}) drain_end = Clock::now() + std::chrono::seconds(opt_.drain_seconds);
      if (int(received_.size()) >= opt_.messages) break;
      if (Clock::now() > drain_end) break;
    }
  }
  // Let the last requests leave the queue before the faults stop and the close.
  stop_ = true;
  faults.join();
  feeder.join();
  if (real_) real_->Stop();
  modem_.ClearFaults();
  modem_.PowerOn();
  const auto settle = Clock::now() + 30s;
  while (Clock::now() < settle) {
    FetchAll();
    CollectSent();
    bool sends_settled = !send_first_seen_.count(next_send_ - 1) ? false : true;
    if (next_send_ == 0) sends_settled = true;
    if (sends_settled && int(received_.size()) >= opt_.messages) break;
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000 / g_divisor.load() + 50));
  CollectSent();

  const size_t left_in_modem = modem_.Stored().size();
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
  // Sends: in full, or given up on a fault in its window (from its queueing
  // to the first part of the request after it), or lost.
  int full = 0, explained = 0, send_lost = 0;
  std::map<std::string, int> by_fault;
  for (auto& [id, text] : send_text_) {
    const int want = send_recipients_[id] * SendParts(text.size());
    if (int(send_accepted_[id].size()) == want) {
      ++full;
      continue;
    }
    if (send_rejected_.count(id)) {
      ++explained;
      ++by_fault["submission error"];
      continue;
    }
    auto next = send_first_seen_.upper_bound(id);
    const Clock::time_point to = next != send_first_seen_.end() ? next->second + 50ms : Clock::now();
    if (const char* f = faults_.In(send_queued_at_[id], to)) {
      ++explained;
      ++by_fault[f];
      continue;
    }
    ++send_lost;
    if (send_lost <= 5)
      std::fprintf(stderr, "soak: request %d: %zu of %d parts sent, no fault in its window\n",
                   id, send_accepted_[id].size(), want);
  }

  const host::ModemCounters c = modem_.Counters();
  std::printf("soak: seed %u, sleeps / %d, %.1f s\n", opt_.seed, g_divisor.load(), run_s);
  std::printf("received  stored in modem %d (%d PDUs), received by host %zu, lost %d, "
              "duplicated %d, corrupted %d (unidentified %d), entries left in the modem %zu\n",
              stored_.load(), stored_pdus_.load(), received_.size(), lost, duplicated, corrupted_,
              unidentified_, left_in_modem);
  std::printf("sends     queued %d, sent in full %d, given up on a fault %d, lost %d, "
              "refused %d (modem away) + %d (malformed), sent parts corrupted %d\n",
              queued_, full, explained, send_lost, refused_, refused_malformed_, sent_corrupted_);
  for (auto& [f, n] : by_fault) std::printf("          given up on %s: %d\n", f.c_str(), n);
  std::printf("host      lists %d, signal reads %d, baud set %d (refused while busy %d)\n", lists_,
              signal_reads_, baud_sets_, baud_refused_);
  std::printf("modem     commands %llu, errors injected %llu, short writes %llu, noise %llu, "
              "unsolicited %llu, bytes swallowed while off %llu, empty reads %llu\n",
              (unsigned long long)c.commands, (unsigned long long)c.errors_injected,
              (unsigned long long)c.short_writes, (unsigned long long)c.noise_insertions,
              (unsigned long long)c.unsolicited_lines, (unsigned long long)c.bytes_swallowed,
              (unsigned long long)c.empty_reads);
  std::printf("close     PLC_Close %u in %.1f ms (sleeps scaled / %d)\n", closed, close_ms,
              g_divisor.load());
  std::printf("memory    start RSS %ld KiB heap %zu B, end RSS %ld KiB heap %zu B\n",
              mem_start.rss_kb, mem_start.heap_in_use, mem_end.rss_kb, mem_end.heap_in_use);
  if (duplicated)
    std::printf("duplicates: not attributed by this run; rerun with --faults to find the knob\n");
  if (real_) real_->Print();
  const bool ok = lost == 0 && corrupted_ == 0 && send_lost == 0 && sent_corrupted_ == 0 &&
                  closed == 1 && !(real_ && real_->Failed());
  std::printf("soak: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int close_trials = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (k == "--profile") o.real_profile = std::string(argv[i + 1]) == "real";
    else if (k == "--baud") o.real.baud = v;
    else if (k == "--knob") o.real.knob = argv[i + 1];
    else if (k == "--close-noise") close_trials = v;
    else if (k == "--messages") o.messages = v;
    else if (k == "--sends") o.sends = v;
    else if (k == "--divisor") o.divisor = v > 0 ? v : 1;
    else if (k == "--seed") o.seed = uint32_t(v);
    else if (k == "--drain") o.drain_seconds = v;
    else if (k == "--port-wait") g_port_wait_ms = v;
    else if (k == "--faults") o.faults = uint32_t(std::strtoul(argv[i + 1], nullptr, 0));
    else {
      std::fprintf(stderr, "usage: soak [--messages n] [--sends n] [--divisor d] [--seed s] [--drain s] [--faults mask] [--port-wait ms] [--profile real] [--baud b] [--knob k] [--close-noise trials]\n");
      return 2;
    }
  }
  g_divisor = close_trials > 0 ? 1 : o.divisor;
  smstag::platform::SetSleepHook(
      [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / g_divisor.load())); });
  if (close_trials > 0) return soak::MeasureCloseUnderNoise(o.real.baud, close_trials, o.seed);
  Soak soak(o);
  return soak.Run();
}
