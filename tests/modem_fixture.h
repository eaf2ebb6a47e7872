// A driver state on a scripted port, without the worker: for testing one
// modem exchange at a time.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_records.h"
#include "platform/platform.h"
#include "scripted_port.h"
#include "slept_clock.h"
#include "state/driver_state.h"

namespace smstag {

class ModemFixture : public ::testing::Test {
 protected:
  ModemFixture() : port_({}) {
    host::BindPort(&host_port_, &port_, &host_ctx_);
    host::InitContext(&host_ctx_, &host_port_);
    state_ = CreateDriverState();
    host_ctx_.Put<void*>(host::HostContext::kDriverState, state_);
    current_ = &port_;
    platform::SetSleepHook([](uint32_t ms) {
      SleptClock::Slept(ms);
      current_->OnSleep(ms);
    });
  }
  ~ModemFixture() override {
    platform::SetSleepHook(nullptr);
    current_ = nullptr;
    DestroyDriverState(state_);
  }

  PlcContext* ctx() { return reinterpret_cast<PlcContext*>(&host_ctx_); }
  void Script(const std::vector<host::Step>& steps) { port_.Append(steps); }
  // The whole script was played and nothing departed from it.
  void ExpectScriptDone() {
    EXPECT_EQ(port_.errors(), "");
    EXPECT_TRUE(port_.done()) << port_.Describe();
    EXPECT_EQ(host_port_.wrong_channel_writes, 0);
  }

  SleptClock clock_;
  host::ScriptedPort port_;
  host::HostPort host_port_;
  host::HostContext host_ctx_;
  DriverState* state_;

 private:
  static inline host::ScriptedPort* current_ = nullptr;
};

}  // namespace smstag
