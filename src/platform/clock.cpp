#include "platform/clock.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace smstag::platform {

namespace {

std::atomic<ClockHook> g_clock_hook{nullptr};

#ifdef _WIN32
// GetTickCount64 needs Vista; XP has the 32-bit count alone. Every context's
// worker reads the clock each cycle, far more often than once a wrap.
uint64_t RealMonotonicMs() {
  static std::atomic_flag guard = ATOMIC_FLAG_INIT;
  static uint32_t last = 0;
  static uint64_t high = 0;
  while (guard.test_and_set(std::memory_order_acquire)) Sleep(0);
  const uint64_t now = WidenTicks(GetTickCount(), &last, &high);
  guard.clear(std::memory_order_release);
  return now;
}
#else
uint64_t RealMonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u;
}
#endif

}  // namespace

uint64_t WidenTicks(uint32_t ticks, uint32_t* last, uint64_t* high) {
  if (ticks < *last) *high += uint64_t(1) << 32;
  *last = ticks;
  return *high | ticks;
}

void SetClockHook(ClockHook hook) { g_clock_hook.store(hook); }

uint64_t MonotonicMs() {
  if (ClockHook hook = g_clock_hook.load()) return hook();
  return RealMonotonicMs();
}

}  // namespace smstag::platform
