// The built driver library loaded as a host loads it (dlopen or LoadLibrary,
// PLC_Init found by name), in real time: open, the modem dialogue, close.
#include <gtest/gtest.h>

#include <thread>

#include "dialogue_scripts.h"
#include "driver_library.h"
#include "host_records.h"
#include "scripted_port.h"

namespace {

using namespace scripts;

TEST(DriverLibrary, OpensTalksToTheModemAndCloses) {
  host::DriverLibrary lib;
  std::string error;
  ASSERT_TRUE(lib.Load(host::DriverLibrary::DefaultPath(), &error)) << error;

  // The open's dialogue, then the worker's first cycle; the close comes during
  // the cycle's closing sleep.
  Script script = InitDialogue(1);
  script += EmptyPoll(false);
  script += InitDialogue(3);
  host::ScriptedPort port(script);
  host::HostPort host_port;
  host::HostContext ctx;
  host::BindPort(&host_port, &port, &ctx);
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

}  // namespace
