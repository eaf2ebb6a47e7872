// The wire log: every write, read and clear of the host's port, one line
// each (util/wire_line.h), in a file an integrator switches on
// (util/wire_setting.h). Off by default, and then each port operation pays
// one load and a branch.
//
// One log for the process: the lines of every device go to the one file,
// told apart by the port's address, under one lock. The setting is read at
// each PLC_Init and holds for every device from then on.
//
// A line costs one format and one write call. A write that fails is dropped,
// never retried; a file that cannot be opened or rotated (a missing folder, a
// full disk) costs the lines until the next try, no sooner than
// kReopenPauseMs later. Nothing waits for the disk beyond that one call.
#pragma once
#include <atomic>
#include <cstdint>

#include "util/wire_setting.h"

namespace smstag::wire_log {

// The file is rotated before a line would take it past kRotateBytes: it
// becomes "<path>.1", the older ones move up, and "<path>.<kKeptFiles>" is
// removed. So the log never holds more than (kKeptFiles + 1) * kRotateBytes.
constexpr uint32_t kRotateBytes = 4 * 1024 * 1024;
constexpr int kKeptFiles = 4;
constexpr uint64_t kReopenPauseMs = 1000;

extern std::atomic<bool> g_on;

void RecordWrite(const void* port, const void* data, int32_t count, int32_t result);
void RecordRead(const void* port, const void* buf, int32_t max, int32_t result);
void RecordClear(const void* port);

// Called where the port's operations are: each returns the operation's result.
inline int32_t Write(const void* port, const void* data, int32_t count, int32_t result) {
  if (g_on.load(std::memory_order_relaxed)) RecordWrite(port, data, count, result);
  return result;
}
inline int32_t Read(const void* port, const void* buf, int32_t max, int32_t result) {
  if (g_on.load(std::memory_order_relaxed)) RecordRead(port, buf, max, result);
  return result;
}
inline void Clear(const void* port) {
  if (g_on.load(std::memory_order_relaxed)) RecordClear(port);
}

// PLC_Init: reads the setting (environment, then smstag.ini beside the
// library) and switches the log on, to that file, or off.
void DeviceOpened();
// PLC_Close, once the device's worker has ended: the last device closes the file.
void DeviceClosed(const void* port);

// The same with the path given, for tests; "" or null switches the log off.
void UsePath(const char* path);
// Lines written and dropped since the library was loaded, for tests and benchmarks.
struct Counts {
  uint64_t written;
  uint64_t dropped;
};
Counts LineCounts();

// Tests of rotation: the size at which the file is rotated (kRotateBytes by default).
void SetRotateBytesForTest(uint32_t bytes);

}  // namespace smstag::wire_log
