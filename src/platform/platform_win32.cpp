#include <windows.h>

#include <new>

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
