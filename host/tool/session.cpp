#include "session.h"

#include <cstring>
#include <thread>

namespace tool {

Session::Session(host::PortBackend* backend)
    : tap_(backend), ctx_(new host::HostContext), port_(new host::HostPort), calls_(ctx_.get()) {
  tap_.AddObserver([this](const PortEvent& e) { log_.OnEvent(e); });
  host::BindPort(port_.get(), &tap_, ctx_.get());
  host::InitContext(ctx_.get(), port_.get());
}

Session::~Session() { Close(); }

bool Session::Open(const std::string& driver_path, std::string* error) {
  std::string path = driver_path.empty() ? host::DriverLibrary::DefaultPath() : driver_path;
  if (!library_.Load(path, error)) return false;
  if (!library_.init()(ctx_.get(), 0)) {
    *error = "the driver refused to open the device (PLC_Init returned 0)";
    return false;
  }
  open_ = true;
  for (int slot = 0; slot < 5; slot++) {
    if (ctx_->Slot(slot) == 0) {
      *error = "the driver left slot " + std::to_string(slot + 1) + " of its table empty";
      return false;
    }
  }
  send_ = Address("SEND", 0);
  readid_ = Address("READID", 0);
  setipr_ = Address("SETIPR", 0);
  signal_ = Address("Signal", 0);
  status_ = Address("STATUS", 0);  // optional: a driver without it still serves the rest
  if (!send_ || !readid_ || !setipr_ || !signal_) {
    *error = "the driver did not give an address for every tag";
    return false;
  }
  return true;
}

uint64_t Session::Address(const char* name, int32_t number) {
  host::TagRecord tag(name, number);
  return calls_.ParseTag(tag.bytes);
}

bool Session::WaitReady(std::chrono::milliseconds limit, const std::atomic<bool>* stop) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    uint16_t v = 0;
    if (Signal(&v)) return true;
    if (std::chrono::steady_clock::now() >= until || (stop && stop->load())) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void Session::Close() {
  if (!open_) return;
  open_ = false;
  // PLC_Close waits for the worker's stop sequence.
  if (ctx_->Slot(0) && ctx_->Slot(2) && calls_.IsOpen()) calls_.Close();
}

bool Session::Send(const std::vector<uint16_t>& request) {
  std::vector<uint16_t> copy = request;  // the driver reads it only during the call
  return calls_.Access(send_, copy.data()) == 1;
}

bool Session::ListKeys(std::vector<uint16_t>* keys) {
  // Zero is no key (storage index + 1, or 500 + reference), so the first zero
  // word ends the list the driver wrote without a count.
  std::vector<uint16_t> words(kReadIdWords, 0);
  if (calls_.Access(readid_, words.data()) != 1) return false;
  keys->clear();
  for (uint16_t w : words) {
    if (w == 0) break;
    keys->push_back(w);
  }
  return true;
}

bool Session::Fetch(uint16_t key, std::vector<uint8_t>* text) {
  // Zero-filled, with room past the driver's 1024 bytes, so that the text
  // always ends in a zero unit.
  std::vector<uint8_t> buf(kRecvBytes + 2, 0);
  if (calls_.Access(Address("RECV", key), buf.data()) != 1) return false;
  *text = std::move(buf);
  return true;
}

bool Session::Signal(uint16_t* value) {
  uint16_t word[2] = {0, 0};
  if (calls_.Access(signal_, word) != 1) return false;
  *value = word[0];
  return true;
}

bool Session::Status(std::vector<uint16_t>* words) {
  if (!status_) return false;
  // One word more than the tag writes, so that a longer write would not reach past the buffer.
  std::vector<uint16_t> buf(kStatusWords + 1, 0);
  if (calls_.Access(status_, buf.data()) != 1) return false;
  buf.resize(kStatusWords);
  *words = std::move(buf);
  return true;
}

bool Session::SetBaud(const std::string& rate) {
  std::vector<char> text(rate.begin(), rate.end());
  text.push_back(0);
  return calls_.Access(setipr_, text.data()) == 1;
}

}  // namespace tool
