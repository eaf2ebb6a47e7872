// A real serial port as a host port: 8N1, no flow control, and a read that
// waits at most read_wait for the first byte, then gathers the bytes that
// follow each other closely, so that a reply comes in one read when the
// modem sends it in one go. POSIX termios on Linux, the communications API
// on Windows.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "host_records.h"

namespace tool {

class SerialPort : public host::PortBackend {
 public:
  // Null, with a one-line reason in *error, when the device cannot be opened
  // or set up at that rate.
  static std::unique_ptr<SerialPort> Open(const std::string& device, int baud, int read_wait_ms,
                                          std::string* error);
  // A rate the port can be set to.
  static bool SupportedBaud(int baud);
  ~SerialPort() override;

  void Clear() override;  // drops what has arrived and nobody has read
  int32_t Read(void* buf, int32_t max) override;
  int32_t Write(const void* data, int32_t count) override;

 private:
  SerialPort() = default;
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
  int read_wait_ms_ = 0;
#endif
};

}  // namespace tool
