// Time that passes only when the driver sleeps: scripted tests run as fast as
// the machine goes, whatever its load, and the driver's bounds in time still
// hold, at the same read on every run.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace smstag {

class SleptClock {
 public:
  SleptClock() {
    now_ = kStart;
    platform::SetClockHook([] { return now_.load(); });
  }
  ~SleptClock() { platform::SetClockHook(nullptr); }
  SleptClock(const SleptClock&) = delete;
  SleptClock& operator=(const SleptClock&) = delete;

  // Called by the test's sleep hook.
  static void Slept(uint32_t ms) { now_ += ms; }

 private:
  static constexpr uint64_t kStart = 1000000;
  static inline std::atomic<uint64_t> now_{kStart};
};

}  // namespace smstag
