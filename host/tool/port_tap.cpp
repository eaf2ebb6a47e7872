#include "port_tap.h"

#include "text_codec.h"

namespace tool {

PortTap::PortTap(host::PortBackend* inner)
    : inner_(inner), start_(std::chrono::steady_clock::now()) {}

int PortTap::AddObserver(Observer observer) {
  std::lock_guard<std::mutex> g(mu_);
  observers_.emplace_back(next_id_, std::move(observer));
  return next_id_++;
}

void PortTap::RemoveObserver(int id) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto it = observers_.begin(); it != observers_.end(); ++it) {
    if (it->first == id) {
      observers_.erase(it);
      return;
    }
  }
}

double PortTap::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void PortTap::Tell(const PortEvent& e) {
  for (auto& o : observers_) o.second(e);
}

void PortTap::Clear() {
  inner_->Clear();
  std::lock_guard<std::mutex> g(mu_);
  Tell(PortEvent{PortEvent::kClear, Now(), {}, 0});
}

void PortTap::Set() { inner_->Set(); }

int32_t PortTap::Read(void* buf, int32_t max) {
  int32_t n = inner_->Read(buf, max);
  std::lock_guard<std::mutex> g(mu_);
  std::string got = n > 0 ? std::string(static_cast<const char*>(buf), size_t(n)) : std::string();
  Tell(PortEvent{PortEvent::kRead, Now(), got, n});
  return n;
}

int32_t PortTap::Write(const void* data, int32_t count) {
  // Held across the write so that the bytes and the replies they cause reach
  // the observers in the order they happened.
  std::lock_guard<std::mutex> g(mu_);
  int32_t n = inner_->Write(data, count);
  std::string offered = count > 0 ? std::string(static_cast<const char*>(data), size_t(count)) : "";
  Tell(PortEvent{PortEvent::kWrite, Now(), offered, n});
  return n;
}

void TracePrinter::operator()(const PortEvent& e) {
  if (e.kind == PortEvent::kRead && e.result <= 0) {
    if (empty_reads_++ == 0) first_empty_ = e.seconds;
    return;
  }
  if (empty_reads_ > 0) {
    std::fprintf(out_, "%8.3f <- (nothing: %d empty read%s)\n", first_empty_, empty_reads_,
                 empty_reads_ == 1 ? "" : "s");
    empty_reads_ = 0;
  }
  if (e.kind == PortEvent::kClear) return;
  if (e.kind == PortEvent::kWrite) {
    std::string taken = int32_t(e.bytes.size()) == e.result
                            ? ""
                            : " (the port took " + std::to_string(e.result) + " of " +
                                  std::to_string(e.bytes.size()) + " bytes)";
    std::fprintf(out_, "%8.3f -> %s%s\n", e.seconds, EscapeBytes(e.bytes).c_str(), taken.c_str());
  } else {
    std::fprintf(out_, "%8.3f <- %s\n", e.seconds, EscapeBytes(e.bytes).c_str());
  }
  std::fflush(out_);
}

}  // namespace tool
