// A driver state on a host port without the worker, for one fuzz input at a
// time: the same records a host builds, and sleeps that take no time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_records.h"
#include "platform/platform.h"
#include "state/driver_state.h"
#include "util/msg_list.h"

namespace smstag {
struct PlcContext;
}

namespace fuzz {

// Hands out the fuzz input's bytes; past its end, zeros.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t Next() { return p_ < end_ ? *p_++ : 0; }
  size_t left() const { return size_t(end_ - p_); }
  const uint8_t* cursor() const { return p_; }
  void Skip(size_t n) { p_ += n < left() ? n : left(); }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

class Rig {
 public:
  explicit Rig(host::PortBackend* backend) {
    host::BindPort(&port_, backend, &ctx_);
    host::InitContext(&ctx_, &port_);
    state_ = smstag::CreateDriverState();
    ctx_.Put<void*>(host::HostContext::kDriverState, state_);
    smstag::platform::SetSleepHook([](uint32_t) {});
  }
  ~Rig() { smstag::DestroyDriverState(state_); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  smstag::PlcContext* ctx() { return reinterpret_cast<smstag::PlcContext*>(&ctx_); }
  smstag::DriverState* state() { return state_; }
  host::HostContext& host_ctx() { return ctx_; }

 private:
  host::HostPort port_;
  host::HostContext ctx_;
  smstag::DriverState* state_;
};

}  // namespace fuzz
