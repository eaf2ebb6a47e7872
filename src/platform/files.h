// The file services of the wire log, the library's own path, the
// environment and the time of day. Each is one or two system calls: none
// waits, none retries, and a failure is only reported.
#pragma once
#include <cstddef>
#include <cstdint>

#include "util/wire_line.h"

namespace smstag::platform {

// An open file: a descriptor or a handle, held by value so that opening
// one (at each rotation) asks nothing of the heap.
struct File {
  intptr_t handle;
};
constexpr File kNoFile{-1};
// Opens path for appending, creating it; shared for reading, so that the log
// can be looked at while it grows. kNoFile when it cannot be opened.
File FileOpenAppend(const char* path);
inline bool IsOpen(File f) { return f.handle != kNoFile.handle; }
// Its size in bytes when opened (what it already held).
uint32_t FileSize(File f);
// One write of n bytes; false when not all of them were written.
bool FileWrite(File f, const void* data, uint32_t n);
void FileClose(File f);
// Renames from to to, replacing to; false when it could not.
bool FileRename(const char* from, const char* to);
// Up to max bytes of the file at path; -1 when it cannot be read.
int32_t FileReadSmall(const char* path, char* buf, int32_t max);

// One lock for state that lives as long as the library: in static storage,
// made on first use, never freed, so that no unload leaves a block behind and
// no close can free it under a thread that is about to take it.
void LibraryLockTake();
void LibraryLockRelease();

// The path of the file this code was loaded from (the driver library, or the
// program it is linked into); false when it does not fit cap.
bool ModulePath(char* out, size_t cap);
// The environment variable's value; false when unset or longer than cap - 1.
bool EnvValue(const char* name, char* out, size_t cap);
// Now, in UTC, to the millisecond.
wire::Stamp UtcNow();
// How a line ends in a file the platform's own editor opens.
extern const char kLineEnd[];

}  // namespace smstag::platform
