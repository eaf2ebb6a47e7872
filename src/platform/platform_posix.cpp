/*
 * Implements threads, events, locks, sleep and the file services on POSIX calls. Thread, Event and
 * Lock records come from the heap without throwing, so a failed allocation shows as null, and each
 * live one is freed by its own ThreadJoin, EventClose or LockDestroy. A File is a bare descriptor
 * that owns nothing, so its opener must close it.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/files.h"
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
  // The new thread may run before this call returns, so fn and arg are filled in beforehand and
  // ThreadMain never reads id.
  if (pthread_create(&t->id, nullptr, ThreadMain, t) != 0) {
    delete t;
    return nullptr;
  }
  return t;
}

void ThreadJoin(Thread* t) {
  pthread_join(t->id, nullptr);
  // ThreadMain reads the record, so it may go only after the join.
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
// The flag is tested under the mutex, so a signal sent before the wait is not lost; the loop
// absorbs spurious wake-ups.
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
  // 1500 ms becomes 1 s and 500000000 ns. When a signal interrupts the sleep, nanosleep leaves the
  // remaining time in left, and the loop sleeps only that.
  timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace smstag::platform

// The wire log's file services.
namespace smstag::platform {

File FileOpenAppend(const char* path) {
  // O_APPEND puts each write at the file's current end; O_CLOEXEC keeps the descriptor out of
  // programs started by exec.
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd < 0 ? kNoFile : File{fd};
}

uint32_t FileSize(File f) {
  struct stat st {};
  // A failed fstat gives 0, the same as an empty file.
  return fstat(int(f.handle), &st) == 0 ? uint32_t(st.st_size) : 0;
}

bool FileWrite(File f, const void* data, uint32_t n) {
  return write(int(f.handle), data, n) == ssize_t(n);
}

void FileClose(File f) { close(int(f.handle)); }

bool FileRename(const char* from, const char* to) { return std::rename(from, to) == 0; }

int32_t FileReadSmall(const char* path, char* buf, int32_t max) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // A single read, with no terminator added: the caller must go by the returned count.
  const ssize_t got = read(fd, buf, size_t(max));
  close(fd);
  return got < 0 ? -1 : int32_t(got);
}

namespace {
// Initialised statically, so it needs no creation step that two threads could race for.
pthread_mutex_t g_library_lock = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

void LibraryLockTake() { pthread_mutex_lock(&g_library_lock); }
void LibraryLockRelease() { pthread_mutex_unlock(&g_library_lock); }

bool ModulePath(char* out, size_t cap) {
  Dl_info info{};
  // Looks up this function's own address, which lies in whichever module the code was linked into.
  if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return false;
  const size_t n = std::strlen(info.dli_fname);
  // The terminator needs room too: with a cap of 260, at most 259 characters fit.
  if (n == 0 || n >= cap) return false;
  std::memcpy(out, info.dli_fname, n + 1);
  return true;
}

// A variable that is set but empty gives true and an empty string.
bool EnvValue(const char* name, char* out, size_t cap) {
  const char* v = std::getenv(name);
  if (!v) return false;
  const size_t n = std::strlen(v);
  if (n >= cap) return false;
  std::memcpy(out, v, n + 1);
  return true;
}

wire::Stamp UtcNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm t{};
  gmtime_r(&now.tv_sec, &t);
  // tm counts years from 1900 and months from 0. The division truncates, so 999999999 ns gives 999
  // and never 1000.
  return wire::Stamp{uint16_t(t.tm_year + 1900),
                     uint8_t(t.tm_mon + 1),
                     uint8_t(t.tm_mday),
                     uint8_t(t.tm_hour),
                     uint8_t(t.tm_min),
                     uint8_t(t.tm_sec),
                     uint16_t(now.tv_nsec / 1000000)};
}

const char kLineEnd[] = "\n";

}  // namespace smstag::platform
