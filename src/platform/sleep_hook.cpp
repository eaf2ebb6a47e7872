/*
 * Sends each sleep to the installed hook, or to the platform's RealSleepMs when none is set.
 */
#include <atomic>

#include "platform/platform.h"

namespace smstag::platform {

void RealSleepMs(uint32_t ms);

static std::atomic<SleepHook> g_sleep_hook{nullptr};

void SetSleepHook(SleepHook hook) { g_sleep_hook.store(hook); }

void SleepMs(uint32_t ms) {
  // Loaded once, so the hook tested is the one called.
  if (SleepHook hook = g_sleep_hook.load()) {
    hook(ms);
    return;
  }
  RealSleepMs(ms);
}

}  // namespace smstag::platform
