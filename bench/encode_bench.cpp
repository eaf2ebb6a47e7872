// EncodeSubmitPdu for the two longest parts, with every heap call counted while
// the loop runs: operator new anywhere in the process, and malloc, calloc and
// realloc from the driver's code (linked statically, so --wrap reaches it).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/submit_pdu.h"
#include "heap_count.h"
#include "util/msg_list.h"

using bench::g_heap_calls;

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
  if (calls != 0) bench::Fail(state, "the encoder touched the heap");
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

SMSTAG_BENCH_MAIN()
