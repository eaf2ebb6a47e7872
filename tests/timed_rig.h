// A driver state on a virtual modem behind a port of real timing, without
// the worker: for the outcome of one exchange against replies as they come.
// The port runs on its virtual clock and the driver's sleeps and clock read
// it, so a rig's exchange reads the same bytes on every run, whatever the
// machine's load. One rig at a time, on the thread that calls the driver.
#pragma once
#include "host_records.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "state/driver_state.h"
#include "timing_port.h"
#include "virtual_modem.h"

namespace smstag {

struct PlcContext;

// The modem as the initialisation dialogue leaves it: echo off, its answer taken.
inline void EchoOff(host::VirtualModem* modem) {
  modem->Write("ATE0\r", 5);
  modem->DiscardPending();
}

class TimedRig {
 public:
  explicit TimedRig(const host::TimingProfile& p)
      : port(&modem, p, 1, host::TimingPort::Time::kVirtual) {
    host::BindPort(&host_port_, &port, &ctx_);
    host::InitContext(&ctx_, &host_port_);
    ctx_.Put<void*>(host::HostContext::kDriverState, state_);
    clocked_ = &port;
    platform::SetSleepHook([](uint32_t ms) { clocked_->Sleep(ms); });
    platform::SetClockHook([] { return clocked_->NowMs(); });
  }
  ~TimedRig() {
    platform::SetSleepHook(nullptr);
    platform::SetClockHook(nullptr);
    clocked_ = nullptr;
    DestroyDriverState(state_);
  }
  PlcContext* ctx() { return reinterpret_cast<PlcContext*>(&ctx_); }
  DriverState& state() { return *state_; }

  host::VirtualModem modem;
  host::TimingPort port;

 private:
  static inline host::TimingPort* clocked_ = nullptr;
  host::HostPort host_port_;
  host::HostContext ctx_;
  DriverState* state_ = CreateDriverState();
};

}  // namespace smstag
