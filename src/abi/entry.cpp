// The entry points (opening and closing a device, its tags) and the device
// accessors the layers below reach the host through.
#include <cstring>

#include "abi/entry_points.h"
#include "driver/tags.h"
#include "driver/worker.h"
#include "modem/exchange.h"
#include "modem/modem_init.h"
#include "modem/wire_log.h"
#include "state/device.h"
#include "state/driver_state.h"

namespace smstag {
namespace {

// What PLC_Init hands the host: a size word, then nine slots (the last four empty).
struct DriverTable {
  uint32_t size;
  decltype(&PLC_Close) close;
  decltype(&PLC_ClearPort) clear_port;
  decltype(&PLC_IsOpen) is_open;
  decltype(&PLC_Access) access;
  decltype(&PLC_ParseTag) parse_tag;
  const void* empty[4];
};
static_assert(sizeof(DriverTable) == 40, "size word and nine 32-bit slots");

const DriverTable kDriverTable = {
    sizeof(DriverTable), PLC_Close, PLC_ClearPort, PLC_IsOpen, PLC_Access, PLC_ParseTag, {}};

// Undoes a half-made open, so that no later close can wait for a worker that
// never ran, or free a state under one that does.
uint32_t AbandonOpen(PlcContext* ctx, DriverState* s) {
  wire_log::DeviceClosed(abi::Port(ctx));
  DestroyDriverState(s);
  abi::Put<DriverState*>(ctx, abi::kCtxDriverState, nullptr);
  return 0;
}

}  // namespace

// The accessors of state/device.h: how the layers below reach the device.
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

using namespace smstag;

extern "C" uint32_t SMSTAG_STDCALL PLC_Init(PlcContext* ctx, uint32_t) {
  if (!ctx || abi::Opened(ctx) != 0) return 0;

  const uint32_t table_size = abi::Get<uint32_t>(ctx, abi::kCtxTableSize);
  const uint32_t limit = table_size < kDriverTable.size ? table_size : kDriverTable.size;
  if (limit > 4) {
    std::memcpy(reinterpret_cast<uint8_t*>(ctx) + abi::kCtxTableSlots, &kDriverTable.close,
                limit - 4);
  }

  DriverState* s = CreateDriverState();
  abi::Put<DriverState*>(ctx, abi::kCtxDriverState, s);
  if (!s) return 0;

  wire_log::DeviceOpened();
  ModemInit(ctx, 1);  // the device opens without a modem; requests wait for one

  s->worker = platform::ThreadStart(WorkerLoop, ctx);
  if (!s->worker) return AbandonOpen(ctx, s);

  abi::Put<uint32_t>(ctx, abi::kCtxInitFlag, 1);
  abi::Put<uint32_t>(ctx, abi::kCtxResetWord, 0);
  abi::Put<uint32_t>(ctx, abi::kCtxOpened, 1);
  return 1;
}

extern "C" uint32_t SMSTAG_STDCALL PLC_Close(PlcContext* ctx, uint32_t) {
  if (!ctx || abi::Opened(ctx) == 0) return 0;
  abi::Put<uint32_t>(ctx, abi::kCtxOpened, 0);
  abi::Put<uint32_t>(ctx, abi::kCtxResetWord, 0);
  DriverState* s = abi::State(ctx);
  if (s) {
    s->stop_requested = true;
    platform::EventWait(s->stop_event);  // the worker's last act
    // The host may unload the library as soon as this returns: the worker
    // must be out of its code by then, not merely done with the state.
    platform::ThreadJoin(s->worker);
    DestroyDriverState(s);
    wire_log::DeviceClosed(abi::Port(ctx));
  }
  abi::Put<DriverState*>(ctx, abi::kCtxDriverState, nullptr);
  return 1;
}

extern "C" uint32_t SMSTAG_STDCALL PLC_ClearPort(PlcContext* ctx, uint32_t, uint32_t) {
  if (!ctx || abi::Opened(ctx) == 0) return 0;
  PortClearRaw(ctx);
  return 1;
}

extern "C" uint32_t SMSTAG_STDCALL PLC_IsOpen(PlcContext* ctx, uint32_t, uint32_t) {
  return ctx && abi::Opened(ctx) != 0 ? 1 : 0;
}

extern "C" uint64_t SMSTAG_STDCALL PLC_ParseTag(PlcContext* ctx, const void* tag_record) {
  if (!ctx || !tag_record) return 0;
  uint8_t name[abi::kTagNameLen];
  std::memcpy(name, static_cast<const uint8_t*>(tag_record) + abi::kTagName, sizeof name);
  static const uint8_t kEmptyName[abi::kTagNameLen] = {0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF};
  if (std::memcmp(name, kEmptyName, sizeof name) == 0) return 0;
  const int32_t number = abi::Get<int32_t>(tag_record, abi::kTagNumber);
  if (number == -1) return 0;
  return TagAddress(name, number);
}

extern "C" uint32_t SMSTAG_STDCALL PLC_Access(PlcContext* ctx, uint32_t address_low,
                                              uint32_t address_high, uint32_t, void* data, uint32_t,
                                              uint32_t) {
  if (!ctx || abi::Opened(ctx) == 0 || !data) return 0;
  DriverState* s = abi::State(ctx);
  if (!s) return 0;
  const uint64_t passed = (uint64_t(address_high) << 32) | address_low;
  return AccessTag(ctx, s, passed, data);
}
