// Our SMS-DELIVER decoder beside libgammu's on the real PDUs of
// tests/data/deliver.jsonl, in one program of the same i386 build, so that the
// ratio compares like with like. libgammu is timed twice: with the record
// set-up it asks for before each decode (GSM_SetDefaultSMSData), and without
// it (the record copied from one set up beforehand). Hex to octets is timed
// for libgammu too, since our decoder reads the hex itself.
#include <gammu.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codec/deliver_pdu.h"
#include "heap_count.h"
#include "real_pdus.h"

namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

void Counters(benchmark::State& state, long decoded, long calls) {
  const double pdus = double(state.iterations()) * double(bench::RealPdus().size());
  state.counters["decoded_per_mix"] = double(decoded) / double(state.iterations());
  state.counters["heap_calls_per_pdu"] = double(calls) / pdus;
  state.SetItemsProcessed(int64_t(pdus));
}

void BM_Smstag(benchmark::State& state) {
  smstag::DecodedPdu record;
  long decoded = 0;
  const long before = bench::g_heap_calls.load();
  for (auto _ : state) {
    for (const std::string& pdu : bench::RealPdus())
      decoded += smstag::DecodeDeliverPdu(&record, pdu.c_str());
    benchmark::DoNotOptimize(record);
  }
  const long calls = bench::g_heap_calls.load() - before;
  Counters(state, decoded, calls);
  if (calls != 0) bench::Fail(state, "the decoder touched the heap");
}

void GammuMix(benchmark::State& state, bool set_up_each) {
  GSM_Debug_Info* di = GSM_GetGlobalDebug();
  static GSM_SMSMessage sms, clean;
  GSM_SetDefaultSMSData(&clean);
  unsigned char bin[512];
  long decoded = 0;
  for (auto _ : state) {
    for (const std::string& hex : bench::RealPdus()) {
      size_t n = 0;
      for (size_t i = 0; i + 1 < hex.size() && n < sizeof bin; i += 2)
        bin[n++] = (unsigned char)(Nibble(hex[i]) << 4 | Nibble(hex[i + 1]));
      if (set_up_each)
        GSM_SetDefaultSMSData(&sms);
      else
        std::memcpy(&sms, &clean, sizeof sms);
      size_t pos = 0;
      if (GSM_DecodePDUFrame(di, &sms, bin, n, &pos, TRUE) == ERR_NONE) ++decoded;
      benchmark::DoNotOptimize(sms);
    }
  }
  Counters(state, decoded, 0);
}

void BM_GammuWithSetUp(benchmark::State& state) { GammuMix(state, true); }
void BM_GammuWithoutSetUp(benchmark::State& state) { GammuMix(state, false); }

BENCHMARK(BM_Smstag);
BENCHMARK(BM_GammuWithSetUp);
BENCHMARK(BM_GammuWithoutSetUp);

// Keeps the CPU time per PDU of each benchmark for the ratios printed at the
// end: the median where there are repetitions, else the one run.
class Reporter : public benchmark::ConsoleReporter {
 public:
  Reporter() : ConsoleReporter(OO_Tabular) {}
  std::map<std::string, double> us_per_pdu;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.iterations == 0) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      us_per_pdu[r.run_name.function_name] =
          r.cpu_accumulated_time * 1e6 / double(r.iterations) / double(bench::RealPdus().size());
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  if (bench::RealPdus().empty()) {
    std::fprintf(stderr, "no PDUs in " SMSTAG_TESTDATA_DIR "/deliver.jsonl\n");
    return 1;
  }
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& t = reporter.us_per_pdu;
  if (bench::g_failures || t.size() != 3) return 1;
  const double ours = t.at("BM_Smstag");
  const char* tz = std::getenv("TZ");
  std::printf("\nper PDU (%zu real PDUs, i386, one run, TZ %s):\n", bench::RealPdus().size(),
              tz ? tz : "unset");
  std::printf("  smstag DecodeDeliverPdu            %8.3f us\n", ours);
  std::printf("  libgammu with its record set-up    %8.3f us  (%.1f times ours)\n",
              t.at("BM_GammuWithSetUp"), t.at("BM_GammuWithSetUp") / ours);
  std::printf("  libgammu without it                %8.3f us  (%.1f times ours)\n",
              t.at("BM_GammuWithoutSetUp"), t.at("BM_GammuWithoutSetUp") / ours);
  return 0;
}
