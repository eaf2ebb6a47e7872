#include "platform/clock.h"

#include <gtest/gtest.h>

namespace smstag::platform {
namespace {

TEST(Clock, WideningCarriesTheTickCountOverItsWrap) {
  // Ticks as a 32-bit count gives them: across two wraps, and a first tick
  // taken just before one (a machine up for 49 days when the driver loads).
  struct Case {
    uint32_t ticks;
    uint64_t ms;
  } cases[] = {
      {0xFFFFFF00u, 0xFFFFFF00ull},  {0xFFFFFFFFu, 0xFFFFFFFFull},
      {0x00000005u, 0x100000005ull}, {0x00000005u, 0x100000005ull},  // unchanged
      {0x80000000u, 0x180000000ull}, {0xFFFFFFF0u, 0x1FFFFFFF0ull},
      {0x00000000u, 0x200000000ull}, {0x00001000u, 0x200001000ull},
  };
  uint32_t last = 0;
  uint64_t high = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(WidenTicks(c.ticks, &last, &high), c.ms);
  }
}

TEST(Clock, TheHookStandsInForTheRealClockAndTheRealOneNeverGoesBack) {
  static uint64_t now = 42;
  SetClockHook([] { return now; });
  EXPECT_EQ(MonotonicMs(), 42u);
  now = 600042;
  EXPECT_EQ(MonotonicMs(), 600042u);
  SetClockHook(nullptr);
  uint64_t before = MonotonicMs();
  for (int i = 0; i < 1000; ++i) {
    const uint64_t t = MonotonicMs();
    EXPECT_GE(t, before);
    before = t;
  }
}

}  // namespace
}  // namespace smstag::platform
