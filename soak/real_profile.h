// The soak's "--profile real": the virtual modem behind a port of real timing
// whose knobs turn at random, the count of cycles in which an answering modem
// was judged away, and the bound on a close while the line brings noise
// without end.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_records.h"
#include "timing_port.h"
#include "virtual_modem.h"

namespace soak {

struct RealOptions {
  int baud = 115200;
  // One knob held on for the whole run instead of all of them in turn:
  // echo, cut, empty, noise, silent, silent-delete, network, unsolicited, none.
  std::string knob;
  int read_wait_ms = -1;  // the host port's read wait; -1: the profile's own
};

class RealProfile {
 public:
  // note: told of each fault that can cut a send, as it begins and ends.
  RealProfile(host::VirtualModem* modem, const RealOptions& o, int divisor, uint32_t seed,
              std::function<void(const char*)> note);
  ~RealProfile();
  host::PortBackend* port() { return &port_; }
  // The driver's state of the context on this port, read by the cycle check.
  void Watch(const void* driver_state);
  // Told, on the worker thread, when a run of cycles judged away first grows past one.
  void set_on_away(std::function<void()> fn) { on_away_ = std::move(fn); }
  void Start();  // the knob thread
  void Stop();
  void Print() const;
  // An answering modem judged away for more than one cycle in a row.
  bool Failed() const { return longest_away_ > 1; }

 private:
  void Turn();
  void OnCycle();

  host::VirtualModem* modem_;
  RealOptions opt_;
  int divisor_;
  uint32_t seed_;
  std::function<void(const char*)> note_;
  host::TimingPort port_;
  std::thread knobs_;
  std::atomic<bool> stop_{false};
  std::atomic<const void*> state_{nullptr};
  // Cycles in a row that began with modem_ok 0 while the modem was on and
  // nothing kept its answers from the line.
  std::atomic<int> away_{0}, longest_away_{0};
  // Worker thread only. The first cycle's modem_ok comes from the one read
  // attempt per command of the open, not from a cycle: it is not counted.
  bool answered_last_ = false;
  size_t faults_seen_ = 0;  // of the modem's record of faults fired
  std::function<void()> on_away_;
};

// The soak's "--profile dialects": the virtual modem behind the port of real
// timing (with none of its faults but reads cut short), speaking the dialects
// of modems in the field, one mix after another, and now and then left at the
// prompt as a run cut short mid-send leaves it.
class DialectProfile {
 public:
  // dialect: one held for the whole run (DialectNames()), or "" for a mix that changes.
  DialectProfile(host::VirtualModem* modem, const RealOptions& o, const std::string& dialect,
                 int divisor, uint32_t seed);
  ~DialectProfile();
  host::PortBackend* port() { return &port_; }
  void Start();
  void Stop();  // the dialect in force stays
  void Print() const;
  // The dialect in force at a position of the modem's command log.
  std::string At(size_t log_position) const;
  static const std::vector<std::string>& DialectNames();
  static bool Known(const std::string& dialect);

 private:
  struct Turn {
    size_t at;  // the modem's CommandLog size when it was set
    std::string what;
  };
  void Run();
  void Set(const host::Dialect& d, bool cut, const std::string& what);

  host::VirtualModem* modem_;
  RealOptions opt_;
  std::string held_;
  int divisor_;
  uint32_t seed_;
  host::TimingPort port_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<Turn> turns_;
  int strands_ = 0;
};

// Opens a driver on an endless line `trials` times, closes it at a random
// moment and prints the longest close. Returns 0.
int MeasureCloseUnderNoise(int baud, int trials, uint32_t seed);

}  // namespace soak
