// Receive latency in real time: from a message stored in the virtual modem to
// the host's READID showing its key, for host read waits of 2, 20 and 50 ms,
// behind the instant port (replies there at once; a read waits only while
// nothing is) and behind the port of real timing (115200 baud, a listing that
// begins after 200 to 800 ms). Beside it the cycle's floor: the least the
// driver slept in one poll cycle (the fixed sleeps), measured on the instant
// port, and the time of a poll cycle itself. The six runs go at once, each
// with its own driver and modem. A message READID never showed within 10 s
// of the run's end counts as later than any (a percentile it reaches is "inf").
//   receive_latency [--seconds N] (60 by default)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "deliver_compose.h"
#include "host_records.h"
#include "modem_port.h"
#include "platform/platform.h"
#include "text_codec.h"
#include "timing_port.h"
#include "virtual_modem.h"

extern "C" uint32_t HOST_STDCALL PLC_Init(void* ctx, uint32_t spare);

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the thread calling it slept through the driver's sleep seam.
thread_local uint64_t t_slept_ms = 0;

// The driver's side of the port: each "AT+CMGL" written begins a poll cycle;
// the worker's sleeps and the wall time since the last one end the cycle before.
class CycleProbe : public host::PortBackend {
 public:
  explicit CycleProbe(host::PortBackend* port) : port_(port) {}
  void Clear() override { port_->Clear(); }
  int32_t Read(void* buf, int32_t max) override { return port_->Read(buf, max); }
  int32_t Write(const void* data, int32_t count) override {
    if (count >= 7 && std::memcmp(data, "AT+CMGL", 7) == 0) {
      const Clock::time_point now = Clock::now();
      std::lock_guard<std::mutex> g(mu_);
      if (begun_) {
        sleeps_ms_.push_back(double(t_slept_ms - slept_at_));
        cycles_ms_.push_back(std::chrono::duration<double, std::milli>(now - at_).count());
      }
      begun_ = true;
      at_ = now;
      slept_at_ = t_slept_ms;
    }
    return port_->Write(data, count);
  }
  std::vector<double> sleeps() {
    std::lock_guard<std::mutex> g(mu_);
    return sleeps_ms_;
  }
  std::vector<double> cycles() {
    std::lock_guard<std::mutex> g(mu_);
    return cycles_ms_;
  }

 private:
  host::PortBackend* port_;
  std::mutex mu_;
  bool begun_ = false;
  Clock::time_point at_{};
  uint64_t slept_at_ = 0;
  std::vector<double> sleeps_ms_, cycles_ms_;
};

struct Result {
  std::string port;
  int read_wait_ms = 0;
  std::vector<double> latencies_ms, sleeps_ms, cycles_ms;
  int stored = 0;
  bool opened = false;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t rank = size_t(std::ceil(p * double(v.size())));
  return v[std::min(v.size(), std::max<size_t>(rank, 1)) - 1];
}

// One driver on one port for `seconds`: a message stored every 50 to 550 ms,
// READID asked every millisecond, each new key fetched and told by its text.
void Measure(bool real, int read_wait_ms, int seconds, uint32_t seed, Result* r) {
  r->port = real ? "real timing" : "instant";
  r->read_wait_ms = read_wait_ms;
  host::VirtualModem modem(30, seed);
  std::unique_ptr<host::PortBackend> port;
  if (real) {
    host::TimingProfile p = host::RealProfile(115200, 1);
    p.read_wait_ms = read_wait_ms;
    port = std::make_unique<host::TimingPort>(&modem, p, seed);
  } else {
    port = std::make_unique<host::ModemPort>(&modem, std::chrono::milliseconds(read_wait_ms));
  }
  CycleProbe probe(port.get());
  host::HostPort host_port;
  host::HostContext ctx;
  host::BindPort(&host_port, &probe, &ctx);
  host::InitContext(&ctx, &host_port);
  if (PLC_Init(&ctx, 0) != 1) return;
  r->opened = true;
  host::DriverCalls calls(&ctx);
  host::TagRecord readid("READID", 0);
  const uint64_t readid_tag = calls.ParseTag(readid.bytes);

  std::mt19937 rng(seed);
  std::map<int, Clock::time_point> stored_at;  // id -> when it was stored
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  Clock::time_point next_store = Clock::now() + 1s;  // after the open's first cycle
  int next_id = 0;
  std::vector<uint16_t> keys(256);
  while (Clock::now() < end || (!stored_at.empty() && Clock::now() < end + 10s)) {
    const Clock::time_point now = Clock::now();
    if (now >= next_store && now < end) {
      host::DeliverFields f;
      f.sender = "+4915112345678";
      f.text = "latency " + std::to_string(next_id);
      if (modem.LoadMessage(f) >= 0) {
        stored_at[next_id++] = Clock::now();
        r->stored++;
      }
      next_store = now + std::chrono::milliseconds(50 + rng() % 501);
    }
    std::fill(keys.begin(), keys.end(), 0xFFFF);
    calls.Access(readid_tag, keys.data());
    const Clock::time_point seen = Clock::now();
    for (uint16_t key : keys) {
      if (key == 0xFFFF) break;
      host::TagRecord recv("RECV", key);
      std::vector<uint8_t> buf(1024, 0);
      if (!calls.Access(calls.ParseTag(recv.bytes), buf.data())) continue;
      tool::Received got;
      if (!tool::ParseReceived(buf.data(), buf.size(), &got)) continue;
      const std::string text = tool::Utf16ToUtf8(got.text);  // "latency <id>"
      if (text.rfind("latency ", 0) != 0) continue;
      auto it = stored_at.find(std::atoi(text.c_str() + 8));
      if (it == stored_at.end()) continue;
      r->latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(seen - it->second).count());
      stored_at.erase(it);
    }
    std::this_thread::sleep_for(1ms);
  }
  // Never shown within the run: later than any, so that a percentile it
  // reaches reads "inf".
  for (size_t i = 0; i < stored_at.size(); ++i) r->latencies_ms.push_back(INFINITY);
  calls.Close();
  r->sleeps_ms = probe.sleeps();
  r->cycles_ms = probe.cycles();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: receive_latency [--seconds N]\n");
      return 2;
    }
  }
  smstag::platform::SetSleepHook([](uint32_t ms) {
    t_slept_ms += ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  });
  const int waits[] = {2, 20, 50};
  std::vector<Result> results(6);
  std::vector<std::thread> runs;
  for (int real = 0; real < 2; ++real)
    for (int w = 0; w < 3; ++w)
      runs.emplace_back(Measure, real == 1, waits[w], seconds, uint32_t(1 + 3 * real + w),
                        &results[size_t(3 * real + w)]);
  for (std::thread& t : runs) t.join();

  double floor_ms = NAN;
  for (const Result& r : results)
    if (r.port == "instant" && !r.sleeps_ms.empty())
      floor_ms = std::isnan(floor_ms) ? Percentile(r.sleeps_ms, 0)
                                      : std::min(floor_ms, Percentile(r.sleeps_ms, 0));
  std::printf(
      "receive latency, real time, %d s each, six at once: a message stored in the modem to "
      "READID showing it\n",
      seconds);
  std::printf(
      "cycle's floor %.0f ms: the least the worker slept in one poll cycle (instant port)\n",
      floor_ms);
  std::printf("%-12s %9s %8s %8s %8s %8s %10s %12s %12s\n", "port", "read wait", "messages",
              "p50 ms", "p99 ms", "max ms", "p99/floor", "cycle p50 ms", "cycle max ms");
  int status = 0;
  for (const Result& r : results) {
    if (!r.opened) {
      std::printf("%-12s %6d ms  PLC_Init failed\n", r.port.c_str(), r.read_wait_ms);
      status = 1;
      continue;
    }
    const double p99 = Percentile(r.latencies_ms, 0.99);
    const size_t received = size_t(std::count_if(r.latencies_ms.begin(), r.latencies_ms.end(),
                                                 [](double v) { return std::isfinite(v); }));
    std::printf("%-12s %6d ms %4zu/%-4d %8.0f %8.0f %8.0f %10.2f %12.0f %12.0f\n", r.port.c_str(),
                r.read_wait_ms, received, r.stored, Percentile(r.latencies_ms, 0.5), p99,
                Percentile(r.latencies_ms, 1), p99 / floor_ms, Percentile(r.cycles_ms, 0.5),
                Percentile(r.cycles_ms, 1));
  }
  return status;
}
