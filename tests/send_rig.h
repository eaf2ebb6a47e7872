// What the sending tests share with the oracle dump: a modem that accepts
// every AT+CMGS and keeps what it got, and a context and driver state on it.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_records.h"
#include "modem/exchange.h"
#include "platform/platform.h"
#include "request_bytes.h"
#include "state/driver_state.h"

namespace smstag::sendtest {

// One part as the modem received it.
struct SentPart {
  int announced = -1;  // the AT+CMGS length
  std::string pdu;     // hex text, without Ctrl-Z
};

// A modem that prompts for every AT+CMGS and confirms every PDU ended by
// Ctrl-Z. Each sleep of the driver is logged between the parts.
class CmgsModem : public host::PortBackend {
 public:
  int32_t Write(const void* data, int32_t count) override {
    const std::string got(static_cast<const char*>(data), size_t(count));
    if (got.rfind("AT+CMGS=", 0) == 0 && got.back() == '\r') {
      parts.push_back({std::stoi(got.substr(8)), {}});
      log += "C";
      reply_ = "\r\n> ";
    } else if (got == "\x1a") {
      log += "Z";
      reply_ = "\r\n+CMGS: " + std::to_string(parts.size()) + "\r\n\r\nOK\r\n";
    } else if (!parts.empty()) {
      parts.back().pdu += got;
      log += "P";
    } else {
      log += "?";
    }
    return count;
  }
  int32_t Read(void* buf, int32_t max) override {
    if (reply_.empty() || int32_t(reply_.size()) > max) return 0;
    std::memcpy(buf, reply_.data(), reply_.size());
    const int32_t n = int32_t(reply_.size());
    reply_.clear();
    return n;
  }
  void Clear() override { log += "?"; }
  void Set() override { log += "?"; }
  void Sleep(uint32_t ms) { log += ms == 500 ? "s" : "?"; }

  std::vector<SentPart> parts;
  std::string log;  // C command, P PDU text, Z Ctrl-Z, s 500 ms pause, ? anything else

 private:
  std::string reply_;
};

// A context and driver state on a CmgsModem, without gtest so the oracle dump
// can use it too.
class SendRig {
 public:
  SendRig() {
    host::BindPort(&port_, &modem, &ctx_);
    host::InitContext(&ctx_, &port_);
    state = CreateDriverState();
    ctx_.Put<void*>(host::HostContext::kDriverState, state);
    current_ = this;
    platform::SetSleepHook([](uint32_t ms) { current_->modem.Sleep(ms); });
  }
  ~SendRig() {
    platform::SetSleepHook(nullptr);
    current_ = nullptr;
    DestroyDriverState(state);
  }
  SendRig(const SendRig&) = delete;
  SendRig& operator=(const SendRig&) = delete;

  PlcContext* ctx() { return reinterpret_cast<PlcContext*>(&ctx_); }
  int32_t wrong_channel_writes() const { return port_.wrong_channel_writes; }

  CmgsModem modem;
  DriverState* state;

 private:
  host::HostPort port_;
  host::HostContext ctx_;
  static inline SendRig* current_ = nullptr;
};

}  // namespace smstag::sendtest
