// A device as the layers below the entry points reach it: its state and its
// port's four operations. Where these sit in the host's records is known in
// src/abi/ alone, whose entry.cpp implements this header.
#pragma once
#include <cstdint>

namespace smstag {

// The host's per-device record: opaque below src/abi/.
struct PlcContext;
struct DriverState;

namespace device {

// The state PLC_Init made; null before it and after PLC_Close.
DriverState* State(const PlcContext* ctx);
// The host's port object: opaque, the wire log's key for the device.
void* Port(const PlcContext* ctx);
// PortClear(port, 0) and PortSet(port, 1); their results say nothing we use.
void Clear(PlcContext* ctx);
void Set(PlcContext* ctx);
// PortRead(port, 0, buf, max): bytes placed in buf; 0 or less means nothing arrived.
int32_t Read(PlcContext* ctx, void* buf, int32_t max);
// PortWrite(port, channel, data, count) on the device's own channel.
int32_t Write(PlcContext* ctx, const void* data, int32_t count);

}  // namespace device
}  // namespace smstag
