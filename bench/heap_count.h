// Counts every heap call while a benchmark loop runs: operator new anywhere in
// the process, and malloc, calloc and realloc from the driver's code (linked
// statically, so --wrap reaches it). Include in exactly one file per program.
// A benchmark that breaks a promise (a heap call where none may be) fails the
// program's exit status too, so that make bench fails on it.
#pragma once
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace bench {
inline std::atomic<long> g_heap_calls{0};
inline std::atomic<int> g_failures{0};

inline void Fail(benchmark::State& state, const char* why) {
  ++g_failures;
  state.SkipWithError(why);
}

inline int RunAll(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_failures == 0) return 0;
  std::fprintf(stderr, "%d benchmark(s) failed a check\n", g_failures.load());
  return 1;
}
}  // namespace bench

#define SMSTAG_BENCH_MAIN() \
  int main(int argc, char** argv) { return bench::RunAll(argc, argv); }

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
