#include <windows.h>

#include <new>

#include "platform/files.h"
#include "platform/platform.h"

namespace smstag::platform {

struct Thread {
  HANDLE handle;
  ThreadFn fn;
  void* arg;
};

namespace {
DWORD WINAPI ThreadMain(LPVOID p) {
  auto* t = static_cast<Thread*>(p);
  t->fn(t->arg);
  return 0;
}
}  // namespace

Thread* ThreadStart(ThreadFn fn, void* arg) {
  auto* t = new (std::nothrow) Thread{nullptr, fn, arg};
  if (!t) return nullptr;
  t->handle = CreateThread(nullptr, 0, ThreadMain, t, 0, nullptr);
  if (!t->handle) {
    delete t;
    return nullptr;
  }
  return t;
}

// The handle is signalled only when the thread has ended, after its detach
// notifications: no code of the library runs on it any more.
void ThreadJoin(Thread* t) {
  WaitForSingleObject(t->handle, INFINITE);
  CloseHandle(t->handle);
  delete t;
}

struct Event {
  HANDLE handle;
};

Event* EventCreate() {
  HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!h) return nullptr;
  auto* e = new (std::nothrow) Event{h};
  if (!e) CloseHandle(h);
  return e;
}
void EventSignal(Event* e) { SetEvent(e->handle); }
void EventWait(Event* e) { WaitForSingleObject(e->handle, INFINITE); }
void EventClose(Event* e) {
  CloseHandle(e->handle);
  delete e;
}

struct Lock {
  CRITICAL_SECTION cs;
};

Lock* LockCreate() {
  auto* l = new (std::nothrow) Lock;
  if (l) InitializeCriticalSection(&l->cs);
  return l;
}
void LockTake(Lock* l) { EnterCriticalSection(&l->cs); }
void LockRelease(Lock* l) { LeaveCriticalSection(&l->cs); }
void LockDestroy(Lock* l) {
  DeleteCriticalSection(&l->cs);
  delete l;
}

void RealSleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace smstag::platform

// The wire log's file services, as Windows XP has them.

// The module this code is in, whether a DLL or the program it is linked into.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace smstag::platform {

namespace {
HANDLE HandleOf(File f) { return reinterpret_cast<HANDLE>(f.handle); }
}  // namespace

File FileOpenAppend(const char* path) {
  HANDLE h =
      CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : File{reinterpret_cast<intptr_t>(h)};
}

uint32_t FileSize(File f) {
  const DWORD size = GetFileSize(HandleOf(f), nullptr);
  return size == INVALID_FILE_SIZE ? 0 : uint32_t(size);
}

bool FileWrite(File f, const void* data, uint32_t n) {
  DWORD written = 0;
  return WriteFile(HandleOf(f), data, DWORD(n), &written, nullptr) && written == n;
}

void FileClose(File f) { CloseHandle(HandleOf(f)); }

bool FileRename(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

int32_t FileReadSmall(const char* path, char* buf, int32_t max) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  DWORD got = 0;
  const BOOL ok = ReadFile(h, buf, DWORD(max), &got, nullptr);
  CloseHandle(h);
  return ok ? int32_t(got) : -1;
}

namespace {
CRITICAL_SECTION g_library_lock;
// 0: not made, 1: being made, 2: ready. XP has no one-time initialisation call.
volatile LONG g_library_lock_state = 0;
}  // namespace

void LibraryLockTake() {
  if (g_library_lock_state != 2) {
    if (InterlockedCompareExchange(&g_library_lock_state, 1, 0) == 0) {
      InitializeCriticalSection(&g_library_lock);
      InterlockedExchange(&g_library_lock_state, 2);
    } else {
      while (g_library_lock_state != 2) Sleep(0);
    }
  }
  EnterCriticalSection(&g_library_lock);
}

void LibraryLockRelease() { LeaveCriticalSection(&g_library_lock); }

bool ModulePath(char* out, size_t cap) {
  const DWORD n = GetModuleFileNameA(reinterpret_cast<HMODULE>(&__ImageBase), out, DWORD(cap));
  // XP fills the buffer without a terminator when the path is cut.
  return n > 0 && n < cap;
}

bool EnvValue(const char* name, char* out, size_t cap) {
  const DWORD n = GetEnvironmentVariableA(name, out, DWORD(cap));
  return n > 0 && n < cap;
}

wire::Stamp UtcNow() {
  SYSTEMTIME t;
  GetSystemTime(&t);
  return wire::Stamp{uint16_t(t.wYear),        uint8_t(t.wMonth),  uint8_t(t.wDay),
                     uint8_t(t.wHour),         uint8_t(t.wMinute), uint8_t(t.wSecond),
                     uint16_t(t.wMilliseconds)};
}

const char kLineEnd[] = "\r\n";

}  // namespace smstag::platform
