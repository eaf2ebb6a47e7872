// The device accessors of state/device.h, at the host's offsets.
#include "state/device.h"

#include "abi/host_abi.h"

namespace smstag {
namespace device {
namespace {

template <class Fn>
Fn PortOp(void* port, size_t off) {
  return abi::Get<Fn>(port, off);
}

}  // namespace

DriverState* State(const PlcContext* ctx) { return abi::State(ctx); }

void* Port(const PlcContext* ctx) { return abi::Port(ctx); }

void Clear(PlcContext* ctx) {
  void* port = abi::Port(ctx);
  PortOp<abi::PortClearFn>(port, abi::kPortClear)(port, 0);
}

void Set(PlcContext* ctx) {
  void* port = abi::Port(ctx);
  PortOp<abi::PortSetFn>(port, abi::kPortSet)(port, 1);
}

int32_t Read(PlcContext* ctx, void* buf, int32_t max) {
  void* port = abi::Port(ctx);
  return PortOp<abi::PortReadFn>(port, abi::kPortRead)(port, 0, buf, max);
}

int32_t Write(PlcContext* ctx, const void* data, int32_t count) {
  void* port = abi::Port(ctx);
  return PortOp<abi::PortWriteFn>(port, abi::kPortWrite)(port, abi::Channel(ctx), data, count);
}

}  // namespace device
}  // namespace smstag
