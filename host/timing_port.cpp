/*
 * Puts a model of time between the driver and the virtual modem: a write goes to the modem at once
 * or waits in held_, and what the modem says is queued byte by byte with its arrival time. Write
 * counts the command, lets older held writes go first and then feeds the modem. Read does the same
 * release, pulls what the modem said unasked, and waits until the front byte is due or the read
 * wait is over. Both work under mu_, which the helpers with Locked in their name expect to be
 * held. On the virtual clock a wait just moves virtual_now_.
 */
#include "timing_port.h"

#include <algorithm>
#include <cctype>
#include <thread>
#include <utility>

namespace host {

namespace {

// A modem stuck repeating one line: nothing a reply is looked for in.
constexpr char kNoiseLine[] = "\r\n+CREG: 2\r\n";
// What the port keeps scheduled of an endless line at a time.
constexpr size_t kNoiseAhead = 2048;
const char* const kUnsolicited[] = {"+CMTI: \"SM\",3", "RING", "+CREG: 1"};

// Skips ESC, CR and LF in front and ignores case, so an ESC followed by "at+cmgl=4" still matches
// "AT+CMGL".
bool StartsWithCommand(const std::string& bytes, const std::string& prefix) {
  size_t at = 0;
  while (at < bytes.size() && (bytes[at] == 0x1B || bytes[at] == '\r' || bytes[at] == '\n')) ++at;
  if (bytes.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(uint8_t(bytes[at + i])) != std::toupper(uint8_t(prefix[i]))) return false;
  return true;
}

}  // namespace

TimingProfile RealProfile(int baud, int scale) {
  TimingProfile p;
  p.baud = baud;
  p.read_wait_ms = 50;
  p.scale = scale > 0 ? scale : 1;
  p.list_lo_ms = 200;
  p.list_hi_ms = 800;
  p.network_lo_ms = 1000;
  p.network_hi_ms = 5000;
  p.command_lo_ms = 5;
  p.command_hi_ms = 40;
  return p;
}

TimingPort::TimingPort(VirtualModem* modem, const TimingProfile& profile, uint32_t seed, Time time)
    : modem_(modem),
      time_(time),
      start_(time == Time::kReal ? Clock::now() : Clock::time_point{}),
      virtual_now_(start_),
      p_(profile),
      rng_(seed) {
  // Model divides by the scale, so zero or less becomes 1 here and in set_profile.
  if (p_.scale <= 0) p_.scale = 1;
}

TimingPort::Clock::time_point TimingPort::Now() const {
  return time_ == Time::kVirtual ? virtual_now_ : Clock::now();
}

void TimingPort::WaitUntil(std::unique_lock<std::mutex>& lk, Clock::time_point t) {
  if (time_ == Time::kReal) {
    // The wait can end early, on a notify or for no reason, so Read's loop looks at the clock and
    // the queue again afterwards.
    wake_.wait_until(lk, t);
  } else {
    // The maximum keeps the clock from running backwards when t has already passed.
    virtual_now_ = std::max(virtual_now_, t);
  }
}

uint64_t TimingPort::NowMs() const {
  std::lock_guard<std::mutex> g(mu_);
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - start_).count();
  // At scale 10, 100 ms of real time count as 1000 ms of the model.
  return uint64_t(time_ == Time::kVirtual ? ms : ms * p_.scale);
}

void TimingPort::Sleep(uint32_t ms) {
  std::unique_lock<std::mutex> lk(mu_);
  if (time_ == Time::kVirtual) {
    virtual_now_ += std::chrono::milliseconds(ms);
    return;
  }
  // Model reads p_, so the length is worked out under the lock; the sleep itself is outside it and
  // does not block a reader or writer.
  const Clock::duration d = Model(ms);
  lk.unlock();
  std::this_thread::sleep_for(d);
}

void TimingPort::set_profile(const TimingProfile& p) {
  std::lock_guard<std::mutex> g(mu_);
  p_ = p;
  if (p_.scale <= 0) p_.scale = 1;
  // A Read waiting in its loop looks again under the new profile, but keeps the deadline it worked
  // out when it began.
  wake_.notify_all();
}

void TimingPort::set_on_cycle(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(mu_);
  on_cycle_ = std::move(fn);
}

TimingProfile TimingPort::profile() const {
  std::lock_guard<std::mutex> g(mu_);
  return p_;
}

TimingStats TimingPort::stats() const {
  std::lock_guard<std::mutex> g(mu_);
  TimingStats s = stats_;
  // CountCommand folds a count into the maximum when the next command comes, so the one still
  // running is added here, to the copy.
  if (in_cycle_) s.longest_cycle_reads = std::max(s.longest_cycle_reads, cycle_reads_);
  if (in_part_) s.longest_part_reads = std::max(s.longest_part_reads, part_reads_);
  return s;
}

TimingPort::Clock::duration TimingPort::Model(double ms) const {
  const double scale = time_ == Time::kVirtual ? 1 : p_.scale;
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(ms / scale));
}

int TimingPort::Draw(int lo, int hi) {
  if (hi <= lo) return lo;
  // Both ends are included: 200 and 800 give a modulus of 601 and so 200 to 800. An empty range
  // returns lo without using up a random number.
  return lo + int(rng_() % uint32_t(hi - lo + 1));
}

// Bytes follow one another from the later of ready and line_free_, so nothing overtakes what is
// already on the line. At 9600 baud they are about 1.04 ms apart; at rate 0 they all arrive
// together. The byte at index boundary starts a read of its own, and npos marks none.
void TimingPort::Schedule(const std::string& bytes, Clock::time_point ready, size_t boundary) {
  // 10 bits a byte: start, 8 data, stop.
  const Clock::duration byte_time = p_.baud > 0 ? Model(10000.0 / p_.baud) : Clock::duration{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    line_free_ = std::max(line_free_, ready) + byte_time;
    queue_.push_back({bytes[i], line_free_, i == boundary});
  }
}

void TimingPort::PullAsyncLocked(Clock::time_point now) {
  char tmp[4096];
  for (int32_t n; (n = modem_->Read(tmp, sizeof tmp)) > 0;)
    Schedule(std::string(tmp, size_t(n)), now, std::string::npos);
}

std::string TimingPort::WithUnsolicited(const std::string& reply) {
  if (p_.unsolicited_inside <= 0) return reply;
  std::string out;
  for (size_t i = 0; i < reply.size(); ++i) {
    out += reply[i];
    const bool line_end = reply[i] == '\n' && i > 0 && reply[i - 1] == '\r';
    // The CR LF that ends the reply is left out, so a line goes in only between two others. The 24
    // random bits make a number from 0 up to but not including 1, so a setting of 1 inserts at
    // each such place.
    if (line_end && i + 1 < reply.size() &&
        double(rng_() >> 8) / 16777216.0 < p_.unsolicited_inside) {
      out += kUnsolicited[urc_next_++ % 3];
      out += "\r\n";
      stats_.unsolicited_inside++;
    }
  }
  return out;
}

void TimingPort::CountCommand(const std::string& bytes) {
  const bool list = StartsWithCommand(bytes, "AT+CMGL");
  const bool submit = StartsWithCommand(bytes, "AT+CMGS");
  if (!list && !submit) return;
  // The running counts go into the maxima before they are reset. Commands other than these two
  // leave them running, so deletions count towards the cycle they follow.
  if (in_cycle_) stats_.longest_cycle_reads = std::max(stats_.longest_cycle_reads, cycle_reads_);
  if (in_part_) stats_.longest_part_reads = std::max(stats_.longest_part_reads, part_reads_);
  in_cycle_ = list;
  in_part_ = submit;
  if (list) stats_.cycles++;
  cycle_reads_ = part_reads_ = 0;
}

void TimingPort::FeedLocked(const std::string& bytes, Clock::time_point now) {
  PullAsyncLocked(now);  // what the modem said before belongs before
  // Taken before the write, so that a command which switches echo is judged by the setting it was
  // sent under.
  const bool echo = modem_->echo();
  const int32_t taken = modem_->Write(bytes.data(), int32_t(bytes.size()));
  std::string out;
  char tmp[4096];
  for (int32_t n; (n = modem_->Read(tmp, sizeof tmp)) > 0;) out.append(tmp, size_t(n));

  size_t echo_len = 0;
  if (echo) {
    // The echo is the part of the output that equals the written bytes: "AT\r" answered by
    // "AT\r\r\nOK\r\n" has an echo of 3.
    const size_t limit = std::min(out.size(), size_t(taken > 0 ? taken : 0));
    while (echo_len < limit && out[echo_len] == bytes[echo_len]) ++echo_len;
  }
  const bool pdu_end = bytes.find('\x1A') != std::string::npos && taken == int32_t(bytes.size());
  const bool command = StartsWithCommand(bytes, "AT") && bytes.find('\r') != std::string::npos;
  int delay_ms = 0;
  if (pdu_end) {
    delay_ms = Draw(p_.network_lo_ms, p_.network_hi_ms);
    if (delay_ms > 0) stats_.network_delays++;
  } else if (command && StartsWithCommand(bytes, "AT+CMGL")) {
    delay_ms = Draw(p_.list_lo_ms, p_.list_hi_ms);
  } else if (command) {
    delay_ms = Draw(p_.command_lo_ms, p_.command_hi_ms);
  }
  std::string reply = out.substr(echo_len);
  if (command)
    for (const std::string& prefix : p_.silent_to)
      if (StartsWithCommand(bytes, prefix)) reply.clear();
  reply = WithUnsolicited(reply);

  // The echo starts now and the reply after its delay; this order also matters to line_free_,
  // which Schedule moves forward with each byte.
  Schedule(out.substr(0, echo_len), now, std::string::npos);
  const Clock::time_point ready = now + Model(delay_ms);
  Schedule(reply, ready, p_.echo_own_read && echo_len > 0 ? 0 : std::string::npos);
  if (pdu_end && delay_ms > 0) busy_until_ = ready;
  if (command || pdu_end) empty_left_ = Draw(0, p_.empty_after_command);
  wake_.notify_all();
}

void TimingPort::ReleaseHeldLocked(Clock::time_point now) {
  // The modem reads what waited in its input once the network has answered;
  // a new submission there makes it busy again.
  // Each write goes to the modem as the driver made it: the modem's record
  // numbers an exchange by the write that begins with "AT+CMGS=", and one
  // joined to the ESC before it would leave its part without one.
  while (!held_.empty() && now >= busy_until_) {
    // Taken out of the queue before it is fed, because feeding may set busy_until_ again; the loop
    // then stops with the later writes still in order.
    const std::string next = std::move(held_.front());
    held_.pop_front();
    FeedLocked(next, now);
  }
}

void TimingPort::NoiseLocked(Clock::time_point until) {
  const size_t line = sizeof kNoiseLine - 1;
  // With a line rate the noise reaches up to until. At rate 0 the bytes take no time, so the size
  // of the queue is what ends the loop.
  while (queue_.size() < kNoiseAhead && (p_.baud == 0 || line_free_ < until)) {
    Schedule(std::string(1, kNoiseLine[noise_at_++ % line]), Now(), std::string::npos);
  }
}

void TimingPort::Clear() {
  std::lock_guard<std::mutex> g(mu_);
  const Clock::time_point now = Now();
  // Output the modem already holds is scheduled first; at rate 0 it is due at once and goes with
  // the purge.
  PullAsyncLocked(now);
  while (!queue_.empty() && queue_.front().at <= now) queue_.pop_front();
  if (!queue_.empty()) queue_.front().starts_read = false;
}

int32_t TimingPort::Write(const void* data, int32_t count) {
  if (!data || count <= 0) return modem_->Write(data, count);
  std::function<void()> on_cycle;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (StartsWithCommand(std::string(static_cast<const char*>(data), size_t(count)), "AT+CMGL"))
      on_cycle = on_cycle_;
  }
  // Runs with mu_ released, since the mutex is not recursive and a callback that asks the port for
  // its stats would otherwise deadlock.
  if (on_cycle) on_cycle();
  std::lock_guard<std::mutex> g(mu_);
  const std::string bytes(static_cast<const char*>(data), size_t(count));
  CountCommand(bytes);
  const Clock::time_point now = Now();
  ReleaseHeldLocked(now);
  // A write also waits while older ones do, or it would reach the modem before them.
  if (now < busy_until_ || !held_.empty()) {
    held_.push_back(bytes);
    stats_.held_writes++;
    return count;
  }
  FeedLocked(bytes, now);
  return int32_t(bytes.size());
}

int32_t TimingPort::Read(void* buf, int32_t max) {
  std::unique_lock<std::mutex> lk(mu_);
  stats_.reads++;
  cycle_reads_++;
  part_reads_++;
  Clock::time_point now = Now();
  ReleaseHeldLocked(now);
  PullAsyncLocked(now);
  const Clock::time_point deadline = now + Model(p_.read_wait_ms);
  if (max <= 0 || !buf) {
    stats_.empty_reads++;
    return 0;
  }
  if (empty_left_ > 0) {
    --empty_left_;
    WaitUntil(lk, deadline);
    stats_.empty_reads++;
    return 0;
  }
  for (;;) {
    if (p_.endless_noise) NoiseLocked(deadline);
    if (!queue_.empty() && queue_.front().at <= now) break;
    if (now >= deadline) break;
    // Sleeps until the nearest event: the deadline, the front byte's arrival, or the end of the
    // busy time, when held writes may bring new output.
    Clock::time_point next = deadline;
    if (!queue_.empty()) next = std::min(next, queue_.front().at);
    if (!held_.empty()) next = std::min(next, busy_until_);
    WaitUntil(lk, next);
    now = Now();
    ReleaseHeldLocked(now);
    PullAsyncLocked(now);
  }
  int32_t limit = max;
  // The lower bound is at least 1, so a cut shortens a read but does not turn it into an empty
  // one.
  if (p_.cut_hi > 0) limit = std::min(limit, int32_t(Draw(std::max(p_.cut_lo, 1), p_.cut_hi)));
  int32_t n = 0;
  char* dst = static_cast<char*>(buf);
  // Stops at the first byte that is not yet due, and before a marked byte unless that byte comes
  // first in this read.
  while (n < limit && !queue_.empty() && queue_.front().at <= now &&
         !(n > 0 && queue_.front().starts_read)) {
    dst[n++] = queue_.front().c;
    queue_.pop_front();
  }
  if (n == 0) stats_.empty_reads++;
  return n;
}

}  // namespace host
