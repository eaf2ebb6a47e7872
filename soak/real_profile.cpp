#include "real_profile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "state/driver_state.h"

extern "C" uint32_t HOST_STDCALL PLC_Init(void* ctx, uint32_t spare);

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

host::TimingProfile Base(const RealOptions& o, int divisor) {
  host::TimingProfile p = host::RealProfile(o.baud, divisor);
  p.echo_own_read = true;  // matters after each power-up: echo is on until "ATE0"
  return p;
}

// One knob held on: the profile it gives.
host::TimingProfile WithKnob(host::TimingProfile p, const std::string& knob) {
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

void RealProfile::Watch(const void* driver_state) { state_ = driver_state; }

void RealProfile::OnCycle() {
  const auto* s = static_cast<const smstag::DriverState*>(state_.load());
  if (!s) return;
  const host::TimingProfile p = port_.profile();
  // A fault that kept the modem's answers from the driver at any moment since
  // the last cycle began (power off, silence, a burst of noise, a command the
  // modem did not take whole) may have met that cycle's "AT": a burst that
  // begins and ends between two cycles is not seen at either start.
  const std::vector<host::FaultEvent> fired = modem_->FaultsFired();
  bool kept = false;
  for (size_t i = faults_seen_; i < fired.size(); ++i) {
    const std::string& k = fired[i].knob;
    kept = kept || k == "off" || k == "silence" || k == "endless noise" || k == "short write";
  }
  faults_seen_ = fired.size();
  const bool answers = modem_->powered() && !p.endless_noise &&
                       std::none_of(p.silent_to.begin(), p.silent_to.end(),
                                    [](const std::string& c) { return c == "AT"; });
  // The last cycle's initialisation decided modem_ok; it counts only when
  // the modem answered then and now, and nothing kept its answers between.
  if (s->modem_ok == 0 && answers && answered_last_ && !kept) {
    const int before = longest_away_.load();
    longest_away_ = std::max(before, ++away_);
    if (before <= 1 && away_ > 1 && on_away_) on_away_();
  } else {
    away_ = 0;
  }
  answered_last_ = answers;
}

void RealProfile::Start() {
  if (opt_.knob.empty()) knobs_ = std::thread(&RealProfile::Turn, this);
}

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
  host::TimingProfile p = Base(opt_, divisor_);
  p.unsolicited_inside = 0.01;
  port_.set_profile(p);
  while (!stop_) {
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
        if (rng() % 2) p.silent_to = {rng() % 2 ? "AT+CMGD" : "AT+CSQ"};
        break;
      case 4:
        p.unsolicited_inside = rng() % 2 ? 0.05 : 0.01;
        break;
      default: {
        if (note_) note_("endless noise");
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
    if (req.size() % 2) req.push_back('\0');
    for (int i = 0; i < 250; ++i) req += std::string("x\0", 2);
    req.append(2, '\0');
    host::TagRecord send("SEND", 0);
    calls.Access(calls.ParseTag(send.bytes), req.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 2000));
    host::TimingProfile p = port.profile();
    p.endless_noise = true;
    port.set_profile(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 4000));
    const auto c0 = Clock::now();
    calls.Close();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - c0).count();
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
