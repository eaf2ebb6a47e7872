// Opening and closing a device.
#include <cstring>
#include <new>

#include "driver/entry_points.h"
#include "driver/worker.h"
#include "modem/exchange.h"
#include "modem/modem_init.h"
#include "modem/wire_log.h"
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

void FreeState(DriverState* s) {
  ClearLists(s);
  if (s->queue_guard) platform::LockDestroy(s->queue_guard);
  if (s->inbox_guard) platform::LockDestroy(s->inbox_guard);
  if (s->stop_event) platform::EventClose(s->stop_event);
  delete s;
}

// Undoes a half-made open, so that no later close can wait for a worker that
// never ran, or free a state under one that does.
uint32_t AbandonOpen(PlcContext* ctx, DriverState* s) {
  FreeState(s);
  abi::Put<DriverState*>(ctx, abi::kCtxDriverState, nullptr);
  return 0;
}

// The same once the wire log counts the device.
uint32_t AbandonLoggedOpen(PlcContext* ctx, DriverState* s) {
  wire_log::DeviceClosed(abi::Port(ctx));
  return AbandonOpen(ctx, s);
}

}  // namespace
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

  auto* s = new (std::nothrow) DriverState{};
  abi::Put<DriverState*>(ctx, abi::kCtxDriverState, s);
  if (!s) return 0;
  s->queue_guard = platform::LockCreate();
  s->inbox_guard = platform::LockCreate();
  if (!s->queue_guard || !s->inbox_guard) return AbandonOpen(ctx, s);

  wire_log::DeviceOpened();
  ModemInit(ctx, 1);  // the device opens without a modem; requests wait for one

  s->stop_event = platform::EventCreate();
  if (!s->stop_event) return AbandonLoggedOpen(ctx, s);
  s->worker = platform::ThreadStart(WorkerLoop, ctx);
  if (!s->worker) return AbandonLoggedOpen(ctx, s);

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
    FreeState(s);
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
