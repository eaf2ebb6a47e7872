#include "host_records.h"

namespace host {

namespace {
PortBackend* BackendOf(HostPort* p) { return p->backend; }

int32_t HOST_STDCALL PortClear(HostPort* p, uint32_t) {
  BackendOf(p)->Clear();
  return 1;
}
int32_t HOST_STDCALL PortSet(HostPort* p, uint32_t) {
  BackendOf(p)->Set();
  return 1;
}
int32_t HOST_STDCALL PortRead(HostPort* p, uint32_t, void* buf, int32_t max) {
  return BackendOf(p)->Read(buf, max);
}
int32_t HOST_STDCALL PortWrite(HostPort* p, void* channel, const void* data, int32_t count) {
  if (channel != p->expected_channel) p->wrong_channel_writes++;
  return BackendOf(p)->Write(data, count);
}

template <class Fn>
Fn SlotFn(const HostContext* ctx, int slot) {
  return reinterpret_cast<Fn>(static_cast<uintptr_t>(ctx->Slot(slot)));
}
}  // namespace

void InitContext(HostContext* ctx, HostPort* port, uint32_t table_size) {
  std::memset(ctx->bytes, 0, sizeof ctx->bytes);
  ctx->Put<HostPort*>(HostContext::kPort, port);
  ctx->Put<uint32_t>(HostContext::kTableSize, table_size);
  if (port) port->expected_channel = ctx->channel();
}

void BindPort(HostPort* port, PortBackend* backend, HostContext* ctx) {
  std::memset(port, 0, sizeof *port);
  port->clear = PortClear;
  port->set = PortSet;
  port->read = PortRead;
  port->write = PortWrite;
  port->backend = backend;
  if (ctx) port->expected_channel = ctx->channel();
}

uint32_t DriverCalls::Close() const {
  using Fn = uint32_t(HOST_STDCALL*)(void*, uint32_t);
  return SlotFn<Fn>(ctx_, 0)(ctx_, 0);
}
uint32_t DriverCalls::ClearPort() const {
  using Fn = uint32_t(HOST_STDCALL*)(void*, uint32_t, uint32_t);
  return SlotFn<Fn>(ctx_, 1)(ctx_, 0, 0);
}
uint32_t DriverCalls::IsOpen() const {
  using Fn = uint32_t(HOST_STDCALL*)(void*, uint32_t, uint32_t);
  return SlotFn<Fn>(ctx_, 2)(ctx_, 0, 0);
}
uint32_t DriverCalls::Access(uint64_t address, void* data) const {
  using Fn =
      uint32_t(HOST_STDCALL*)(void*, uint32_t, uint32_t, uint32_t, void*, uint32_t, uint32_t);
  return SlotFn<Fn>(ctx_, 3)(ctx_, uint32_t(address), uint32_t(address >> 32), 0, data, 0, 0);
}
uint64_t DriverCalls::ParseTag(const void* tag_record) const {
  using Fn = uint64_t(HOST_STDCALL*)(void*, const void*);
  return SlotFn<Fn>(ctx_, 4)(ctx_, tag_record);
}

TagRecord::TagRecord(const char* name, int32_t number) {
  std::memset(bytes, 0, sizeof bytes);
  std::memcpy(bytes + 0x08, &number, 4);
  std::strncpy(reinterpret_cast<char*>(bytes + 0x10), name, 8);
}

TagRecord TagRecord::Empty(int32_t number) {
  TagRecord t("", number);
  std::memset(t.bytes + 0x10, 0xFF, 8);
  return t;
}

}  // namespace host
