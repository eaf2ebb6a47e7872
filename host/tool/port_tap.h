// A port backend that passes every call on to another one and tells its
// observers what went each way, with the time: the trace, the send follower
// and the status reader all watch the dialogue through it, for the virtual
// modem and a real serial port alike.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host_records.h"
#include "util/wire_line.h"

namespace tool {

struct PortEvent {
  enum Kind { kWrite, kRead, kClear };
  Kind kind;
  double seconds;     // since the tap was made
  std::string bytes;  // written: all the bytes offered; read: those delivered
  int32_t result;     // bytes the port took or delivered
};

class PortTap : public host::PortBackend {
 public:
  using Observer = std::function<void(const PortEvent&)>;
  explicit PortTap(host::PortBackend* inner);

  // Observers are called one at a time, in the order the events happened,
  // on whichever thread made the port call. Returns an id for RemoveObserver.
  int AddObserver(Observer observer);
  void RemoveObserver(int id);

  void Clear() override;
  void Set() override;
  int32_t Read(void* buf, int32_t max) override;
  int32_t Write(const void* data, int32_t count) override;

 private:
  void Tell(const PortEvent& e);
  double Now() const;

  host::PortBackend* inner_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mu_;
  std::vector<std::pair<int, Observer>> observers_;
  int next_id_ = 0;
};

// Prints the dialogue in the driver's wire-log lines (util/wire_line.h), one
// per write, read that brought bytes and clear: "2027-01-02 14:14:35.123
// 0x0804a1b0 -> AT+CMGS=27\r". A run of empty reads shows as one line when
// the next event comes, so a silent modem is visible. device is the port
// object's address, as the driver's own log shows it.
class TracePrinter {
 public:
  TracePrinter(std::FILE* out, const void* device) : out_(out), device_(uintptr_t(device)) {}
  void operator()(const PortEvent& e);

 private:
  std::FILE* out_;
  uintptr_t device_;
  int empty_reads_ = 0;
  smstag::wire::Stamp first_empty_{};
};

// The wall clock in UTC, as the driver's log stamps its lines.
smstag::wire::Stamp UtcStamp();

}  // namespace tool
