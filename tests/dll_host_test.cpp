// The built driver library loaded as a host loads it (dlopen or LoadLibrary,
// PLC_Init found by name), in real time: open, the modem dialogue, close.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "dialogue_scripts.h"
#include "driver_library.h"
#include "host_records.h"
#include "modem_port.h"
#include "scripted_port.h"
#include "virtual_modem.h"

namespace {

using namespace scripts;

// The script, then a modem that says nothing. The library sleeps in real
// time, so its next cycle may begin before the close however long the test's
// thread is held up: what comes after the script is not part of the check.
class ThenSilent : public host::PortBackend {
 public:
  explicit ThenSilent(host::ScriptedPort* script) : script_(script) {}
  void Clear() override {
    if (!script_->done()) script_->Clear();
  }
  void Set() override {
    if (!script_->done()) script_->Set();
  }
  int32_t Read(void* buf, int32_t max) override {
    return script_->done() ? 0 : script_->Read(buf, max);
  }
  int32_t Write(const void* data, int32_t count) override {
    return script_->done() ? count : script_->Write(data, count);
  }

 private:
  host::ScriptedPort* script_;
};

TEST(DriverLibrary, OpensTalksToTheModemAndCloses) {
  host::DriverLibrary lib;
  std::string error;
  ASSERT_TRUE(lib.Load(host::DriverLibrary::DefaultPath(), &error)) << error;

  // The open's dialogue, then the worker's first cycle.
  Script script = InitDialogue(1);
  script += EmptyPoll(false);
  script += InitDialogue(3);
  host::ScriptedPort port(script);
  ThenSilent then_silent(&port);
  host::HostPort host_port;
  host::HostContext ctx;
  host::BindPort(&host_port, &then_silent, &ctx);
  host::InitContext(&ctx, &host_port);

  ASSERT_EQ(lib.init()(&ctx, 0), 1u);
  host::DriverCalls calls(&ctx);
  EXPECT_EQ(calls.IsOpen(), 1u);
  while (!port.done() && port.errors().empty()) std::this_thread::yield();

  host::TagRecord signal("Signal", 0);
  uint16_t word = 0;
  EXPECT_EQ(calls.Access(calls.ParseTag(signal.bytes), &word), 1u);
  EXPECT_EQ(word, 21);

  EXPECT_EQ(calls.Close(), 1u);
  EXPECT_EQ(port.errors(), "");
  EXPECT_TRUE(port.done()) << port.Describe();
  EXPECT_EQ(host_port.wrong_channel_writes, 0);
  EXPECT_EQ(calls.IsOpen(), 0u);
  EXPECT_EQ(ctx.driver_state(), 0u);
}

// Real time against the virtual modem: one message received, one sent.
TEST(DriverLibrary, ReceivesAndSendsThroughTheVirtualModem) {
  using namespace std::chrono_literals;
  host::DriverLibrary lib;
  std::string error;
  ASSERT_TRUE(lib.Load(host::DriverLibrary::DefaultPath(), &error)) << error;

  host::VirtualModem modem;
  host::DeliverFields f;
  f.sender = "+8613912345678";
  f.scts = {2024, 3, 9, 14, 5, 59, 32};
  f.text = "Hi@";
  const int index = modem.LoadMessage(f);
  ASSERT_GE(index, 0);
  host::ModemPort port(&modem, 5ms);
  host::HostPort host_port;
  host::HostContext ctx;
  host::BindPort(&host_port, &port, &ctx);
  host::InitContext(&ctx, &host_port);
  ASSERT_EQ(lib.init()(&ctx, 0), 1u);
  host::DriverCalls calls(&ctx);

  auto tag = [&](const char* name, int32_t number) {
    host::TagRecord t(name, number);
    return calls.ParseTag(t.bytes);
  };
  // No deadline: a driver that never delivers meets ctest's time-out.
  uint8_t text[1024] = {};
  while (!calls.Access(tag("RECV", index + 1), text)) std::this_thread::sleep_for(20ms);
  const char want[] = "8613912345678#2024-03-09 14:05:59#H\0i\0@\0";
  EXPECT_EQ(std::memcmp(text, want, sizeof want - 1), 0);

  uint8_t request[] = {'+', '4', '4', '7', '7', '1', '#', 0, 'O', 0, 'K', 0, 0, 0};
  ASSERT_EQ(calls.Access(tag("SEND", 0), request), 1u);
  while (modem.Sent().empty()) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(modem.Sent().size(), 1u);
  EXPECT_EQ(modem.Sent()[0].pdu, "00010005914477F1000804004F004B");
  EXPECT_TRUE(modem.Sent()[0].accepted);
  EXPECT_EQ(calls.Close(), 1u);
  EXPECT_TRUE(modem.Stored().empty());
}

}  // namespace
