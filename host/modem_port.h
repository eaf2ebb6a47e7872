// The virtual modem behind a host port, read like a real serial port: a read
// waits until bytes are there or the port's read wait runs out.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

#include "host_records.h"
#include "virtual_modem.h"

namespace host {

class ModemPort : public PortBackend {
 public:
  static constexpr std::chrono::milliseconds kDefaultWait{20};
  explicit ModemPort(VirtualModem* modem, std::chrono::milliseconds wait = kDefaultWait);

  void set_wait(std::chrono::milliseconds wait) { wait_ms_ = int32_t(wait.count()); }
  std::chrono::milliseconds wait() const { return std::chrono::milliseconds(wait_ms_.load()); }

  // Discards what the modem has sent and nobody has read, as a purge does.
  void Clear() override;
  void Set() override {}
  // Up to max bytes, under the modem's chunk knob; 0 after the whole read
  // wait went by with nothing to give. A read of 0 bytes does not wait.
  int32_t Read(void* buf, int32_t max) override;
  int32_t Write(const void* data, int32_t count) override;

 private:
  VirtualModem* modem_;
  std::atomic<int32_t> wait_ms_;
};

}  // namespace host
