// The receiving side: the decoder on every real PDU of the suite (the mix of
// the libgammu comparison), PollMessages on a long listing, and one idle
// worker cycle. The port here is a canned responder that allocates nothing,
// so every heap call counted is the driver's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "abi/host_abi.h"
#include "codec/deliver_pdu.h"
#include "heap_count.h"
#include "modem/modem_init.h"
#include "modem/wire_log.h"
#include "platform/platform.h"
#include "real_pdus.h"
#include "sms/receive/poll.h"
#include "state/driver_state.h"

namespace {

void Report(benchmark::State& state, long calls, int64_t per_iteration_items) {
  state.counters["heap_calls_per_iter"] =
      benchmark::Counter(double(calls) / double(state.iterations()));
  state.SetItemsProcessed(state.iterations() * per_iteration_items);
}

// Every PDU of deliver.jsonl: the mix that bench/peer/gammu_decode.cpp runs
// through libgammu, for the ratio that make bench prints.
void BM_DecodeAllRealPdus(benchmark::State& state) {
  const auto& mix = bench::RealPdus();
  smstag::DecodedPdu record;
  const long before = bench::g_heap_calls.load();
  for (auto _ : state) {
    for (const std::string& pdu : mix)
      benchmark::DoNotOptimize(smstag::DecodeDeliverPdu(&record, pdu.c_str()));
    benchmark::ClobberMemory();
  }
  const long calls = bench::g_heap_calls.load() - before;
  Report(state, calls, int64_t(mix.size()));
  state.SetLabel(std::to_string(mix.size()) + " PDUs per iteration");
  if (calls != 0) bench::Fail(state, "the decoder touched the heap");
}
BENCHMARK(BM_DecodeAllRealPdus);

// Answers each command at once from fixed texts; the listing is built once.
class CannedPort {
 public:
  std::string listing;
  const char* pending = "";
  size_t left = 0;

  void Command(const char* cmd, int32_t count) {
    const std::string_view c(cmd, size_t(count));
    if (c.rfind("AT+CMGL", 0) == 0) return Give(listing.c_str(), listing.size());
    if (c.rfind("AT+CSQ", 0) == 0) return Give(kCsq, sizeof kCsq - 1);
    if (c.rfind("AT+COPS?", 0) == 0) return Give(kCops, sizeof kCops - 1);
    if (c.rfind("AT+CSCA?", 0) == 0) return Give(kCsca, sizeof kCsca - 1);
    Give(kOk, sizeof kOk - 1);
  }
  int32_t Read(void* buf, int32_t max) {
    const size_t n = left < size_t(max) ? left : size_t(max);
    std::memcpy(buf, pending, n);
    pending += n;
    left -= n;
    return int32_t(n);
  }

 private:
  static constexpr char kOk[] = "\r\nOK\r\n";
  static constexpr char kCsq[] = "\r\n+CSQ: 23,99\r\n\r\nOK\r\n";
  static constexpr char kCops[] = "\r\n+COPS: 0,0,\"OPERATOR\"\r\n\r\nOK\r\n";
  static constexpr char kCsca[] = "\r\n+CSCA: \"+8613800100500\",145\r\n\r\nOK\r\n";
  void Give(const char* text, size_t n) {
    pending = text;
    left = n;
  }
};

// The host's port object with its operations at the host's offsets.
struct Port {
  uint8_t host_private[0xa4];
  int32_t(SMSTAG_STDCALL* clear)(Port*, uint32_t);
  int32_t(SMSTAG_STDCALL* set)(Port*, uint32_t);
  int32_t(SMSTAG_STDCALL* read)(Port*, uint32_t, void*, int32_t);
  int32_t(SMSTAG_STDCALL* write)(Port*, void*, const void*, int32_t);
  CannedPort* canned;
};
static_assert(offsetof(Port, clear) == smstag::abi::kPortClear);
static_assert(offsetof(Port, write) == smstag::abi::kPortWrite);

int32_t SMSTAG_STDCALL PortNop(Port*, uint32_t) { return 1; }
int32_t SMSTAG_STDCALL PortRead(Port* p, uint32_t, void* buf, int32_t max) {
  return p->canned->Read(buf, max);
}
int32_t SMSTAG_STDCALL PortWrite(Port* p, void*, const void* data, int32_t count) {
  p->canned->Command(static_cast<const char*>(data), count);
  return count;
}

struct Rig {
  CannedPort canned;
  Port port = {};
  alignas(8) uint8_t ctx[0x140] = {};
  smstag::DriverState* state = smstag::CreateDriverState();

  Rig() {
    port.clear = PortNop;
    port.set = PortNop;
    port.read = PortRead;
    port.write = PortWrite;
    port.canned = &canned;
    smstag::abi::Put<void*>(ctx, smstag::abi::kCtxPort, &port);
    smstag::abi::Put<void*>(ctx, smstag::abi::kCtxDriverState, state);
    smstag::platform::SetSleepHook([](uint32_t) {});
  }
  ~Rig() { smstag::DestroyDriverState(state); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  void ClearLists() { smstag::ClearLists(state); }
  smstag::PlcContext* plc() { return reinterpret_cast<smstag::PlcContext*>(ctx); }
};

// A full storage of state.range(0) entries of the real PDU mix, then "OK".
void BM_PollLongListing(benchmark::State& state) {
  Rig rig;
  const auto& mix = bench::RealPdus();
  const int entries = int(state.range(0));
  for (int i = 0; i < entries; ++i) {
    const std::string& pdu = mix[size_t(i) % mix.size()];
    const int smsc = std::stoi(pdu.substr(0, 2), nullptr, 16);
    char header[48];
    std::snprintf(header, sizeof header, "\r\n+CMGL: %d,1,,%d\r\n", i,
                  int(pdu.size() / 2) - 1 - smsc);
    rig.canned.listing += header + pdu;
  }
  rig.canned.listing += "\r\n\r\nOK\r\n";
  long calls = 0;
  for (auto _ : state) {
    const long before = bench::g_heap_calls.load();
    smstag::PollMessages(rig.plc());
    calls += bench::g_heap_calls.load() - before;
    state.PauseTiming();
    rig.ClearLists();
    state.ResumeTiming();
  }
  Report(state, calls, entries);
  state.SetLabel(std::to_string(rig.canned.listing.size()) + " bytes listed");
}
BENCHMARK(BM_PollLongListing)->Arg(30)->Arg(100);

// What the worker does in one pass with nothing stored and nothing queued:
// the poll, no deletion, the status re-run with three attempts per command.
void BM_IdleWorkerCycle(benchmark::State& state) {
  Rig rig;
  rig.canned.listing = "\r\nOK\r\n";
  const long before = bench::g_heap_calls.load();
  for (auto _ : state) {
    smstag::PollMessages(rig.plc());
    smstag::ModemInit(rig.plc(), 3);
  }
  const long calls = bench::g_heap_calls.load() - before;
  Report(state, calls, 1);
  if (calls != 0) bench::Fail(state, "the idle worker cycle touched the heap");
}
BENCHMARK(BM_IdleWorkerCycle);

// The same pass with the wire log on: its 40 or so lines written to a file
// in the system's temporary folder, rotated as the driver rotates it.
void BM_IdleWorkerCycleWireLog(benchmark::State& state) {
  Rig rig;
  rig.canned.listing = "\r\nOK\r\n";
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("smstag-bench-" + std::to_string(getpid()) + ".log"))
                               .string();
  smstag::wire_log::UsePath(path.c_str());
  const smstag::wire_log::Counts lines_before = smstag::wire_log::LineCounts();
  const long before = bench::g_heap_calls.load();
  for (auto _ : state) {
    smstag::PollMessages(rig.plc());
    smstag::ModemInit(rig.plc(), 3);
  }
  const long calls = bench::g_heap_calls.load() - before;
  const smstag::wire_log::Counts lines = smstag::wire_log::LineCounts();
  smstag::wire_log::UsePath("");
  uintmax_t bytes = 0;
  for (int i = 0; i <= smstag::wire_log::kKeptFiles; ++i) {
    const std::string name = i ? path + "." + std::to_string(i) : path;
    std::error_code missing;
    const uintmax_t size = std::filesystem::file_size(name, missing);
    if (!missing) bytes += size;
    std::filesystem::remove(name, missing);
  }
  Report(state, calls, 1);
  state.counters["lines_per_iter"] =
      benchmark::Counter(double(lines.written - lines_before.written) / double(state.iterations()));
  state.SetLabel(std::to_string(bytes / 1024) + " KiB left in the log and its older files");
  if (calls != 0) bench::Fail(state, "the wire log touched the heap");
  if (lines.dropped != lines_before.dropped) bench::Fail(state, "the wire log dropped lines");
}
BENCHMARK(BM_IdleWorkerCycleWireLog);

}  // namespace

SMSTAG_BENCH_MAIN()
