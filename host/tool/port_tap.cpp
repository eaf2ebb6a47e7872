/*
 * Forwards port calls to an inner backend and reports them to observers, such as the trace printer
 * defined here. Clear, Read and Write each pass an event to Tell while holding mu_, which guards
 * the observer list and keeps events from overlapping. An observer must therefore not call those
 * methods, AddObserver or RemoveObserver on the same tap, because std::mutex is not recursive. Set
 * is forwarded without an event.
 */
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

// Observers run under the same lock, so once this returns the removed one is not still inside a
// call and what it refers to may go. An unknown id is ignored.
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
  // Reading outside the lock keeps a waiting read from blocking Write. A reply read while Write is
  // still running waits at the lock and is told after the write.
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

smstag::wire::Stamp UtcStamp() {
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  int64_t days = ms / 86400000;
  int64_t in_day = ms % 86400000;
  // Division truncates toward zero, so a time before 1970 needs this: -1 ms gives day 0 and -1,
  // corrected to day -1 and 86399999.
  if (in_day < 0) {
    in_day += 86400000;
    --days;
  }
  // Civil date from days since 1970-01-01, proleptic Gregorian, in eras of 400 years.
  const int64_t z = days + 719468;
  // Years here start on 1 March, which puts the leap day last. For 1970-01-01, z is 719468, era 4,
  // doe 135080, yoe 369, doy 306 and mp 10, giving day 1, month 1 and, with the carry for January
  // and February, year 1970.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2);
  return smstag::wire::Stamp{uint16_t(year),
                             uint8_t(month),
                             uint8_t(day),
                             uint8_t(in_day / 3600000),
                             uint8_t(in_day / 60000 % 60),
                             uint8_t(in_day / 1000 % 60),
                             uint16_t(in_day % 1000)};
}

void TracePrinter::operator()(const PortEvent& e) {
  const smstag::wire::Stamp now = UtcStamp();
  if (e.kind == PortEvent::kRead && e.result <= 0) {
    if (empty_reads_++ == 0) first_empty_ = now;
    return;
  }
  char line[smstag::wire::kMaxLine];
  // The run is printed before the event that ended it, stamped with its first empty read: three
  // empty reads and a write make two lines.
  if (empty_reads_ > 0) {
    smstag::wire::FormatEmptyReads(line, sizeof line, first_empty_, device_, empty_reads_);
    std::fprintf(out_, "%s\n", line);
    empty_reads_ = 0;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(e.bytes.data());
  const int32_t count = int32_t(e.bytes.size());
  switch (e.kind) {
    case PortEvent::kWrite:
      smstag::wire::FormatLine(line, sizeof line, now, device_, smstag::wire::Direction::kWrite,
                               bytes, count, e.result);
      break;
    case PortEvent::kRead:
      smstag::wire::FormatLine(line, sizeof line, now, device_, smstag::wire::Direction::kRead,
                               bytes, count, e.result);
      break;
    case PortEvent::kClear:
      smstag::wire::FormatLine(line, sizeof line, now, device_, smstag::wire::Direction::kClear,
                               nullptr, 0, 0);
      break;
  }
  std::fprintf(out_, "%s\n", line);
  std::fflush(out_);
}

}  // namespace tool
