// A host unloads its drivers when a project closes, often right after the
// close. Open, close and unload in a loop, with the worker in its poll cycle
// at each close: the close must not return before the worker thread has left
// the library, or the unload takes the code from under its last instructions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_library.h"
#include "host_records.h"
#include "modem_port.h"
#include "virtual_modem.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr int kRounds = 200;
constexpr int kLanes = 8;
#else
constexpr int kRounds = 1000;
constexpr int kLanes = 20;
#endif

#if defined(_WIN32)
// The worker's own thread handle, taken at its first port call: signalled once
// the thread has ended, after its detach notifications.
class WorkerWatch {
 public:
  WorkerWatch() = default;
  WorkerWatch(const WorkerWatch&) = delete;
  WorkerWatch& operator=(const WorkerWatch&) = delete;
  ~WorkerWatch() {
    if (thread_) CloseHandle(thread_);
  }
  void OnWorkerThread() {
    if (!thread_)
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread_,
                      SYNCHRONIZE, FALSE, 0);
  }
  bool Ended() const { return thread_ && WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE thread_ = nullptr;
};
#else
// Lives on the worker thread from its first port call; its destructor runs as
// the thread ends, after the thread function has returned. It sets its flag a
// little late on purpose, so that a close that does not wait for the thread's
// end is seen every time, not only when the scheduler happens to be slow.
struct ThreadEndMark {
  std::shared_ptr<std::atomic<bool> > ended;
  ~ThreadEndMark() {
    if (!ended) return;
    std::this_thread::sleep_for(20ms);
    ended->store(true);
  }
};
thread_local ThreadEndMark t_end_mark;

class WorkerWatch {
 public:
  void OnWorkerThread() {
    if (!t_end_mark.ended) t_end_mark.ended = ended_;
  }
  bool Ended() const { return ended_->load(); }

 private:
  // Shared with the mark, which outlives this watch when a close returns early.
  std::shared_ptr<std::atomic<bool> > ended_ = std::make_shared<std::atomic<bool> >(false);
};
#endif

// The virtual modem's port, watching the thread of the calls that come from
// the worker (any thread but the one that opened the driver).
class WatchedPort : public host::PortBackend {
 public:
  explicit WatchedPort(host::PortBackend* inner) : inner_(inner) {}
  void Clear() override {
    Note();
    inner_->Clear();
  }
  void Set() override {
    Note();
    inner_->Set();
  }
  int32_t Read(void* buf, int32_t max) override {
    Note();
    return inner_->Read(buf, max);
  }
  int32_t Write(const void* data, int32_t count) override {
    Note();
    return inner_->Write(data, count);
  }

  bool worker_called() const { return worker_called_.load(); }
  // Only once worker_called() has been seen.
  bool worker_ended() const { return watch_.Ended(); }

 private:
  void Note() {
    if (std::this_thread::get_id() == opener_) return;
    watch_.OnWorkerThread();
    worker_called_.store(true);
  }

  host::PortBackend* inner_;
  const std::thread::id opener_ = std::this_thread::get_id();
  WorkerWatch watch_;
  std::atomic<bool> worker_called_{false};
};

bool StillLoaded(const fs::path& lib) {
#if defined(_WIN32)
  return GetModuleHandleA(lib.filename().string().c_str()) != nullptr;
#else
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(lib.string()) != std::string::npos;
#endif
}

struct LaneResult {
  int rounds = 0;
  int worker_alive_after_close = 0;
  int still_loaded_after_unload = 0;
  std::string first_error;
  void Fail(const std::string& what) {
    if (first_error.empty()) first_error = "round " + std::to_string(rounds) + ": " + what;
  }
};

// One round: load, open, wait until the worker is in its first poll cycle,
// close, unload.
void Round(const fs::path& lib_path, LaneResult* r) {
  {
    host::DriverLibrary lib;
    std::string error;
    if (!lib.Load(lib_path.string(), &error)) return r->Fail(error);
    host::VirtualModem modem;
    host::ModemPort modem_port(&modem, 2ms);
    WatchedPort port(&modem_port);
    host::HostPort host_port;
    host::HostContext ctx;
    host::BindPort(&host_port, &port, &ctx);
    host::InitContext(&ctx, &host_port);
    if (lib.init()(&ctx, 0) != 1) return r->Fail("PLC_Init refused");

    // No deadline: a worker that never reaches the port meets ctest's time-out.
    while (!port.worker_called()) std::this_thread::sleep_for(1ms);

    host::DriverCalls calls(&ctx);
    if (calls.Close() != 1) r->Fail("PLC_Close refused");
    if (!port.worker_ended()) {
      ++r->worker_alive_after_close;
      r->Fail("PLC_Close returned while the worker thread was still running");
    }
  }  // the library is unloaded here, straight after the close
  if (StillLoaded(lib_path)) {
    ++r->still_loaded_after_unload;
    r->Fail("the library stayed mapped after its unload");
  }
  ++r->rounds;
}

#if defined(_WIN32)
// A fault on a worker thread must fail the test: wine's own handler can end
// the process with status 0.
LONG WINAPI OnCrash(EXCEPTION_POINTERS* e) {
  std::fprintf(stderr, "unhandled exception %08lx at %p\n", e->ExceptionRecord->ExceptionCode,
               e->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

// Each lane loads a copy of its own, so that every unload really unmaps the
// code and lanes can run side by side.
class Unload : public testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    SetUnhandledExceptionFilter(OnCrash);
#endif
    std::random_device rd;
    for (int i = 0; i < 100 && dir_.empty(); ++i) {
      fs::path d = fs::temp_directory_path() / ("smstag-unload-" + std::to_string(rd()));
      if (fs::create_directory(d)) dir_ = d;
    }
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  fs::path LaneCopy(int lane) {
    const fs::path original = host::DriverLibrary::DefaultPath();
    const fs::path copy = dir_ / (original.stem().string() + "-lane" + std::to_string(lane) +
                                  original.extension().string());
    fs::copy_file(original, copy);
    return copy;
  }

  fs::path dir_;
};

TEST_F(Unload, EachCloseReturnsAfterTheWorkerThreadEndedAndTheUnloadIsSafe) {
  std::vector<fs::path> libs;
  for (int lane = 0; lane < kLanes; ++lane) libs.push_back(LaneCopy(lane));

  std::vector<LaneResult> results(kLanes);
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < kLanes; ++lane) {
    lanes.emplace_back([&, lane] {
      for (int i = lane; i < kRounds; i += kLanes)
        Round(libs[size_t(lane)], &results[size_t(lane)]);
    });
  }
  for (auto& t : lanes) t.join();

  int rounds = 0;
  for (int lane = 0; lane < kLanes; ++lane) {
    const LaneResult& r = results[size_t(lane)];
    rounds += r.rounds;
    EXPECT_EQ(r.worker_alive_after_close, 0) << "lane " << lane << ": " << r.first_error;
    EXPECT_EQ(r.still_loaded_after_unload, 0) << "lane " << lane << ": " << r.first_error;
    EXPECT_EQ(r.first_error, "") << "lane " << lane;
  }
  EXPECT_EQ(rounds, kRounds);
}

}  // namespace
