#include "modem/wire_log.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/files.h"
#include "util/wire_line.h"

namespace smstag::wire_log {

std::atomic<bool> g_on{false};

namespace {

// A run of empty reads is told in one line when its device's next event
// comes; this many devices can have one pending at a time.
constexpr int kMaxRuns = 16;

struct EmptyRun {
  const void* port;
  int32_t reads;
  wire::Stamp first;
};

struct LogState {
  char path[wire::kMaxPath];
  platform::File file = platform::kNoFile;
  uint32_t size;
  bool failed;  // the last open or rotation failed: no new try before retry_at_ms
  uint64_t retry_at_ms;
  int devices;
  Counts counts;
  uint32_t rotate_bytes = kRotateBytes;
  EmptyRun runs[kMaxRuns];
};

LogState g_state;

// "<path>.<i>": the i-th older file.
void OldName(const char* path, int i, char* out) {
  const size_t n = std::strlen(path);
  std::memcpy(out, path, n);
  out[n] = '.';
  out[n + 1] = char('0' + i);
  out[n + 2] = 0;
}
static_assert(kKeptFiles >= 1 && kKeptFiles <= 9, "one digit per older file");

void CloseFile(LogState* s) {
  if (platform::IsOpen(s->file)) platform::FileClose(s->file);
  s->file = platform::kNoFile;
}

void Fail(LogState* s) {
  CloseFile(s);
  s->failed = true;
  s->retry_at_ms = platform::MonotonicMs() + kReopenPauseMs;
}

bool Open(LogState* s) {
  if (platform::IsOpen(s->file)) return true;
  if (s->failed && platform::MonotonicMs() < s->retry_at_ms) return false;
  s->file = platform::FileOpenAppend(s->path);
  if (!platform::IsOpen(s->file)) {
    Fail(s);
    return false;
  }
  s->failed = false;
  s->size = platform::FileSize(s->file);
  return true;
}

bool Rotate(LogState* s) {
  CloseFile(s);
  char from[wire::kMaxPath + 4], to[wire::kMaxPath + 4];
  // A rename replaces the file whose name it takes: the oldest goes.
  for (int i = kKeptFiles; i > 1; --i) {
    OldName(s->path, i - 1, from);
    OldName(s->path, i, to);
    platform::FileRename(from, to);
  }
  OldName(s->path, 1, to);
  platform::FileRename(s->path, to);
  return Open(s);
}

// Under the lock. line has room for the line end after len.
void Emit(LogState* s, char* line, size_t len) {
  const size_t end = std::strlen(platform::kLineEnd);
  std::memcpy(line + len, platform::kLineEnd, end);
  const uint32_t n = uint32_t(len + end);
  ++s->counts.dropped;  // until it is written
  if (!Open(s)) return;
  if (s->size > 0 && s->size + n > s->rotate_bytes) {
    // A file that could not be moved aside stays full: lines wait for the next try.
    if (!Rotate(s) || (s->size > 0 && s->size + n > s->rotate_bytes)) {
      Fail(s);
      return;
    }
  }
  if (!platform::FileWrite(s->file, line, n)) return;
  s->size += n;
  --s->counts.dropped;
  ++s->counts.written;
}

EmptyRun* RunOf(LogState* s, const void* port, bool make) {
  EmptyRun* free_slot = nullptr;
  for (EmptyRun& r : s->runs) {
    if (r.port == port) return &r;
    if (!r.port && !free_slot) free_slot = &r;
  }
  if (!make || !free_slot) return nullptr;
  *free_slot = EmptyRun{port, 0, {}};
  return free_slot;
}

// Under the lock: the device's pending run of empty reads, before its next event.
void EmitRun(LogState* s, const void* port, char* line) {
  EmptyRun* r = RunOf(s, port, false);
  if (!r) return;
  if (r->reads > 0) {
    Emit(s, line,
         wire::FormatEmptyReads(line, wire::kMaxLine, r->first, uintptr_t(port), r->reads));
  }
  r->port = nullptr;
  r->reads = 0;
}

// The state's lock, held for the scope.
struct Held {
  Held() { platform::LibraryLockTake(); }
  ~Held() { platform::LibraryLockRelease(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

void Record(const void* port, wire::Direction d, const void* bytes, int32_t count, int32_t result) {
  const wire::Stamp now = platform::UtcNow();
  char line[wire::kMaxLine + 2];
  const size_t len = wire::FormatLine(line, wire::kMaxLine, now, uintptr_t(port), d,
                                      static_cast<const uint8_t*>(bytes), count, result);
  Held held;
  if (!g_on.load(std::memory_order_relaxed)) return;
  char run_line[wire::kMaxLine + 2];
  EmitRun(&g_state, port, run_line);
  Emit(&g_state, line, len);
}

// Under the lock: switches to path, or off for an empty one.
void Switch(LogState* s, const char* path) {
  if (std::strcmp(s->path, path) != 0) {
    CloseFile(s);
    std::memcpy(s->path, path, std::strlen(path) + 1);
  }
  // A new setting is a new chance for a file that failed.
  s->failed = false;
  g_on.store(s->path[0] != 0, std::memory_order_relaxed);
}

}  // namespace

void RecordWrite(const void* port, const void* data, int32_t count, int32_t result) {
  Record(port, wire::Direction::kWrite, data, count, result);
}

void RecordRead(const void* port, const void* buf, int32_t max, int32_t result) {
  if (result > 0) {
    Record(port, wire::Direction::kRead, buf, result < max ? result : max, result);
    return;
  }
  Held held;
  if (EmptyRun* r = RunOf(&g_state, port, true)) {
    if (r->reads++ == 0) r->first = platform::UtcNow();
  }
}

void RecordClear(const void* port) { Record(port, wire::Direction::kClear, nullptr, 0, 0); }

void DeviceOpened() {
  char env[wire::kMaxPath] = "";
  char module[wire::kMaxPath] = "";
  char ini_path[wire::kMaxPath] = "";
  char value[wire::kMaxPath] = "";
  char path[wire::kMaxPath] = "";
  const bool has_env = platform::EnvValue(wire::kEnvName, env, sizeof env);
  if (!has_env || !env[0]) {
    // The ini beside the library: its name taken as a path relative to the library's folder.
    char text[4096];
    if (platform::ModulePath(module, sizeof module) &&
        wire::ResolveWireLogPath(nullptr, wire::kIniName, module, ini_path, sizeof ini_path)) {
      const int32_t n = platform::FileReadSmall(ini_path, text, int32_t(sizeof text));
      if (n > 0) wire::IniWireLogValue(text, size_t(n), value, sizeof value);
    }
  }
  wire::ResolveWireLogPath(env, value, module, path, sizeof path);
  Held held;
  ++g_state.devices;
  Switch(&g_state, path);
}

void DeviceClosed(const void* port) {
  Held held;
  if (EmptyRun* r = RunOf(&g_state, port, false)) *r = EmptyRun{};
  if (g_state.devices > 0 && --g_state.devices == 0) Switch(&g_state, "");
}

void UsePath(const char* path) {
  Held held;
  Switch(&g_state, path ? path : "");
  for (EmptyRun& r : g_state.runs) r = EmptyRun{};
}

Counts LineCounts() {
  Held held;
  return g_state.counts;
}

void SetRotateBytesForTest(uint32_t bytes) {
  Held held;
  g_state.rotate_bytes = bytes;
}

}  // namespace smstag::wire_log
