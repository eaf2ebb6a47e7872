// The virtual modem as a real line and modem deliver it: bytes at the line
// rate, replies that take their time, a host port whose read waits up to its
// read wait for the first byte and returns what has arrived by then, and the
// timing faults of a real modem. In real time every time of the model is
// divided by `scale`, so that a soak can run it faster than life while the
// driver's sleeps are divided alike. On the virtual clock nothing waits: time
// is the model's own, and moves only when a read would wait or the driver
// sleeps, so a test on one thread sees the same bytes on every run.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "host_records.h"
#include "virtual_modem.h"

namespace host {

struct TimingProfile {
  int baud = 0;           // line rate; 0: a reply is there whole at once
  int read_wait_ms = 20;  // the host port's wait for a first byte
  int scale = 1;          // real time only: every time of the model is divided by this
  // Delays before a reply begins, drawn per command from [lo, hi] ms.
  int list_lo_ms = 0, list_hi_ms = 0;        // "AT+CMGL"
  int network_lo_ms = 0, network_hi_ms = 0;  // the PDU's Ctrl-Z to "+CMGS:"; the
                                             // modem takes no input meanwhile
  int command_lo_ms = 0, command_hi_ms = 0;  // every other command
  // Faults.
  bool echo_own_read = false;          // a command's echo comes in a read of its own
  int32_t cut_lo = 0, cut_hi = 0;      // each read gives [lo, hi] bytes at most (0: no cut)
  int empty_after_command = 0;         // the first [0, k] reads after a command give nothing
  bool endless_noise = false;          // a line repeated without end, whatever is sent
  std::vector<std::string> silent_to;  // commands (prefixes) the modem never answers
  double unsolicited_inside = 0;       // at each line end inside a reply, an unsolicited line
};

// The profile of a real modem on a panel's port: 115200 or 9600 baud, a
// listing that begins after 200 to 800 ms, "+CMGS:" after 1 to 5 s.
TimingProfile RealProfile(int baud, int scale);

struct TimingStats {
  uint64_t reads = 0, empty_reads = 0;
  // Reads from an "AT+CMGL" to the next "AT+CMGL" or "AT+CMGS": one poll
  // cycle with its deletions and initialisation; and from an "AT+CMGS" to the
  // next one of either: one part.
  uint64_t longest_cycle_reads = 0, longest_part_reads = 0;
  uint64_t cycles = 0;  // "AT+CMGL" commands
  uint64_t network_delays = 0, unsolicited_inside = 0, held_writes = 0;
};

class TimingPort : public PortBackend {
 public:
  enum class Time { kReal, kVirtual };
  TimingPort(VirtualModem* modem, const TimingProfile& profile, uint32_t seed = 1,
             Time time = Time::kReal);

  // The virtual clock, in model milliseconds since the port was made; on it
  // a read that would wait for its first byte moves the clock to that byte's
  // arrival or by the read wait, whichever comes first. For the driver's
  // clock and sleep seams, on the thread that reads and writes: Sleep moves
  // the clock and returns at once. In real time both count model time too:
  // NowMs is the real time gone by times scale, and Sleep sleeps ms / scale.
  uint64_t NowMs() const;
  void Sleep(uint32_t ms);

  void set_profile(const TimingProfile& p);
  // Called on the writing thread, outside the port's lock, before each
  // "AT+CMGL" goes to the modem: the start of a poll cycle.
  void set_on_cycle(std::function<void()> fn);
  TimingProfile profile() const;
  TimingStats stats() const;

  // A purge drops what has arrived; what is still on its way comes later.
  void Clear() override;
  void Set() override {}
  int32_t Read(void* buf, int32_t max) override;
  int32_t Write(const void* data, int32_t count) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Byte {
    char c;
    Clock::time_point at;  // when it has arrived at the host's port
    bool starts_read;      // a read never takes it together with bytes before it
  };
  Clock::duration Model(double ms) const;
  Clock::time_point Now() const;  // the caller holds mu_
  void WaitUntil(std::unique_lock<std::mutex>& lk, Clock::time_point t);
  int Draw(int lo, int hi);
  void FeedLocked(const std::string& bytes, Clock::time_point now);
  void Schedule(const std::string& bytes, Clock::time_point ready, size_t echo_len);
  void PullAsyncLocked(Clock::time_point now);
  void ReleaseHeldLocked(Clock::time_point now);
  void NoiseLocked(Clock::time_point until);
  std::string WithUnsolicited(const std::string& reply);
  void CountCommand(const std::string& bytes);

  VirtualModem* modem_;
  const Time time_;
  const Clock::time_point start_;
  Clock::time_point virtual_now_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  TimingProfile p_;
  std::mt19937 rng_;
  std::deque<Byte> queue_;
  Clock::time_point line_free_{};  // when the line has sent the last scheduled byte
  Clock::time_point busy_until_{};
  std::deque<std::string> held_;  // writes made while the modem is busy with the network
  int empty_left_ = 0;
  size_t noise_at_ = 0;
  size_t urc_next_ = 0;
  uint64_t cycle_reads_ = 0, part_reads_ = 0;
  bool in_cycle_ = false, in_part_ = false;
  TimingStats stats_;
  std::function<void()> on_cycle_;
};

}  // namespace host
