// The soak's "--profile real": the virtual modem behind a port of real timing
// whose knobs turn at random, the count of cycles in which an answering modem
// was judged away, and the bound on a close while the line brings noise
// without end.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host_records.h"
#include "timing_port.h"
#include "virtual_modem.h"

namespace soak {

struct RealOptions {
  int baud = 115200;
  // One knob held on for the whole run instead of all of them in turn:
  // echo, cut, empty, noise, silent, silent-delete, network, unsolicited, none.
  std::string knob;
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

// Opens a driver on an endless line `trials` times, closes it at a random
// moment and prints the longest close. Returns 0.
int MeasureCloseUnderNoise(int baud, int trials, uint32_t seed);

}  // namespace soak
