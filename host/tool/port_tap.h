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

// Prints the dialogue, one line per write and per read that brought bytes:
//   "  0.103 -> AT+CMGS=27\r" and "  0.125 <- \r\n> ". A run of empty reads
// shows as one line when the next event comes, so a silent modem is visible.
class TracePrinter {
 public:
  explicit TracePrinter(std::FILE* out) : out_(out) {}
  void operator()(const PortEvent& e);

 private:
  std::FILE* out_;
  int empty_reads_ = 0;
  double first_empty_ = 0;
};

}  // namespace tool
