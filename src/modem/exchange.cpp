#include "modem/exchange.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "modem/reply.h"
#include "modem/wire_log.h"
#include "platform/platform.h"
#include "state/driver_state.h"
#include "state/host_abi.h"

namespace smstag {

namespace {
template <class Fn>
Fn PortOp(void* port, size_t off) {
  return abi::Get<Fn>(port, off);
}
}  // namespace

int32_t PortWritePlain(PlcContext* ctx, const void* data, int32_t count) {
  void* port = abi::Port(ctx);
  return wire_log::Write(
      port, data, count,
      PortOp<abi::PortWriteFn>(port, abi::kPortWrite)(port, abi::Channel(ctx), data, count));
}

void PortClearRaw(PlcContext* ctx) {
  void* port = abi::Port(ctx);
  PortOp<abi::PortClearFn>(port, abi::kPortClear)(port, 0);
  wire_log::Clear(port);
}

int32_t PortWriteFramed(PlcContext* ctx, const void* data, int32_t count) {
  PortClearRaw(ctx);
  void* port = abi::Port(ctx);
  PortOp<abi::PortSetFn>(port, abi::kPortSet)(port, 1);
  return PortWritePlain(ctx, data, count);
}

int32_t PortReadRaw(PlcContext* ctx, void* buf, int32_t max) {
  void* port = abi::Port(ctx);
  return wire_log::Read(port, buf, max,
                        PortOp<abi::PortReadFn>(port, abi::kPortRead)(port, 0, buf, max));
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
  if (DriverState* s = abi::State(ctx)) s->out_of_step = true;
}

bool ResyncIfOutOfStep(PlcContext* ctx) {
  DriverState* s = abi::State(ctx);
  if (!s || !s->out_of_step) return true;
  if (AwaitQuiet(ctx)) s->out_of_step = false;
  return !s->out_of_step;
}

bool AwaitQuiet(PlcContext* ctx) {
  const DriverState* s = abi::State(ctx);
  char sink[kMaxReadChunk];
  int32_t bytes = 0;
  int32_t quiet = 0;
  // The close waits for the worker: a line of noise at 9600 baud takes
  // seconds to bring kDiscardBytes.
  while (quiet < kQuietReads && bytes < kDiscardBytes && !(s && s->stop_requested)) {
    const int32_t n = PortReadRaw(ctx, sink, kMaxReadChunk);
    if (n > 0) {
      bytes += n;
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
