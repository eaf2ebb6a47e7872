/*
 * A wait for an answer alternates two steps: Read feeds the line splitter and counts bytes, then
 * GoOn weighs a close, the budget, the time and the empty reads to allow another. The clock starts
 * in the constructor, so a Reply is made right after its command is written. When GoOn refuses,
 * cut_ tells a hard bound or a close from plain silence.
 */
#include "modem/reply.h"

#include <algorithm>
#include <cstring>

#include "modem/exchange.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "state/device.h"
#include "state/driver_state.h"

namespace smstag {

Reply::Reply(PlcContext* ctx, const WaitRule& rule, const char* own_prefix)
    : ctx_(ctx), rule_(rule), lines_(own_prefix), start_ms_(platform::MonotonicMs()) {}

uint64_t Reply::Elapsed() const {
  // A rig whose sleeps cost no time still sees the paced sleeps pass.
  return std::max(platform::MonotonicMs() - start_ms_, paced_ms_);
}

int32_t Reply::Read(int32_t max) {
  const int32_t ask = std::min({max, rule_.chunk, rule_.budget - bytes_});
  if (ask <= 0) return 0;
  char chunk[kMaxReadChunk * 4];
  const int32_t n = PortReadRaw(ctx_, chunk, std::min(ask, int32_t(sizeof chunk)));
  if (n <= 0) return 0;
  const int32_t got = std::min(n, ask);
  bytes_ += got;
  return lines_.Feed(chunk, got);
}

bool Reply::GoOn(int32_t got) {
  const DriverState* s = device::State(ctx_);
  const uint64_t elapsed = Elapsed();
  const bool stopping = s && s->stop_requested && elapsed >= kStopGraceMs;
  if (stopping || bytes_ >= rule_.budget || elapsed >= rule_.ceiling_ms) {
    cut_ = true;
    return false;
  }
  // Data does not reset empty_, so empty reads add up over the whole reply.
  if (got > 0) return true;
  uint32_t floor = rule_.floor_ms;
  if (rule_.start_reads > 0 && !begun()) {
    if (++start_empty_ < rule_.start_reads) return true;
    floor = rule_.start_floor_ms;
  } else if (++empty_ < rule_.empty_reads) {
    return true;
  }
  // With a floor of 300, a pace of 100 and reads that return at once, the wait sleeps at 0, 100
  // and 200 ms and ends at 300.
  if (Elapsed() >= floor) return false;
  platform::SleepMs(rule_.pace_ms);
  paced_ms_ += rule_.pace_ms;
  return true;
}

Final AwaitFinal(Reply& reply, AtLine* final_line) {
  return AwaitFinal(
      reply, [](const AtLine&) {}, final_line);
}

void CopyLine(const AtLine& line, char* out, int32_t size) {
  if (size <= 0) return;
  const int32_t n = std::min(line.len, size - 1);
  if (n > 0) std::memcpy(out, line.text, size_t(n));
  out[n > 0 ? n : 0] = 0;
}

}  // namespace smstag
