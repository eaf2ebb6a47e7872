// The host's side of the boundary, written from the host's own offset table and
// deliberately not from the driver's headers: a wrong offset on either side then
// shows up as a failing test instead of two mistakes that agree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#define HOST_STDCALL __attribute__((stdcall))

namespace host {

class PortBackend {
 public:
  virtual ~PortBackend() = default;
  virtual void Clear() {}
  virtual void Set() {}
  // At most max bytes into buf; 0 when nothing arrived within the read wait.
  virtual int32_t Read(void* buf, int32_t max) = 0;
  virtual int32_t Write(const void* data, int32_t count) = 0;
};

// The port object the host lends the driver: four stdcall operations kept in
// the object itself at 0xa4, 0xa8, 0xac, 0xb0.
struct HostPort {
  uint8_t host_private[0xa4];
  int32_t(HOST_STDCALL* clear)(HostPort*, uint32_t);
  int32_t(HOST_STDCALL* set)(HostPort*, uint32_t);
  int32_t(HOST_STDCALL* read)(HostPort*, uint32_t, void*, int32_t);
  int32_t(HOST_STDCALL* write)(HostPort*, void*, const void*, int32_t);
  PortBackend* backend;
  void* expected_channel;  // a write naming any other block is a host-side error
  int32_t wrong_channel_writes;
};
static_assert(offsetof(HostPort, clear) == 0xa4);
static_assert(offsetof(HostPort, set) == 0xa8);
static_assert(offsetof(HostPort, read) == 0xac);
static_assert(offsetof(HostPort, write) == 0xb0);

// The per-device context record. Only the fields the driver may touch are named.
struct HostContext {
  static constexpr size_t kSize = 0x140;
  static constexpr size_t kPort = 0x94, kChannel = 0x98, kTableSize = 0xcc, kTableSlots = 0xd0,
                          kOpened = 0xf8, kInitFlag = 0xfc, kResetWord = 0x108,
                          kDriverState = 0x114;
  static constexpr int kSlotCount = (kOpened - kTableSlots) / 4;  // host table room: 10 slots

  alignas(8) uint8_t bytes[kSize];

  template <class T>
  T Get(size_t off) const {
    T v;
    std::memcpy(&v, bytes + off, sizeof v);
    return v;
  }
  template <class T>
  void Put(size_t off, T v) {
    std::memcpy(bytes + off, &v, sizeof v);
  }
  uint32_t Slot(int i) const { return Get<uint32_t>(kTableSlots + 4 * size_t(i)); }
  uint32_t opened() const { return Get<uint32_t>(kOpened); }
  uint32_t init_flag() const { return Get<uint32_t>(kInitFlag); }
  uint32_t reset_word() const { return Get<uint32_t>(kResetWord); }
  uint32_t driver_state() const { return Get<uint32_t>(kDriverState); }
  void* channel() { return bytes + kChannel; }
};

// Fills ctx as a host would for one device on the given port.
void InitContext(HostContext* ctx, HostPort* port, uint32_t table_size = 40);
void BindPort(HostPort* port, PortBackend* backend, HostContext* ctx);

// The entry points as the host calls them: through the slots PLC_Init filled,
// with exactly the argument words of the driver table.
using InitFn = uint32_t(HOST_STDCALL*)(void* ctx, uint32_t spare);
struct DriverCalls {
  explicit DriverCalls(HostContext* ctx) : ctx_(ctx) {}
  uint32_t Close() const;
  uint32_t ClearPort() const;
  uint32_t IsOpen() const;
  uint32_t Access(uint64_t address, void* data) const;
  uint64_t ParseTag(const void* tag_record) const;

 private:
  HostContext* ctx_;
};

// A tag record as the host lays it out: number at 0x08, 8 name bytes at 0x10.
struct TagRecord {
  alignas(4) uint8_t bytes[0x20];
  TagRecord(const char* name, int32_t number);
  static TagRecord Empty(int32_t number);  // all eight name bytes 0xFF
};

}  // namespace host
