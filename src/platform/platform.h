// The few kernel services the driver needs: a thread, a manual-reset event, a
// lock and a sleep. One implementation per platform.
#pragma once
#include <cstdint>

namespace smstag::platform {

using ThreadFn = void (*)(void* arg);

struct Thread;
// Starts fn(arg) on a new thread; null when none could be created.
Thread* ThreadStart(ThreadFn fn, void* arg);
// Returns once the thread has ended, out of the library's code for good, and
// frees its record: after this the library may be unloaded.
void ThreadJoin(Thread* t);

struct Event;  // manual reset, created unsignalled
Event* EventCreate();
void EventSignal(Event* e);
void EventWait(Event* e);  // no time-out
void EventClose(Event* e);

struct Lock;
Lock* LockCreate();
void LockTake(Lock* l);
void LockRelease(Lock* l);
void LockDestroy(Lock* l);

// Every driver sleep goes through here.
void SleepMs(uint32_t ms);

// Test seam: when set, SleepMs calls this instead of sleeping. Nothing in the
// shipped library sets it.
using SleepHook = void (*)(uint32_t ms);
void SetSleepHook(SleepHook hook);

class LockGuard {
 public:
  explicit LockGuard(Lock* l) : lock_(l) { LockTake(lock_); }
  ~LockGuard() { LockRelease(lock_); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock* lock_;
};

}  // namespace smstag::platform
