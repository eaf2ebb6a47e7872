#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace smstag::platform {

namespace {
struct ThreadStart {
  ThreadFn fn;
  void* arg;
};

DWORD WINAPI ThreadMain(LPVOID p) {
  ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  start.fn(start.arg);
  return 0;
}
}  // namespace

bool StartDetachedThread(ThreadFn fn, void* arg) {
  auto* start = new (std::nothrow) ThreadStart{fn, arg};
  if (!start) return false;
  HANDLE h = CreateThread(nullptr, 0, ThreadMain, start, 0, nullptr);
  if (!h) {
    delete start;
    return false;
  }
  CloseHandle(h);
  return true;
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
