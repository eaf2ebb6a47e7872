// The host's records, reached at the byte offsets the host runtime fixes.
// Every access to a host field goes through this header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__i386__)
#define SMSTAG_STDCALL __attribute__((stdcall))
#else
#error "the host interface is 32-bit x86 with stdcall entry points"
#endif

static_assert(sizeof(void*) == 4, "host records hold 32-bit pointers");

namespace smstag {

struct DriverState;

namespace abi {

// PlcContext
constexpr size_t kCtxPort = 0x94;
constexpr size_t kCtxChannel = 0x98;
constexpr size_t kCtxTableSize = 0xcc;
constexpr size_t kCtxTableSlots = 0xd0;
constexpr size_t kCtxOpened = 0xf8;
constexpr size_t kCtxInitFlag = 0xfc;
constexpr size_t kCtxResetWord = 0x108;
constexpr size_t kCtxDriverState = 0x114;

// HostPort: function pointers kept in the object itself
constexpr size_t kPortClear = 0xa4;
constexpr size_t kPortSet = 0xa8;
constexpr size_t kPortRead = 0xac;
constexpr size_t kPortWrite = 0xb0;

// TagRecord
constexpr size_t kTagNumber = 0x08;
constexpr size_t kTagName = 0x10;
constexpr size_t kTagNameLen = 8;

using PortClearFn = int32_t(SMSTAG_STDCALL*)(void* port, uint32_t zero);
using PortSetFn = int32_t(SMSTAG_STDCALL*)(void* port, uint32_t one);
using PortReadFn = int32_t(SMSTAG_STDCALL*)(void* port, uint32_t zero, void* buf, int32_t max);
using PortWriteFn = int32_t(SMSTAG_STDCALL*)(void* port, void* channel, const void* data,
                                             int32_t count);

// Host fields are not necessarily aligned for us; copy rather than cast.
template <class T>
inline T Get(const void* base, size_t off) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + off, sizeof v);
  return v;
}
template <class T>
inline void Put(void* base, size_t off, T v) {
  std::memcpy(static_cast<uint8_t*>(base) + off, &v, sizeof v);
}

inline void* Port(const void* ctx) { return Get<void*>(ctx, kCtxPort); }
inline void* Channel(void* ctx) { return static_cast<uint8_t*>(ctx) + kCtxChannel; }
inline uint32_t Opened(const void* ctx) { return Get<uint32_t>(ctx, kCtxOpened); }
inline DriverState* State(const void* ctx) { return Get<DriverState*>(ctx, kCtxDriverState); }

}  // namespace abi
}  // namespace smstag
