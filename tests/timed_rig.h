// A driver state on a virtual modem behind a port of real timing, without
// the worker: for the outcome of one exchange against replies as they come.
#pragma once
#include <chrono>
#include <thread>

#include "host_records.h"
#include "platform/platform.h"
#include "state/driver_state.h"
#include "timing_port.h"
#include "virtual_modem.h"

namespace smstag {

// The driver's sleeps are divided like the port's times.
class TimedRig {
 public:
  static constexpr int kScale = 50;
  explicit TimedRig(const host::TimingProfile& p) : port(&modem, p) {
    host::BindPort(&host_port_, &port, &ctx_);
    host::InitContext(&ctx_, &host_port_);
    state_.queue_guard = platform::LockCreate();
    state_.inbox_guard = platform::LockCreate();
    ctx_.Put<void*>(host::HostContext::kDriverState, &state_);
    platform::SetSleepHook([](uint32_t ms) {
      std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / kScale));
    });
  }
  ~TimedRig() {
    platform::SetSleepHook(nullptr);
    ClearLists(&state_);
    platform::LockDestroy(state_.queue_guard);
    platform::LockDestroy(state_.inbox_guard);
  }
  PlcContext* ctx() { return reinterpret_cast<PlcContext*>(&ctx_); }
  DriverState& state() { return state_; }

  host::VirtualModem modem;
  host::TimingPort port;

 private:
  host::HostPort host_port_;
  host::HostContext ctx_;
  DriverState state_{};
};

}  // namespace smstag
