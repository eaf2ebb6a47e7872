// The built library, copied into a folder of its own as an integrator
// installs it, finds smstag.ini beside itself (not in the current folder),
// and the environment variable wins over it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "driver_library.h"
#include "host_records.h"
#include "modem_port.h"
#include "temp_dir.h"
#include "virtual_modem.h"

namespace {

using namespace std::chrono_literals;
using testing_files::ReadAll;
using testing_files::TempDir;

#if defined(_WIN32)
const char kLibrary[] = "smstag.dll";
#else
const char kLibrary[] = "libsmstag.so";
#endif

// Opens the device, waits until the driver serves a tag (the modem has
// answered), closes it.
void OpenAndClose(host::InitFn init) {
  host::VirtualModem modem;
  host::ModemPort port(&modem, 5ms);
  host::HostPort host_port;
  host::HostContext ctx;
  host::BindPort(&host_port, &port, &ctx);
  host::InitContext(&ctx, &host_port);
  ASSERT_EQ(init(&ctx, 0), 1u);
  host::DriverCalls calls(&ctx);
  host::TagRecord signal("Signal", 0);
  uint16_t word = 0;
  // No deadline: a driver that never serves the tag meets ctest's time-out.
  while (!calls.Access(calls.ParseTag(signal.bytes), &word)) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls.Close(), 1u);
}

TEST(WireLogSetting, TheIniBesideTheLibraryThenTheEnvironment) {
  TempDir dir;  // outlives the library, which holds its file open until unloaded
  const std::string library = dir / kLibrary;
  std::filesystem::copy_file(host::DriverLibrary::DefaultPath(), library);
  host::DriverLibrary lib;
  std::string error;
  ASSERT_TRUE(lib.Load(library, &error)) << error;
  testing_files::SetEnv("SMSTAG_WIRE_LOG", nullptr);
  const std::string by_ini = dir / "by-ini.log";
  const std::string by_env = dir / "by-env.log";

  OpenAndClose(lib.init());  // neither: no log
  EXPECT_FALSE(std::filesystem::exists(by_ini));

  {
    std::ofstream ini(dir / "smstag.ini", std::ios::binary);
    ini << "; written by the test\r\n[smstag]\r\nwire_log = by-ini.log\r\n";
  }
  OpenAndClose(lib.init());
  const std::string first = ReadAll(by_ini);
  EXPECT_NE(first.find(" -> AT\\r\\n"), std::string::npos) << first;

  testing_files::SetEnv("SMSTAG_WIRE_LOG", by_env.c_str());
  OpenAndClose(lib.init());
  testing_files::SetEnv("SMSTAG_WIRE_LOG", nullptr);
  EXPECT_NE(ReadAll(by_env).find(" -> AT\\r\\n"), std::string::npos);
  EXPECT_EQ(ReadAll(by_ini), first) << "the ini's file grew while the environment named another";
}

}  // namespace
