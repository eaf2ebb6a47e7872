#include "modem/exchange.h"

#include <algorithm>
#include <cstring>
#include <string_view>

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

int32_t PortReadText(PlcContext* ctx, char* buf, int32_t max) {
  const int32_t n = PortReadRaw(ctx, buf, max);
  const int32_t got = n < 0 ? 0 : std::min(n, max);
  int32_t kept = 0;
  for (int32_t i = 0; i < got; ++i)
    if (buf[i]) buf[kept++] = buf[i];
  std::memset(buf + kept, 0, size_t(got - kept));
  return kept;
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

namespace {
bool HasFinalResult(const char* text, int32_t len) {
  const std::string_view reply(text, size_t(len));
  return reply.find("OK") != reply.npos || reply.find("ERROR") != reply.npos;
}
}  // namespace

void MarkOutOfStep(PlcContext* ctx) {
  if (DriverState* s = abi::State(ctx)) s->out_of_step = true;
}

void ResyncIfOutOfStep(PlcContext* ctx) {
  DriverState* s = abi::State(ctx);
  if (!s || !s->out_of_step) return;
  s->out_of_step = false;
  AwaitQuiet(ctx);
}

void AwaitQuiet(PlcContext* ctx) {
  const DriverState* s = abi::State(ctx);
  char sink[kMaxReadChunk];
  int32_t bytes = 0;
  // The close waits for the worker: a line of noise at 9600 baud takes
  // seconds to bring kDiscardBytes.
  for (int32_t quiet = 0;
       quiet < kQuietReads && bytes < kDiscardBytes && !(s && s->stop_requested);) {
    const int32_t n = PortReadRaw(ctx, sink, kMaxReadChunk);
    if (n > 0) {
      bytes += n;
      quiet = 0;
      continue;
    }
    ++quiet;
    platform::SleepMs(kQuietPauseMs);
  }
}

void ReadFirstAnswer(PlcContext* ctx, char* buf, int32_t size, int32_t attempts) {
  const int32_t max = std::min(kMaxReadChunk, size - 1);
  int32_t have = 0;
  for (int32_t i = 0; i < attempts && have == 0; ++i) have = PortReadText(ctx, buf, max);
  // Only this reply's bytes are looked at: what stands behind them in the
  // buffer is an older reply's.
  for (int32_t gaps = 0; have > 0 && !HasFinalResult(buf, have) && gaps < kAnswerGapReads;) {
    const int32_t room = size - 1 - have;
    if (room <= 0) break;
    const int32_t n = PortReadText(ctx, buf + have, std::min(kMaxReadChunk, room));
    if (n > 0)
      have += n;
    else
      ++gaps;
  }
}

void ReadCollecting(PlcContext* ctx, char* buf, int32_t size, int32_t attempts) {
  int32_t offset = 0;
  for (int32_t i = 0; i < attempts; ++i) {
    const int32_t room = size - 1 - offset;
    if (room <= 0) return;  // full: what is held is the reply
    const int32_t n = PortReadRaw(ctx, buf + offset, std::min(kMaxReadChunk, room));
    if (n > 0) offset += std::min(n, room);
  }
}

}  // namespace smstag
