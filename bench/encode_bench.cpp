// EncodeSubmitPdu for the two longest parts, with every heap call counted while
// the loop runs: operator new anywhere in the process, and malloc, calloc and
// realloc from the driver's code (linked statically, so --wrap reaches it).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sms/send/submit_pdu.h"
#include "util/msg_list.h"

namespace {
std::atomic<long> g_heap_calls{0};
}  // namespace

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  g_heap_calls.fetch_add(1, std::memory_order_relaxed);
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
  g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __real_malloc(n);
}
void* __wrap_calloc(std::size_t n, std::size_t size) {
  g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, std::size_t n) {
  g_heap_calls.fetch_add(1, std::memory_order_relaxed);
  return __real_realloc(p, n);
}
}
#endif

namespace {

smstag::SubmitParams Params(bool concatenated) {
  smstag::SubmitParams p = {};
  p.first_octet = smstag::kFirstOctetSubmit;
  p.address_type = smstag::kAddressInternational;
  p.coding_scheme = smstag::kCodingUcs2;
  std::strcpy(p.number, "+4915112345678");
  for (int i = 0; i < smstag::kMaxTextChars; ++i) p.text[i] = uint16_t(0x4E00 + i);
  if (concatenated) {
    p.first_octet |= smstag::kFirstOctetUdhi;
    p.udh_ref = 7;
    p.udh_total = 4;
    p.udh_seq = 2;
  }
  return p;
}

void Encode(benchmark::State& state, bool concatenated, int32_t chars) {
  const smstag::SubmitParams params = Params(concatenated);
  const int32_t part = concatenated ? 1 : 0;
  char out[smstag::kPduBufferSize];
  const long before = g_heap_calls.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(smstag::EncodeSubmitPdu(&params, out, part, 2 * chars));
    benchmark::ClobberMemory();
  }
  const long calls = g_heap_calls.load() - before;
  state.counters["heap_calls"] =
      benchmark::Counter(double(calls), benchmark::Counter::kAvgIterations);
  state.counters["pdu_digits"] = double(std::strlen(out));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::strlen(out)));
  if (calls != 0) state.SkipWithError("the encoder touched the heap");
}

void BM_EncodeConcatenatedPart67(benchmark::State& state) { Encode(state, true, 67); }
void BM_EncodeSinglePart70(benchmark::State& state) { Encode(state, false, 70); }

// Shows that the count sees the driver's own allocations: a list node with a
// data block is two callocs.
void BM_CountingControlMsgNode(benchmark::State& state) {
  smstag::MsgList list = {};
  const char data[4] = {1, 2, 3, 4};
  const long before = g_heap_calls.load();
  for (auto _ : state) {
    smstag::MsgList_Append(&list, smstag::MsgNode_New(1, data, 4));
    smstag::MsgList_Clear(&list);
  }
  state.counters["heap_calls"] =
      benchmark::Counter(double(g_heap_calls.load() - before), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_EncodeConcatenatedPart67);
BENCHMARK(BM_EncodeSinglePart70);
BENCHMARK(BM_CountingControlMsgNode);

}  // namespace

BENCHMARK_MAIN();
