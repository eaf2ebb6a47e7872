/*
 * Drives a simulated modem through a soak run under realistic timing and changing reply formats,
 * and measures how long closing the driver takes under noise. RealProfile owns a timing port and
 * either holds one named knob from construction or lets its thread turn the knobs at random; the
 * port's cycle hook meanwhile checks the driver's verdict on the modem against what the modem was
 * really doing. DialectProfile does the same for reply formats, and records the command log
 * position of each change so that a later failure can be matched to the dialect in force. Both
 * need Start to begin changing things and Stop to join their thread, and their destructors call
 * Stop too. MeasureCloseUnderNoise stands apart: it builds a fresh modem, port and driver context
 * for each trial and runs in real time.
 */
#include "real_profile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "state/driver_state.h"

// Declared by hand with C linkage, so the linker cannot notice a signature that differs from the
// definition; change both together.
extern "C" uint32_t HOST_STDCALL PLC_Init(void* ctx, uint32_t spare);

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

// Common starting point for both profiles. A negative read_wait_ms in the options keeps the value
// that came with the baud rate, while 0 counts as a real setting and replaces it.
host::TimingProfile Base(const RealOptions& o, int divisor) {
  host::TimingProfile p = host::RealProfile(o.baud, divisor);
  p.echo_own_read = true;  // matters after each power-up: echo is on until "ATE0"
  if (o.read_wait_ms >= 0) p.read_wait_ms = o.read_wait_ms;
  return p;
}

// One knob held on: the profile it gives.
host::TimingProfile WithKnob(host::TimingProfile p, const std::string& knob) {
  // An empty or unknown knob matches no branch and gives the profile back unchanged, which is what
  // the all-in-turn mode starts from.
  if (knob == "cut") {
    p.cut_lo = 1;
    p.cut_hi = 3;
  } else if (knob == "empty") {
    p.empty_after_command = 2;
  } else if (knob == "noise") {
    p.endless_noise = true;
  } else if (knob == "silent") {
    p.silent_to = {"AT+CSQ"};
  } else if (knob == "silent-delete") {  // storage never empties: the soak stalls
    p.silent_to = {"AT+CMGD"};
  } else if (knob == "network") {
    p.network_lo_ms = 1000;
    p.network_hi_ms = 10000;
  } else if (knob == "unsolicited") {
    p.unsolicited_inside = 0.05;
  }
  return p;
}

}  // namespace

// A held knob is in force as soon as the port exists, without Start. The cycle hook captures this,
// so the object must stay at one address while the port can call it.
RealProfile::RealProfile(host::VirtualModem* modem, const RealOptions& o, int divisor,
                         uint32_t seed, std::function<void(const char*)> note)
    : modem_(modem),
      opt_(o),
      divisor_(divisor),
      seed_(seed),
      note_(std::move(note)),
      port_(modem, WithKnob(Base(o, divisor), o.knob), seed) {
  port_.set_on_cycle([this] { OnCycle(); });
}

RealProfile::~RealProfile() { Stop(); }

// Only the pointer is kept, so the state must outlive the cycles that read it. Null turns the
// check in OnCycle off.
void RealProfile::Watch(const void* driver_state) { state_ = driver_state; }

void RealProfile::OnCycle() {
  const auto* s = static_cast<const smstag::DriverState*>(state_.load());
  // Returning here leaves faults_seen_ as it was, so the first watched cycle still takes earlier
  // faults into account.
  if (!s) return;
  const host::TimingProfile p = port_.profile();
  // A fault that kept the modem's answers from the driver at any moment since
  // the last cycle began (power off, silence, a burst of noise, a command the
  // modem did not take whole) may have met that cycle's "AT": a burst that
  // begins and ends between two cycles is not seen at either start.
  const std::vector<host::FaultEvent> fired = modem_->FaultsFired();
  bool kept = false;
  // faults_seen_ is an index into the growing fault list: with 5 seen and 7 fired, only entries 5
  // and 6 are looked at. The names are compared exactly, so a knob renamed in the modem would no
  // longer excuse a cycle.
  for (size_t i = faults_seen_; i < fired.size(); ++i) {
    const std::string& k = fired[i].knob;
    kept = kept || k == "off" || k == "silence" || k == "endless noise" || k == "short write";
  }
  faults_seen_ = fired.size();
  // Only silence to the bare "AT" counts as not answering. Silence to "AT+CSQ" or "AT+CMGD" leaves
  // this true.
  const bool answers = modem_->powered() && !p.endless_noise &&
                       std::none_of(p.silent_to.begin(), p.silent_to.end(),
                                    [](const std::string& c) { return c == "AT"; });
  // The last cycle's initialisation decided modem_ok; it counts only when
  // the modem answered then and now, and nothing kept its answers between.
  if (s->modem_ok == 0 && answers && answered_last_ && !kept) {
    // The record never falls, so on_away_ is called at most once, when a run first reaches two
    // cycles. Run 1: before 0, away_ 1, no call. Run 2: before 1, away_ 2, call. Run 3: before 2,
    // no call.
    const int before = longest_away_.load();
    longest_away_ = std::max(before, ++away_);
    if (before <= 1 && away_ > 1 && on_away_) on_away_();
  } else {
    away_ = 0;
  }
  answered_last_ = answers;
}

// With a held knob no thread is started, and the profile stays as the constructor set it.
void RealProfile::Start() {
  if (opt_.knob.empty()) knobs_ = std::thread(&RealProfile::Turn, this);
}

// The join comes first because Turn writes its own copy of the profile back after each change and
// would undo the reset below. Noise and silence are then lifted so that the modem can answer
// again; the other knobs keep their last setting. A second call does no harm, since the thread is
// no longer joinable.
void RealProfile::Stop() {
  stop_ = true;
  if (knobs_.joinable()) knobs_.join();
  host::TimingProfile p = port_.profile();
  p.endless_noise = false;
  p.silent_to.clear();
  port_.set_profile(p);
}

// Every knob in turn: each few seconds (of the model) one is set anew.
// Noise without end comes in short bursts, noted as a fault: a send it
// meets is given up, as on a real line.
void RealProfile::Turn() {
  std::mt19937 rng(seed_ + 41);
  // This copy lives across the whole loop, so the knobs add up: one turn changes one of them and
  // the rest stay as earlier turns left them.
  host::TimingProfile p = Base(opt_, divisor_);
  p.unsolicited_inside = 0.01;
  port_.set_profile(p);
  while (!stop_) {
    // With divisor_ 10 the pause is 201 to 600 ms. It is slept in one piece, so Stop may have to
    // wait for the rest of it.
    std::this_thread::sleep_for(std::chrono::milliseconds((2000 + rng() % 4000) / divisor_ + 1));
    if (stop_) break;
    switch (rng() % 6) {
      case 0:
        p.cut_lo = 1;
        p.cut_hi = rng() % 2 ? 3 : 0;
        break;
      case 1:
        p.empty_after_command = int(rng() % 3);
        break;
      case 2:
        p.network_hi_ms = rng() % 2 ? 10000 : 5000;
        break;
      case 3:
        p.silent_to.clear();
        // Half of these turns leave no command silent; the other half silence one of the two.
        if (rng() % 2) p.silent_to = {rng() % 2 ? "AT+CMGD" : "AT+CSQ"};
        break;
      case 4:
        p.unsolicited_inside = rng() % 2 ? 0.05 : 0.01;
        break;
      default: {
        if (note_) note_("endless noise");
        // The noise goes into a copy, so setting p again after the switch ends the burst and
        // brings back the knobs as they were. note_ is called on this thread, once at each end of
        // the burst.
        host::TimingProfile noisy = p;
        noisy.endless_noise = true;
        port_.set_profile(noisy);
        std::this_thread::sleep_for(std::chrono::milliseconds((500 + rng() % 1500) / divisor_ + 1));
        if (note_) note_("endless noise");
        break;
      }
    }
    port_.set_profile(p);
  }
}

void RealProfile::Print() const {
  const host::TimingStats s = port_.stats();
  std::printf(
      "real      %d baud, knob %s: cycles %llu, longest cycle %llu reads, longest part "
      "%llu reads, reads %llu (empty %llu), network delays %llu, writes held while busy "
      "%llu, unsolicited inside replies %llu, longest run of cycles judged away while "
      "answering %d\n",
      opt_.baud, opt_.knob.empty() ? "all in turn" : opt_.knob.c_str(),
      (unsigned long long)s.cycles, (unsigned long long)s.longest_cycle_reads,
      (unsigned long long)s.longest_part_reads, (unsigned long long)s.reads,
      (unsigned long long)s.empty_reads, (unsigned long long)s.network_delays,
      (unsigned long long)s.held_writes, (unsigned long long)s.unsolicited_inside,
      longest_away_.load());
}

namespace {

const char* const kErrorWords[] = {"COMMAND NOT SUPPORT", "NO CARRIER", "TOO MANY PARAMETERS"};
// Runs parallel to kLineEndNames, and entry 0 is the default that Describe leaves unnamed. The
// table sizes are written out as 5 and 3 where entries are picked, so a new entry needs those
// numbers changed as well.
const char* const kLineEnds[] = {"\r\n", "\r", "\n", "\r\r\n", "\r\n\r\n"};
const char* const kLineEndNames[] = {"CR LF", "CR", "LF", "CR CR LF", "CR LF CR LF"};
const char* const kTrailing[] = {" ", "\t", "  \t "};

// One knob of a dialect, as --dialect names it.
host::Dialect Held(const std::string& name, std::mt19937& rng) {
  // "crlf", "cut" and "prompt" match nothing here and give the default dialect: the caller handles
  // "cut" through the timing profile, and Run handles "prompt". The random picks are made once, so
  // a held dialect does not change during the run.
  host::Dialect d;
  if (name == "cr") d.line_end = "\r";
  if (name == "lf") d.line_end = "\n";
  if (name == "crcrlf") d.line_end = "\r\r\n";
  if (name == "crlfcrlf") d.line_end = "\r\n\r\n";
  if (name == "trailing") d.trailing = kTrailing[rng() % 3];
  if (name == "blank") d.blank_lines = 0.2;
  if (name == "blank-pdu") d.blank_before_pdu = 0.5;
  if (name == "error-word") d.error_word = kErrorWords[rng() % 3];
  if (name == "echo") d.echo = true;
  if (name == "unsolicited") d.unsolicited = 0.1;
  if (name == "zeros") d.zero_bytes = 0.002;
  if (name == "noise") d.noise = 0.05;
  if (name == "empty-error") d.empty_listing_cms = rng() % 2 ? 321 : 303;
  return d;
}

// Names only what differs from the default: CR with echo gives "CR, echo on", CR LF with echo
// gives just "echo on", and no difference at all gives "CR LF".
std::string Describe(const host::Dialect& d, bool cut) {
  std::string s;
  auto add = [&](const std::string& t) { s += (s.empty() ? "" : ", ") + t; };
  for (size_t i = 0; i < 5; ++i)
    if (d.line_end == kLineEnds[i] && i) add(kLineEndNames[i]);
  if (!d.trailing.empty()) add("trailing blanks");
  if (d.blank_lines > 0) add("blank lines");
  if (d.blank_before_pdu > 0) add("blank line before PDU");
  if (!d.error_word.empty()) add(d.error_word);
  if (d.echo) add("echo on");
  if (d.unsolicited > 0) add("unsolicited lines");
  if (d.zero_bytes > 0) add("zero bytes");
  if (d.noise > 0) add("noise");
  if (d.empty_listing_cms) add("+CMS ERROR: " + std::to_string(d.empty_listing_cms) + " if empty");
  if (cut) add("reads of 1 to 3 bytes");
  return s.empty() ? "CR LF" : s;
}

}  // namespace

const std::vector<std::string>& DialectProfile::DialectNames() {
  static const std::vector<std::string> names = {
      "mixed",    "crlf",  "cr",          "lf",         "crcrlf", "crlfcrlf",
      "trailing", "blank", "blank-pdu",   "error-word", "echo",   "unsolicited",
      "zeros",    "noise", "empty-error", "prompt",     "cut"};
  return names;
}

// An empty name passes because it means the same as "mixed". The constructor makes no such check,
// and a name unknown to Held would quietly run as the default dialect, so test names here first.
bool DialectProfile::Known(const std::string& dialect) {
  const auto& n = DialectNames();
  return dialect.empty() || std::find(n.begin(), n.end(), dialect) != n.end();
}

DialectProfile::DialectProfile(host::VirtualModem* modem, const RealOptions& o,
                               const std::string& dialect, int divisor, uint32_t seed)
    : modem_(modem),
      opt_(o),
      held_(dialect == "mixed" ? "" : dialect),
      divisor_(divisor),
      seed_(seed),
      port_(modem, Base(o, divisor), seed) {}

DialectProfile::~DialectProfile() { Stop(); }

void DialectProfile::Set(const host::Dialect& d, bool cut, const std::string& what) {
  // Built anew from Base each time, so short reads from an earlier turn do not carry over into one
  // without them.
  host::TimingProfile p = Base(opt_, divisor_);
  if (cut) {
    p.cut_lo = 1;
    p.cut_hi = 3;
  }
  port_.set_profile(p);
  modem_->SetDialect(d);
  std::lock_guard<std::mutex> g(mu_);
  // The log size is the index the next command will get, so this turn covers commands from that
  // index up to the next turn's.
  turns_.push_back(Turn{modem_->CommandLog().size(), what});
}

// A held dialect is set before the thread exists and is therefore in force when Start returns; in
// mixed mode the thread's first pass sets one. Nothing here clears stop_, so a thread started
// after Stop would end at once.
void DialectProfile::Start() {
  std::mt19937 rng(seed_ + 53);
  if (!held_.empty()) Set(Held(held_, rng), held_ == "cut", held_);
  thread_ = std::thread(&DialectProfile::Run, this);
}

void DialectProfile::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// Each few seconds (of the model) a new mix, each knob on with its own
// chance; now and then the modem is left at the prompt.
void DialectProfile::Run() {
  // The draws come in a fixed order, so one seed gives the same sequence of mixes. A draw added or
  // moved shifts all that follow it.
  std::mt19937 rng(seed_ + 59);
  auto chance = [&](int in) { return rng() % uint32_t(in) == 0; };
  while (!stop_) {
    if (held_.empty()) {
      host::Dialect d;
      d.line_end = kLineEnds[rng() % 5];
      if (chance(3)) d.trailing = kTrailing[rng() % 3];
      if (chance(4)) d.blank_lines = 0.2;
      if (chance(3)) d.blank_before_pdu = 0.5;
      if (chance(3)) d.error_word = kErrorWords[rng() % 3];
      if (chance(4)) d.echo = true;
      if (chance(3)) d.unsolicited = 0.1;
      if (chance(4)) d.zero_bytes = 0.002;
      if (chance(4)) d.noise = 0.05;
      if (chance(3)) d.empty_listing_cms = chance(2) ? 321 : 303;
      const bool cut = chance(3);
      Set(d, cut, Describe(d, cut));
    }
    // In mixed mode about one pass in five strands the modem, after the new mix is set; with
    // "prompt" held each pass does. Under other held dialects the thread only waits.
    if ((held_.empty() && chance(5)) || held_ == "prompt") {
      modem_->StrandAtPrompt();
      std::lock_guard<std::mutex> g(mu_);
      ++strands_;
      // At compares this text literally to tell a stranding from a change of dialect, so the two
      // strings must stay the same.
      turns_.push_back(Turn{modem_->CommandLog().size(), "left at the prompt"});
    }
    const auto pause = std::chrono::milliseconds((2000 + rng() % 4000) / uint32_t(divisor_) + 1);
    // Waits in steps of 1 ms so that Stop does not have to sit out a pause of up to 6 seconds.
    for (auto end = std::chrono::steady_clock::now() + pause;
         !stop_ && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Relies on turns_ being in rising log order. With "CR" at 0, a stranding at 40 and "LF" at 70,
// position 39 gives "CR", 40 gives "CR; left at the prompt" and 70 gives "LF". Before the first
// turn the answer is "CR LF".
std::string DialectProfile::At(size_t log_position) const {
  std::lock_guard<std::mutex> g(mu_);
  std::string what = "CR LF", last;
  for (const Turn& t : turns_) {
    if (t.at > log_position) break;
    if (t.what == "left at the prompt") {
      last = t.what;
    } else {
      what = t.what;
      last.clear();
    }
  }
  return last.empty() ? what : what + "; " + last;
}

void DialectProfile::Print() const {
  const host::TimingStats s = port_.stats();
  size_t turns = 0;
  int strands = 0;
  {
    // The lock is held just long enough to copy both counts, so the thread is not blocked while
    // the line is printed.
    std::lock_guard<std::mutex> g(mu_);
    turns = turns_.size();
    strands = strands_;
  }
  std::printf(
      "dialects  %s at %d baud, read wait %d ms: %zu turns, left at the prompt %d times; "
      "cycles %llu, longest cycle %llu reads, longest part %llu reads, reads %llu (empty "
      "%llu), writes held while busy %llu\n",
      held_.empty() ? "mixed and changing" : held_.c_str(), opt_.baud,
      Base(opt_, divisor_).read_wait_ms, turns, strands, (unsigned long long)s.cycles,
      (unsigned long long)s.longest_cycle_reads, (unsigned long long)s.longest_part_reads,
      (unsigned long long)s.reads, (unsigned long long)s.empty_reads,
      (unsigned long long)s.held_writes);
}

// Returns 0 after all trials, or 2 as soon as the driver fails to initialise, without the summary
// line. Divisor 1 keeps the model at real speed, so the times are true milliseconds.
int MeasureCloseUnderNoise(int baud, int trials, uint32_t seed) {
  std::mt19937 rng(seed);
  double longest_ms = 0;
  uint64_t longest_cycle = 0, longest_part = 0;
  for (int t = 0; t < trials; ++t) {
    host::VirtualModem modem(30, seed + uint32_t(t));
    host::DeliverFields f;
    f.sender = "+491701234567";
    f.text = "hello";
    for (int i = 0; i < 5; ++i) modem.LoadMessage(f);
    host::TimingPort port(&modem, host::RealProfile(baud, 1), seed + uint32_t(t));
    host::HostPort host_port;
    host::HostContext ctx;
    host::BindPort(&host_port, &port, &ctx);
    host::InitContext(&ctx, &host_port);
    if (PLC_Init(&ctx, 0) != 1) return 2;
    host::DriverCalls calls(&ctx);
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 3000));
    // Three recipients, four parts: a send may be under way when the noise begins.
    std::string req = "+4917012345670*+4917012345671*+4917012345672#";
    // The recipients take 45 bytes, so one zero byte pads them to 46 and the two-byte text units
    // start at an even offset. The 250 units and the two closing zero bytes bring the request to
    // 548.
    if (req.size() % 2) req.push_back('\0');
    // The length 2 must be given, or the string would end at the embedded zero.
    for (int i = 0; i < 250; ++i) req += std::string("x\0", 2);
    req.append(2, '\0');
    host::TagRecord send("SEND", 0);
    calls.Access(calls.ParseTag(send.bytes), req.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 2000));
    host::TimingProfile p = port.profile();
    p.endless_noise = true;
    port.set_profile(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 4000));
    // Only Close is timed; the random waits before it vary how far the send and the noise have
    // got.
    const auto c0 = Clock::now();
    calls.Close();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - c0).count();
    // The port is new in each trial and its counts are not reset before Close, so these maxima
    // cover the whole trial, not the close alone.
    const host::TimingStats s = port.stats();
    longest_ms = std::max(longest_ms, ms);
    longest_cycle = std::max(longest_cycle, s.longest_cycle_reads);
    longest_part = std::max(longest_part, s.longest_part_reads);
    std::printf(
        "close     trial %d: PLC_Close %.0f ms, longest cycle %llu reads, longest part "
        "%llu reads\n",
        t, ms, (unsigned long long)s.longest_cycle_reads, (unsigned long long)s.longest_part_reads);
  }
  std::printf(
      "close     endless noise at %d baud, real time, %d trials: longest PLC_Close %.0f ms, "
      "longest cycle %llu reads, longest part %llu reads\n",
      baud, trials, longest_ms, (unsigned long long)longest_cycle,
      (unsigned long long)longest_part);
  return 0;
}

}  // namespace soak
