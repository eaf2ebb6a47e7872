// One open device, as a host holds it: the driver library, the context
// record, the port object bound to a backend behind the port tap, and the
// tag addresses the driver gave for the five tags. Everything the tool asks
// of the driver goes through PLC_Init, the table it fills and tag records.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialogue.h"
#include "driver_library.h"
#include "host_records.h"
#include "port_tap.h"

namespace tool {

class Session {
 public:
  explicit Session(host::PortBackend* backend);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  PortTap& tap() { return tap_; }
  DialogueLog& log() { return log_; }
  // The port object the driver is given, as its wire log names the device.
  const void* port() const { return port_.get(); }

  // Loads the library ("" for the one next to the program), asks it for the
  // tag addresses and opens the device with PLC_Init.
  bool Open(const std::string& driver_path, std::string* error);
  // Waits until the driver serves requests: it refuses every one until the
  // modem has answered "AT" and the network status has been read. Gives up
  // at the limit, or when *stop (if given) is set.
  bool WaitReady(std::chrono::milliseconds limit, const std::atomic<bool>* stop = nullptr);
  void Close();

  // Tag requests; each returns what PLC_Access returned.
  bool Send(const std::vector<uint16_t>& request);
  // Keys of the received messages, oldest first.
  bool ListKeys(std::vector<uint16_t>* keys);
  // The message's text as the host's buffer holds it after the fetch.
  bool Fetch(uint16_t key, std::vector<uint8_t>* text);
  bool Signal(uint16_t* value);
  // The STATUS tag's ten words; false when the driver refused or has no such tag.
  bool Status(std::vector<uint16_t>* words);
  bool SetBaud(const std::string& rate);

 private:
  uint64_t Address(const char* name, int32_t number);

  host::DriverLibrary library_;
  PortTap tap_;
  DialogueLog log_;
  std::unique_ptr<host::HostContext> ctx_;
  std::unique_ptr<host::HostPort> port_;
  host::DriverCalls calls_;
  bool open_ = false;
  uint64_t send_ = 0, readid_ = 0, setipr_ = 0, signal_ = 0, status_ = 0;
};

// The RECV tag's buffer: the driver writes at most this many bytes.
constexpr size_t kRecvBytes = 1024;
// The READID buffer must hold one word per received message and the driver
// cannot know its size; this many words is far more than any modem stores.
constexpr size_t kReadIdWords = 65536;
// The STATUS tag writes this many words.
constexpr size_t kStatusWords = 10;

}  // namespace tool
