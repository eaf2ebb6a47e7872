#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "platform/platform.h"

namespace smstag::platform {

struct Thread {
  pthread_t id;
  ThreadFn fn;
  void* arg;
};

namespace {
void* ThreadMain(void* p) {
  auto* t = static_cast<Thread*>(p);
  t->fn(t->arg);
  return nullptr;
}
}  // namespace

Thread* ThreadStart(ThreadFn fn, void* arg) {
  auto* t = new (std::nothrow) Thread{pthread_t(), fn, arg};
  if (!t) return nullptr;
  if (pthread_create(&t->id, nullptr, ThreadMain, t) != 0) {
    delete t;
    return nullptr;
  }
  return t;
}

void ThreadJoin(Thread* t) {
  pthread_join(t->id, nullptr);
  delete t;
}

// A manual-reset event: once signalled it stays signalled for every waiter.
struct Event {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool signalled;
};

Event* EventCreate() {
  auto* e = new (std::nothrow) Event;
  if (!e) return nullptr;
  pthread_mutex_init(&e->mutex, nullptr);
  pthread_cond_init(&e->cond, nullptr);
  e->signalled = false;
  return e;
}
void EventSignal(Event* e) {
  pthread_mutex_lock(&e->mutex);
  e->signalled = true;
  pthread_cond_broadcast(&e->cond);
  pthread_mutex_unlock(&e->mutex);
}
void EventWait(Event* e) {
  pthread_mutex_lock(&e->mutex);
  while (!e->signalled) pthread_cond_wait(&e->cond, &e->mutex);
  pthread_mutex_unlock(&e->mutex);
}
void EventClose(Event* e) {
  pthread_cond_destroy(&e->cond);
  pthread_mutex_destroy(&e->mutex);
  delete e;
}

struct Lock {
  pthread_mutex_t mutex;
};

Lock* LockCreate() {
  auto* l = new (std::nothrow) Lock;
  if (l) pthread_mutex_init(&l->mutex, nullptr);
  return l;
}
void LockTake(Lock* l) { pthread_mutex_lock(&l->mutex); }
void LockRelease(Lock* l) { pthread_mutex_unlock(&l->mutex); }
void LockDestroy(Lock* l) {
  pthread_mutex_destroy(&l->mutex);
  delete l;
}

void RealSleepMs(uint32_t ms) {
  timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace smstag::platform
