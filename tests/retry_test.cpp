// What becomes of a request whose parts the network refuses, through the
// worker and the host boundary against the virtual modem. Time is the test's:
// it passes only when the driver sleeps, so retries minutes apart come in
// a moment and at the same test time on every run.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_records.h"
#include "modem_port.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "state/driver_state.h"  // white-box: the stop flag a held worker waits for
#include "virtual_modem.h"

extern "C" uint32_t HOST_STDCALL PLC_Init(void* ctx, uint32_t spare);

namespace {

using namespace std::chrono_literals;

// A write as the port saw it, at the test's time.
struct Noted {
  uint64_t ms;
  std::string bytes;
};

// The virtual modem's port, noting each write with the time it came.
class NotingPort : public host::PortBackend {
 public:
  NotingPort(host::VirtualModem* modem, const std::atomic<uint64_t>* now)
      : inner_(modem, 0ms), now_(now) {}
  void Clear() override { inner_.Clear(); }
  int32_t Read(void* buf, int32_t max) override { return inner_.Read(buf, max); }
  int32_t Write(const void* data, int32_t count) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      writes_.push_back({now_->load(), std::string(static_cast<const char*>(data), size_t(count))});
    }
    return inner_.Write(data, count);
  }
  std::vector<Noted> writes() const {
    std::lock_guard<std::mutex> g(mu_);
    return writes_;
  }

 private:
  host::ModemPort inner_;
  const std::atomic<uint64_t>* now_;
  mutable std::mutex mu_;
  std::vector<Noted> writes_;
};

// "recipient*recipient#", a filler byte when the text would start odd, the
// UCS-2 text, a 16-bit zero.
std::vector<uint8_t> Request(const std::string& recipients, size_t chars) {
  std::string r = recipients + "#";
  if (r.size() % 2) r.push_back('\0');
  for (size_t i = 0; i < chars; ++i) r += std::string{char('a' + i % 26), '\0'};
  r.append(2, '\0');
  return {r.begin(), r.end()};
}

// A part as the PDU names it: the destination's digits in semi-octets and the
// sequence number of its header (0 without one). No service centre, no TP-VP.
std::string PartOf(const std::string& pdu) {
  const size_t digits = std::stoul(pdu.substr(6, 2), nullptr, 16);
  const size_t address_end = 10 + digits + (digits & 1);
  const bool udh = std::stoi(pdu.substr(2, 2), nullptr, 16) & 0x40;
  const std::string seq = udh ? pdu.substr(address_end + 6 + 10, 2) : "00";
  return pdu.substr(10, address_end - 10) + "/" + seq;
}

enum Word { kWaiting = 2, kSent = 3, kGivenUp = 4, kRefusal = 5, kRetries = 9 };

class RetryTest : public ::testing::Test {
 protected:
  RetryTest() : port_(&modem_, &now_) {
    host::BindPort(&host_port_, &port_, &ctx_);
    host::InitContext(&ctx_, &host_port_);
    current_ = this;
    now_ = 1000000;
    smstag::platform::SetClockHook([] { return current_->now_.load(); });
    smstag::platform::SetSleepHook(&RetryTest::OnSleep);
  }
  ~RetryTest() override {
    if (ctx_.opened()) calls().Close();
    smstag::platform::SetSleepHook(nullptr);
    smstag::platform::SetClockHook(nullptr);
    current_ = nullptr;
  }

  // Sleeps cost no real time. On the worker's thread, once hold_when_ says
  // so, the worker waits there until released or asked to stop.
  static void OnSleep(uint32_t ms) {
    RetryTest* t = current_;
    t->now_ += ms;
    if (std::this_thread::get_id() == t->host_thread_) return;
    std::function<bool()> when;
    {
      std::lock_guard<std::mutex> g(t->mu_);
      when = t->hold_when_;
    }
    if (!when || !when()) {
      std::this_thread::yield();
      return;
    }
    t->held_ = true;
    while (!t->State()->stop_requested && t->held_) std::this_thread::yield();
  }
  // Holds the worker at its first sleep at which pred holds, and waits for it.
  void HoldWhen(std::function<bool()> pred) {
    {
      std::lock_guard<std::mutex> g(mu_);
      hold_when_ = std::move(pred);
    }
    while (!held_) std::this_thread::yield();
    std::lock_guard<std::mutex> g(mu_);
    hold_when_ = nullptr;
  }
  void Release() { held_ = false; }

  smstag::DriverState* State() {
    return reinterpret_cast<smstag::DriverState*>(uintptr_t(ctx_.driver_state()));
  }
  host::DriverCalls calls() { return host::DriverCalls(&ctx_); }
  uint64_t Tag(const char* name) {
    host::TagRecord t(name, 0);
    return calls().ParseTag(t.bytes);
  }
  // The worker waits at its first sleep until the requests are queued.
  void OpenAndQueue(const std::vector<std::vector<uint8_t>>& requests) {
    held_ = false;
    {
      std::lock_guard<std::mutex> g(mu_);
      hold_when_ = [] { return true; };
    }
    ASSERT_EQ(PLC_Init(&ctx_, 0), 1u);
    while (!held_) std::this_thread::yield();
    {
      std::lock_guard<std::mutex> g(mu_);
      hold_when_ = nullptr;
    }
    for (auto r : requests) ASSERT_EQ(calls().Access(Tag("SEND"), r.data()), 1u);
    Release();
  }
  std::vector<uint16_t> Status() {
    std::vector<uint16_t> words(10, 0xBEEF);
    EXPECT_EQ(calls().Access(Tag("STATUS"), words.data()), 1u);
    return words;
  }
  // Holds the worker once the queue is empty and it has polled after that.
  void HoldWhenDone() {
    HoldWhen([this] {
      smstag::platform::LockGuard g(State()->queue_guard);
      return State()->send_queue.count == 0;
    });
  }
  // The PDUs the modem got, in order, and how it answered each.
  std::vector<host::SentPdu> Sent() const { return modem_.Sent(); }
  // Test time of each AT+CMGS written, and of each Ctrl-Z.
  std::vector<uint64_t> TimesOf(const std::string& start) const {
    std::vector<uint64_t> out;
    for (const Noted& w : port_.writes())
      if (w.bytes.rfind(start, 0) == 0) out.push_back(w.ms);
    return out;
  }

  host::VirtualModem modem_;
  std::atomic<uint64_t> now_{0};
  NotingPort port_;
  host::HostPort host_port_;
  host::HostContext ctx_;
  std::thread::id host_thread_ = std::this_thread::get_id();
  std::mutex mu_;
  std::function<bool()> hold_when_;
  std::atomic<bool> held_{false};
  static inline RetryTest* current_ = nullptr;
};

TEST_F(RetryTest, APassingRefusalIsRetriedAfterTenSixtyAndThreeHundredSecondsThenGivenUp) {
  modem_.SetSubmissionJudge([](const std::string&) { return "+CMS ERROR: 332"; });
  OpenAndQueue({Request("12345", 2)});
  HoldWhenDone();
  const std::vector<host::SentPdu> sent = Sent();
  ASSERT_EQ(sent.size(), 4u);
  for (const host::SentPdu& p : sent) EXPECT_EQ(p.pdu, "00010005912143F500080400610062");
  // Each retry comes no sooner than its wait after the refused attempt's
  // Ctrl-Z and its pause, and within a poll cycle of it.
  const std::vector<uint64_t> commands = TimesOf("AT+CMGS="), ends = TimesOf("\x1a");
  ASSERT_EQ(commands.size(), 4u);
  const uint64_t waits[] = {10000, 60000, 300000};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(commands[i + 1], ends[i] + 500 + waits[i]);
    EXPECT_LT(commands[i + 1], ends[i] + 500 + waits[i] + 5000);
  }
  EXPECT_EQ(Status()[kWaiting], 0);
  EXPECT_EQ(Status()[kSent], 0);
  EXPECT_EQ(Status()[kGivenUp], 1);
  EXPECT_EQ(Status()[kRefusal], 332);
  EXPECT_EQ(Status()[kRetries], 3);
}

TEST_F(RetryTest, ARetrySendsOnlyTheRefusedPartsAsFirstWritten) {
  // Two recipients, two parts each. The first showing of A's part 2 and of
  // B's part 1 meets a passing refusal; the retry sends those two alone.
  std::map<std::string, int> shown;
  modem_.SetSubmissionJudge([&shown](const std::string& pdu) -> std::string {
    const std::string part = PartOf(pdu);
    if (shown[part]++ > 0) return "";
    if (part == "2143F5/02") return "+CMS ERROR: 42";
    if (part == "2143/01") return "ERROR";
    return "";
  });
  OpenAndQueue({Request("12345*1234", 100)});
  HoldWhenDone();
  const std::vector<host::SentPdu> sent = Sent();
  ASSERT_EQ(sent.size(), 6u);
  std::vector<std::string> parts;
  for (const host::SentPdu& p : sent) parts.push_back(PartOf(p.pdu));
  EXPECT_EQ(parts, (std::vector<std::string>{"2143F5/01", "2143F5/02", "2143/01", "2143/02",
                                             "2143F5/02", "2143/01"}));
  EXPECT_EQ(sent[4].pdu, sent[1].pdu);  // byte for byte: reference, sequence, total
  EXPECT_EQ(sent[5].pdu, sent[2].pdu);
  EXPECT_TRUE(sent[4].accepted && sent[5].accepted);
  const std::vector<uint16_t> words = Status();
  EXPECT_EQ(words[kSent], 1);
  EXPECT_EQ(words[kGivenUp], 0);
  EXPECT_EQ(words[kRetries], 1);
  EXPECT_EQ(words[kRefusal], 0);  // the latest: a bare ERROR
}

TEST_F(RetryTest, APartRefusedForGoodIsNotRetriedAndTheOthersStillGoOut) {
  // A's part 1 is refused for good, every time; B's part 2 meets a passing
  // refusal the first time. A's part 2 and B's parts still go out, B's part 2
  // once more; the request is given up once.
  std::map<std::string, int> shown;
  modem_.SetSubmissionJudge([&shown](const std::string& pdu) -> std::string {
    const std::string part = PartOf(pdu);
    if (part == "2143F5/01") return "+CMS ERROR: 28";
    if (part == "2143/02" && shown[part]++ == 0) return "+CME ERROR: 41";
    return "";
  });
  OpenAndQueue({Request("12345*1234", 100)});
  HoldWhenDone();
  std::vector<std::string> parts;
  for (const host::SentPdu& p : Sent()) parts.push_back(PartOf(p.pdu));
  EXPECT_EQ(parts,
            (std::vector<std::string>{"2143F5/01", "2143F5/02", "2143/01", "2143/02", "2143/02"}));
  const std::vector<uint16_t> words = Status();
  EXPECT_EQ(words[kSent], 0);
  EXPECT_EQ(words[kGivenUp], 1);
  EXPECT_EQ(words[kRetries], 1);
  EXPECT_EQ(words[kRefusal], 41);
}

TEST_F(RetryTest, WhileARequestWaitsTheNextIsSentAndThePollsRun) {
  // X's first attempt meets congestion; Y, queued behind it, goes out with
  // a poll cycle before it, well before X's retry; X's retry then succeeds.
  modem_.SetSubmissionJudge([first = true](const std::string& pdu) mutable -> std::string {
    if (PartOf(pdu) != "2143F5/00" || !first) return "";
    first = false;
    return "+CMS ERROR: 42";
  });
  OpenAndQueue({Request("12345", 2), Request("1234", 2)});
  // While X waits, it holds its place in the queue and in word 2.
  HoldWhen([this] {
    smstag::platform::LockGuard g(State()->queue_guard);
    return State()->send_queue.count == 1 && Sent().size() == 2;
  });
  EXPECT_EQ(Status()[kWaiting], 1);
  EXPECT_EQ(State()->send_queue.count, 1);
  Release();
  HoldWhenDone();
  std::vector<std::string> order;
  for (const Noted& w : port_.writes()) {
    if (w.bytes.rfind("AT+CMGL", 0) == 0 && !order.empty() && order.back() != "poll")
      order.push_back("poll");
    if (w.bytes.rfind("00", 0) == 0) order.push_back(PartOf(w.bytes));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"2143F5/00", "poll", "2143/00", "poll", "2143F5/00",
                                             "poll"}));
  const std::vector<uint64_t> commands = TimesOf("AT+CMGS=");
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_LT(commands[1], commands[0] + 10000);
  EXPECT_GE(commands[2], commands[0] + 10000);
  const std::vector<uint16_t> words = Status();
  EXPECT_EQ(words[kSent], 2);
  EXPECT_EQ(words[kRetries], 1);
  EXPECT_EQ(words[kRefusal], 42);
}

TEST_F(RetryTest, AWaitingRetryIsDroppedAtClose) {
  modem_.SetSubmissionJudge([](const std::string&) { return "+CMS ERROR: 500"; });
  OpenAndQueue({Request("12345", 2)});
  // Held in the poll cycle after the refusal, the request waiting.
  HoldWhen([this] {
    const std::vector<Noted> w = port_.writes();
    return Sent().size() == 1 && w.back().bytes.rfind("AT+CMGL", 0) == 0;
  });
  EXPECT_EQ(Status()[kWaiting], 1);
  EXPECT_EQ(calls().Close(), 1u);
  EXPECT_EQ(Sent().size(), 1u);
}

}  // namespace
