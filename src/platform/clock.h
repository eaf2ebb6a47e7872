// A monotonic millisecond clock: how long a part has waited for its siblings.
#pragma once
#include <cstdint>

namespace smstag::platform {

// Milliseconds since some fixed moment; never goes back. Every driver reading
// of the time goes through here.
uint64_t MonotonicMs();

// A 32-bit tick count that wraps (Windows XP's GetTickCount, every 49.7 days)
// widened to 64 bits. Each call must see a tick taken less than one wrap after
// the one before; *last and *high carry the state between calls.
uint64_t WidenTicks(uint32_t ticks, uint32_t* last, uint64_t* high);

// Test seam: when set, MonotonicMs returns what this returns. Nothing in the
// shipped library sets it.
using ClockHook = uint64_t (*)();
void SetClockHook(ClockHook hook);

}  // namespace smstag::platform
