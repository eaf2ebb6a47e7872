// A real serial port as a host port: 8N1, no flow control, and a read that
// waits at most read_wait for the first byte, then gathers the bytes that
// follow each other closely, so that a reply comes in one read when the
// modem sends it in one go. POSIX termios on Linux, the communications API
// on Windows.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "host_records.h"

namespace tool {

class SerialPort : public host::PortBackend {
 public:
  // Null, with a one-line reason in *error, when the device cannot be opened
  // or set up at that rate; *busy (when given) is set when another program
  // holds it. The port is the tool's alone while open: on Linux an exclusive
  // flock on the device and TIOCEXCL, on Windows the COM port's own
  // exclusive open.
  static std::unique_ptr<SerialPort> Open(const std::string& device, int baud, int read_wait_ms,
                                          std::string* error, bool* busy = nullptr);
  // A rate the port can be set to.
  static bool SupportedBaud(int baud);
  ~SerialPort() override;

  // From this time on a read takes only what has arrived and waits for
  // nothing: a run that is out of time gives a silent modem no more of it,
  // and the driver's waits, counted in reads, end at once.
  void SetDeadline(std::chrono::steady_clock::time_point when);
  void Clear() override;  // drops what has arrived and nobody has read
  int32_t Read(void* buf, int32_t max) override;
  int32_t Write(const void* data, int32_t count) override;

 private:
  SerialPort() = default;
  bool PastDeadline() const;

  std::atomic<int64_t> deadline_{INT64_MAX};  // steady clock, in its own ticks
#if defined(_WIN32)
  void* handle_ = nullptr;
  bool waits_cut_ = false;
#else
  int fd_ = -1;
  int read_wait_ms_ = 0;
#endif
};

}  // namespace tool
