/*
 * Device operations are paired with the wire log here, and the clean-up of the modem dialogue is
 * built on those pairs. Two drains share the read wrapper: one stops at the first empty read, the
 * other paces itself until the line has stayed quiet. The out_of_step flag in the driver state
 * links a wait that ended without a result to the drain before a later command.
 */
#include "modem/exchange.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "modem/reply.h"
#include "modem/wire_log.h"
#include "platform/platform.h"
#include "state/device.h"
#include "state/driver_state.h"

namespace smstag {

int32_t PortWritePlain(PlcContext* ctx, const void* data, int32_t count) {
  return wire_log::Write(device::Port(ctx), data, count, device::Write(ctx, data, count));
}

void PortClearRaw(PlcContext* ctx) {
  device::Clear(ctx);
  wire_log::Clear(device::Port(ctx));
}

int32_t PortWriteFramed(PlcContext* ctx, const void* data, int32_t count) {
  PortClearRaw(ctx);
  device::Set(ctx);
  return PortWritePlain(ctx, data, count);
}

int32_t PortReadRaw(PlcContext* ctx, void* buf, int32_t max) {
  return wire_log::Read(device::Port(ctx), buf, max, device::Read(ctx, buf, max));
}

void DiscardPending(PlcContext* ctx) {
  char sink[kMaxReadChunk];
  int32_t bytes = 0;
  while (bytes < kDiscardBytes) {
    const int32_t n = PortReadRaw(ctx, sink, kMaxReadChunk);
    if (n <= 0) return;
    bytes += n;
  }
}

void MarkOutOfStep(PlcContext* ctx) {
  if (DriverState* s = device::State(ctx)) s->out_of_step = true;
}

bool ResyncIfOutOfStep(PlcContext* ctx) {
  DriverState* s = device::State(ctx);
  if (!s || !s->out_of_step) return true;
  if (AwaitQuiet(ctx)) s->out_of_step = false;
  return !s->out_of_step;
}

bool AwaitQuiet(PlcContext* ctx) {
  const DriverState* s = device::State(ctx);
  char sink[kMaxReadChunk];
  int32_t bytes = 0;
  int32_t quiet = 0;
  // The close waits for the worker: a line of noise at 9600 baud takes
  // seconds to bring kDiscardBytes.
  while (quiet < kQuietReads && bytes < kDiscardBytes && !(s && s->stop_requested)) {
    const int32_t n = PortReadRaw(ctx, sink, kMaxReadChunk);
    if (n > 0) {
      bytes += n;
      // Only empty reads in a row count: after four of them, a single byte starts the count of
      // five again.
      quiet = 0;
      continue;
    }
    ++quiet;
    platform::SleepMs(kQuietPauseMs);
  }
  return quiet >= kQuietReads;
}

bool EscapeTextMode(PlcContext* ctx) {
  static constexpr uint8_t kEsc = 0x1B;
  // The condition does the writing: one try and up to three repeats, ending as soon as the port
  // takes the byte.
  for (int32_t w = 0; w <= kEscWriteRepeats && PortWritePlain(ctx, &kEsc, 1) != 1; ++w) {
  }
  WaitRule rule;
  rule.empty_reads = kEscEmptyReads;
  rule.floor_ms = kEscFloorMs;
  rule.ceiling_ms = kAnswerCeilingMs;
  Reply reply(ctx, rule);
  return AwaitFinal(reply) != Final::kNone;
}

}  // namespace smstag
