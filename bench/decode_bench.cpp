// DecodeDeliverPdu and StoreMessages on a mix of published PDUs, with every
// heap call counted while the loop runs: operator new anywhere in the
// process, and malloc, calloc and realloc from the driver's code (linked
// statically, so --wrap reaches it). Decoding must not touch the heap.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/deliver_pdu.h"
#include "codec/message_store.h"
#include "heap_count.h"
#include "util/msg_list.h"

using bench::g_heap_calls;

namespace {

// From tests/data/deliver.jsonl: 7-bit plain, with the extension table, long,
// alphanumeric sender; UCS-2; 8-bit; two parts of one message; a 16-bit reference.
const char* const kMix[] = {
    // faucamp/python-gsmmodem:test/test_pdu.py
    "07915892000000F0040B915892214365F700007040213252242331493A283D0795C3F33C88FE06C9CB6132885EC6D3"
    "41EDF27C1E3E97E7207B3A0C0A5241E377BB1D7693E72E",
    // linux-mobile-broadband/ModemManager:src/tests/test-sms-part-3gpp.c
    "07912104442961F4040B916171957291F800001120821105050A6AC8B2BC7C9A83C220F6DB7D2ECB41EDF27C1E3E97"
    "411BDE06754FD3D1A0F9BB5D0695F1F4B29B5C2683C6E8B03C3CA697E5F34D6AE303D1D1F2F7DD0D4ABB59A0797D8C"
    "0685E7A00028EC26832A960B28EC2683BE6050780EBA97D96C17",
    // faucamp/python-gsmmodem:test/test_modem.py
    "07917248010080F020109172480010359099990000312070101344809FCEF21D14769341E8B2BC0CA2BF41737A381F"
    "0211DFEE131DA4AECFE92079798C0ECBCF65D0B40A0D0E9141E9B1080ABBC9A073990ECABFEB7290BC3C4687E5E732"
    "19144ECBE9E976796594168BA06199CD1E82E86FD0B0CC660F41EDB47B0E3281A6CDE97C659497CB2072981E06D1DF"
    "A0FABC0C0ABBF3F474BBEC02514D4350180E67E75DA06199CD060D01",
    // linux-mobile-broadband/ModemManager:src/tests/test-sms-part-3gpp.c
    "07919730071111F10414D04937BD2C7797E9D3E614000811309291024061080442043504410442",
    // linux-mobile-broadband/ModemManager:src/tests/test-sms-part-3gpp.c (both parts)
    "07912160130320F5440B916171056429F5000021405291650569A00500034C0201A9E8F41C949E83C2207B599E07B1"
    "DFEE33885E9ED341E4F23C7D7697C920FA1B54C697E5E3F4BC0C6AD7D9F434081E96D341E3303C2C4EB3D3F4BC0B94"
    "A483E6E8779D4D06CDD1EF3BA80E0785E7A0B7BB0C6A97E7F3F0B9CC02B9DF7450780EA2DFDF2C50780EA2A3CBA0BA"
    "9B5C96B3F369F71954768FDFE4B4FB0C9297E1F2F2BCECA6CF41",
    "07912160130320F6440B916171056429F5000021405291651569320500034C0202E9E8301D44479741F0B09C3E0785"
    "E56590BCCC0ED3CB6410FD0D7ABBCBA0B0FB4D4797E52E10",
    // linux-mobile-broadband/ModemManager:src/tests/test-sms-part-3gpp.c
    "07912143658709F1040B918100551512F20004111010214365000AE8329BFD4697D9EC37DE",
    // rilmodem/ofono:unit/test-sms.c
    "038121F340048155550119906041001222048C0500031E0301041804420430043A002C00200410043B0435043A0441"
    "0430043D04340440002000200441043B044304480430043B00200437043000200434043204350440044C044E002000"
    "2004380020002004320441043500200431043E043B044C044804350020043F0440043504380441043F043E043B043D"
    "044F043B0441044F002000200433043D0435",
    // linux-mobile-broadband/ModemManager:src/tests/test-sms-part-3gpp.c
    "07911356131313F64004850120390011609232239180A006080400100201D7327BFD6EB340E2321BF46E83EA7790F5"
    "9D1E97DBE1341B442F83C465763D3DA797E56537C81D0ECB41AB59CC1693C16031D96C064241E5656838AF03A96230"
    "982A269BCD462917C8FA4E8FCBED709A0D7ABBE9F6B0FB5C7683D27350984D4FABC9A0B33C4C4FCF5D20EBFB2D079D"
    "CB62793DBD06D9C36E50FB2D4E97D9A0B49B5E96BBCB",
    // gammu/gammu:tests/at-sms/04.dump
    "07914487200030230406D04F59040000601191806243009F4F990E947DD741EEF71D840EDBCBA0FCBB2E0751CB783A"
    "28E8CED3D3ED3268068381AA4B10BD8CA7CF412650AC2904BDCD2072981E06D1DFA0FABC0CA2A3D373509B8E7681A4"
    "E576B92D2ECB41F43788FE86B7EA7010280603BDE5A0F65B5E0689CBE6B7BC0C8ADD6232980D447F83CE653A28FFAE"
    "CB416679B90C0AB3D9EF7BD83D2E83DC653C1DD4A6A301",
};
// Adjacent literals join into one string, so only the commas separate entries: ten PDUs, the two
// parts of the split message counted apart. Kept as a signed int so that the loops and the tally
// below compare like types.
constexpr int kMixSize = int(sizeof kMix / sizeof kMix[0]);

// Length of the whole mix in hex digits, two for each octet, so the byte rate reported below is
// that of the text the decoder reads, not of the binary PDU.
int64_t MixChars() {
  int64_t n = 0;
  for (const char* pdu : kMix) n += int64_t(std::strlen(pdu));
  return n;
}

// One record is reused for the whole run, and the heap count is a difference of two readings,
// because the process-wide counter is not reset between benchmarks.
void BM_DecodeMix(benchmark::State& state) {
  smstag::DecodedPdu record;
  int32_t decoded = 0;
  const long before = g_heap_calls.load();
  for (auto _ : state) {
    for (const char* pdu : kMix) {
      // The return values are summed rather than tested here, which keeps a branch out of the
      // timed loop; the total is checked once at the end.
      decoded += smstag::DecodeDeliverPdu(&record, pdu);
      // Makes the compiler treat the record as used, so the writes of the decode can't be dropped
      // as dead.
      benchmark::DoNotOptimize(record);
    }
  }
  // Must be read before the counters are set: filling that map allocates through the counted
  // operator new and would show up as heap calls of the decoder.
  const long calls = g_heap_calls.load() - before;
  state.counters["heap_calls"] =
      benchmark::Counter(double(calls), benchmark::Counter::kAvgIterations);
  // Scaled by the iterations and divided by the time: 1000 iterations of ten PDUs in 0.01 s show
  // as 1,000,000 per second.
  state.counters["pdus"] =
      benchmark::Counter(double(kMixSize), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * MixChars());
  if (calls != 0) bench::Fail(state, "the decoder touched the heap");
  // Holds only if every call returned 1: three iterations must give 30.
  if (decoded != int32_t(state.iterations()) * kMixSize)
    bench::Fail(state, "a PDU of the mix did not decode");
}

// One poll's worth: the mix listed, decoded, stored and joined. The heap
// calls are the nodes of raw_list, inbox and part_list.
void BM_StoreMix(benchmark::State& state) {
  // The lists outlive the iterations. Nothing here clears raw, so the loop relies on StoreMessages
  // to empty it; otherwise each pass would begin with the nodes of the last.
  smstag::MsgList raw = {}, inbox = {}, parts = {};
  for (auto _ : state) {
    // Building the input list stays outside the measured time.
    state.PauseTiming();
    for (int i = 0; i < kMixSize; ++i)
      smstag::MsgList_Append(
          &raw, smstag::MsgNode_New(uint16_t(i + 1), kMix[i], uint16_t(std::strlen(kMix[i]))));
    state.ResumeTiming();
    smstag::StoreMessages(&raw, &inbox, &parts, uint64_t{0});
    state.PauseTiming();
    benchmark::DoNotOptimize(inbox.count);
    // Emptied while the timer is stopped, so freeing isn't measured and the lists don't grow from
    // pass to pass.
    smstag::MsgList_Clear(&inbox);
    smstag::MsgList_Clear(&parts);
    // Each pass has to end with the timer running, because the next one opens by pausing it.
    state.ResumeTiming();
  }
  state.counters["pdus"] =
      benchmark::Counter(double(kMixSize), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_DecodeMix);
BENCHMARK(BM_StoreMix);

}  // namespace

// Expands to main, so it stands outside the unnamed namespace. The exit status is 1 if any check
// above called Fail.
SMSTAG_BENCH_MAIN()
