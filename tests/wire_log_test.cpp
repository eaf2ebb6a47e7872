// The wire log in the driver: rotation at its size with its count of older
// files, a file that cannot be written costing lines and nothing else, and
// the log of a whole dialogue through PLC_Init, for one device and two.
#include "modem/wire_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "deliver_compose.h"
#include "host_records.h"
#include "modem_port.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "virtual_modem.h"

extern "C" uint32_t HOST_STDCALL PLC_Init(void* ctx, uint32_t spare);

namespace {

using namespace std::chrono_literals;
using testing_files::Lines;
using testing_files::ReadAll;
using testing_files::TempDir;
namespace wire_log = smstag::wire_log;

const void* const kPort = reinterpret_cast<const void*>(uintptr_t(0x1234));

uint64_t g_now_ms = 0;

class WireLogFile : public ::testing::Test {
 protected:
  WireLogFile() {
    smstag::platform::SetClockHook([] { return g_now_ms; });
  }
  ~WireLogFile() override {
    wire_log::UsePath("");
    wire_log::SetRotateBytesForTest(wire_log::kRotateBytes);
    smstag::platform::SetClockHook(nullptr);
  }
  static void Write(const std::string& bytes) {
    wire_log::Write(kPort, bytes.data(), int32_t(bytes.size()), int32_t(bytes.size()));
  }
  TempDir dir_;
};

// The payloads of a file's lines, "msg NN", in order.
std::vector<std::string> Payloads(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& line : Lines(ReadAll(path))) out.push_back(line.substr(line.size() - 6));
  return out;
}

TEST_F(WireLogFile, RotatesBeforeALineWouldPassTheSizeAndKeepsItsCountOfOlderFiles) {
  const std::string path = dir_ / "wire.log";
  Write("probe ");  // off: nothing
  EXPECT_FALSE(std::filesystem::exists(path));
  wire_log::UsePath(path.c_str());
  Write("msg 00");
  const uintmax_t line = std::filesystem::file_size(path);
  // Three lines fit, a fourth would pass the size by one byte.
  wire_log::SetRotateBytesForTest(uint32_t(4 * line - 1));
  const int total = 3 * (wire_log::kKeptFiles + 3) + 2;
  for (int i = 1; i < total; ++i) {
    Write("msg " + std::string(i < 10 ? "0" : "") + std::to_string(i));
  }
  // Newest first: the file holds the last two lines, each older one three.
  for (int k = 0; k <= wire_log::kKeptFiles; ++k) {
    const std::string name = k == 0 ? path : path + "." + std::to_string(k);
    std::vector<std::string> want;
    const int first = k == 0 ? total - 2 : total - 2 - 3 * k;
    for (int i = first; i < first + (k == 0 ? 2 : 3); ++i)
      want.push_back("msg " + std::string(i < 10 ? "0" : "") + std::to_string(i));
    EXPECT_EQ(Payloads(name), want) << name;
    EXPECT_LE(std::filesystem::file_size(name), 4 * line - 1) << name;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            wire_log::kKeptFiles + 1);
}

TEST_F(WireLogFile, AMissingFolderCostsTheLinesUntilTheNextTryASecondLater) {
  const std::string folder = dir_ / "not-yet";
  const std::string path = folder + "/wire.log";
  g_now_ms = 5000;
  wire_log::UsePath(path.c_str());
  const wire_log::Counts before = wire_log::LineCounts();
  Write("msg 00");
  std::filesystem::create_directories(folder);
  Write("msg 01");  // the failed open is not tried again at once
  g_now_ms += wire_log::kReopenPauseMs - 1;
  Write("msg 02");
  EXPECT_FALSE(std::filesystem::exists(path));
  g_now_ms += 1;
  Write("msg 03");
  Write("msg 04");
  EXPECT_EQ(Payloads(path), (std::vector<std::string>{"msg 03", "msg 04"}));
  const wire_log::Counts after = wire_log::LineCounts();
  EXPECT_EQ(after.dropped - before.dropped, 3u);
  EXPECT_EQ(after.written - before.written, 2u);
}

TEST_F(WireLogFile, EmptyReadsShowAsOneLineBeforeTheDevicesNextEvent) {
  const std::string path = dir_ / "wire.log";
  wire_log::UsePath(path.c_str());
  const void* other = reinterpret_cast<const void*>(uintptr_t(0x5678));
  char buf[8] = "OK";
  for (int i = 0; i < 3; ++i) wire_log::Read(kPort, buf, 8, 0);
  wire_log::Read(other, buf, 8, -1);
  wire_log::Read(kPort, buf, 2, 5);  // more than asked for: only what fits is shown
  wire_log::Clear(other);
  const std::vector<std::string> lines = Lines(ReadAll(path));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(24), "0x00001234 <- (nothing: 3 empty reads)");
  EXPECT_EQ(lines[1].substr(24), "0x00001234 <- OK");
  EXPECT_EQ(lines[2].substr(24), "0x00005678 <- (nothing: 1 empty read)");
  EXPECT_EQ(lines[3].substr(24), "0x00005678 -- clear");
}

// The driver on the virtual modem, sleeps cut to a tenth, the log set by
// the environment as an integrator would set it.
class WireLogDriver : public ::testing::Test {
 protected:
  struct Device {
    host::VirtualModem modem;
    host::ModemPort port{&modem, 2ms};
    host::HostPort host_port;
    host::HostContext ctx;
    Device() {
      host::BindPort(&host_port, &port, &ctx);
      host::InitContext(&ctx, &host_port);
    }
    host::DriverCalls calls() { return host::DriverCalls(&ctx); }
    uint64_t Tag(const char* name, int32_t number = 0) {
      host::TagRecord t(name, number);
      return calls().ParseTag(t.bytes);
    }
  };

  WireLogDriver() {
    smstag::platform::SetSleepHook([](uint32_t ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10));
      sleeps_++;
    });
  }
  ~WireLogDriver() override {
    testing_files::SetEnv("SMSTAG_WIRE_LOG", nullptr);
    smstag::platform::SetSleepHook(nullptr);
  }

  // Waits for something a worker does in its own time. The bound counts the
  // drivers' sleeps, never the clock, so a loaded machine only makes the wait
  // longer; both devices' workers sleep through the one hook.
  template <class Pred>
  static bool Eventually(Pred pred) {
    const int until = sleeps_ + 400;
    while (!pred()) {
      if (sleeps_ >= until) return pred();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  static inline std::atomic<int> sleeps_{0};

  // One message received and fetched, one request sent, then the close.
  static void Round(Device* d) {
    host::DeliverFields f;
    f.sender = "+8613912345678";
    f.scts = {2024, 3, 9, 14, 5, 59, 32};
    f.text = "Hi";
    ASSERT_GE(d->modem.LoadMessage(f), 0);
    ASSERT_EQ(PLC_Init(&d->ctx, 0), 1u);
    uint16_t ids[200] = {};
    ASSERT_TRUE(Eventually([&] { return d->calls().Access(d->Tag("READID"), ids) && ids[0]; }));
    uint8_t text[1024] = {};
    EXPECT_EQ(d->calls().Access(d->Tag("RECV", ids[0]), text), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 14), "8613912345678#");
    // "555#", the text "ok" as UCS-2, a 16-bit zero.
    const uint8_t request[] = {'5', '5', '5', '#', 'o', 0, 'k', 0, 0, 0};
    EXPECT_EQ(d->calls().Access(d->Tag("SEND"), const_cast<uint8_t*>(request)), 1u);
    EXPECT_TRUE(Eventually([&] { return d->modem.Sent().size() == 1; })) << "nothing sent";
    EXPECT_EQ(d->calls().Close(), 1u);
  }
};

TEST_F(WireLogDriver, AFileThatCannotBeWrittenCostsNoMessage) {
  TempDir dir;
  std::vector<std::string> paths = {dir / "missing/folder/wire.log"};
#if !defined(_WIN32)
  paths.push_back("/dev/full");  // opens, and every write fails: a full disk
#endif
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    testing_files::SetEnv("SMSTAG_WIRE_LOG", path.c_str());
    Device d;
    Round(&d);
    EXPECT_FALSE(wire_log::g_on.load()) << "the last close leaves the log off";
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(WireLogDriver, TwoDevicesLogTheirDialoguesToOneFileLineByLine) {
  TempDir dir;
  const std::string path = dir / "wire.log";
  testing_files::SetEnv("SMSTAG_WIRE_LOG", path.c_str());
  Device a, b;
  std::thread other([&] { Round(&b); });
  Round(&a);
  other.join();
  EXPECT_FALSE(wire_log::g_on.load()) << "the last close leaves the log off";

  const std::regex shape(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (0x[0-9a-f]{8}) (-> .*|<- .+|-- clear)$)");
  char name_a[16], name_b[16];
  std::snprintf(name_a, sizeof name_a, "0x%08x", unsigned(uintptr_t(&a.host_port)));
  std::snprintf(name_b, sizeof name_b, "0x%08x", unsigned(uintptr_t(&b.host_port)));
  std::vector<std::string> said_a, said_b;
  for (const std::string& line : Lines(ReadAll(path))) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    ASSERT_TRUE(m[1] == name_a || m[1] == name_b) << line;
    (m[1] == name_a ? said_a : said_b).push_back(m[2]);
  }
  for (const auto* said : {&said_a, &said_b}) {
    auto has = [&](const std::string& s) {
      return std::find(said->begin(), said->end(), s) != said->end();
    };
    EXPECT_TRUE(has("-> AT\\r\\n"));
    EXPECT_TRUE(has("-- clear"));
    EXPECT_TRUE(has("-> AT+CMGS=13\\r"));
    EXPECT_TRUE(has("<- \\r\\n> "));
    EXPECT_TRUE(has("-> \\x1A"));
  }
}

}  // namespace
