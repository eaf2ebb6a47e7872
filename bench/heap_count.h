// Counts every heap call while a benchmark loop runs: operator new anywhere in
// the process, and malloc, calloc and realloc from the driver's code (linked
// statically, so --wrap reaches it). Include in exactly one file per program.
#pragma once
#include <atomic>
#include <cstdlib>
#include <new>

namespace bench {
inline std::atomic<long> g_heap_calls{0};
}  // namespace bench

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  bench::g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#if defined(SMSTAG_BENCH_WRAPS_MALLOC)
extern "C" {
void* __real_malloc(std::size_t);
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
void* __wrap_malloc(std::size_t n) {
  bench::g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __real_malloc(n);
}
void* __wrap_calloc(std::size_t n, std::size_t size) {
  bench::g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, std::size_t n) {
  bench::g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __real_realloc(p, n);
}
}
#endif
