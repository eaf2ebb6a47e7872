// The host boundary, seen from the host: records built from the host's own
// offsets, entry points called through the slots PLC_Init filled, and the
// worker's traffic and sleeps checked as one transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <thread>

#include "dialogue_scripts.h"
#include "host_records.h"
#include "platform/platform.h"
#include "scripted_port.h"
#include "slept_clock.h"
#include "state/driver_state.h"  // white-box: only the stop flag a parked worker waits for

extern "C" uint32_t HOST_STDCALL PLC_Init(void* ctx, uint32_t spare);

namespace {

using host::Clear;
using host::Framed;
using host::Park;
using host::Read;
using host::Silent;
using host::Sleep;
using host::Step;
using host::Write;
using namespace scripts;

class HostBoundaryTest : public ::testing::Test {
 protected:
  HostBoundaryTest() : port_({}) {
    host::BindPort(&host_port_, &port_, &ctx_);
    host::InitContext(&ctx_, &host_port_);
    current_ = this;
    smstag::platform::SetSleepHook(&HostBoundaryTest::OnSleep);
  }
  ~HostBoundaryTest() override {
    smstag::platform::SetSleepHook(nullptr);
    current_ = nullptr;
  }

  // A worker that reaches a park step waits there until the close asks it to
  // stop; every other sleep takes no time.
  static void OnSleep(uint32_t ms) {
    HostBoundaryTest* t = current_;
    smstag::SleptClock::Slept(ms);
    t->port_.OnSleep(ms);
    if (!t->port_.TakePark()) return;
    t->parks_entered_++;
    auto* s = reinterpret_cast<smstag::DriverState*>(uintptr_t(t->ctx_.driver_state()));
    while (!s->stop_requested && !t->release_.exchange(false)) std::this_thread::yield();
  }
  // Lets a parked worker go on, and waits until it parks at the next park step.
  void ReleaseAndWaitParked() {
    const int before = parks_entered_;
    release_ = true;
    while (parks_entered_ == before && port_.errors().empty()) std::this_thread::yield();
  }
  smstag::DriverState* State() {
    return reinterpret_cast<smstag::DriverState*>(uintptr_t(ctx_.driver_state()));
  }
  void WaitParked() {
    while (!port_.parked() && port_.errors().empty()) std::this_thread::yield();
  }
  void ExpectScriptDone() {
    EXPECT_EQ(port_.errors(), "");
    EXPECT_TRUE(port_.done()) << port_.Describe();
    EXPECT_EQ(host_port_.wrong_channel_writes, 0);
  }
  host::DriverCalls Calls() { return host::DriverCalls(&ctx_); }

  smstag::SleptClock clock_;
  host::ScriptedPort port_;
  host::HostPort host_port_;
  host::HostContext ctx_;
  std::atomic<bool> release_{false};
  std::atomic<int> parks_entered_{0};
  static inline HostBoundaryTest* current_ = nullptr;
};

TEST_F(HostBoundaryTest, TableSizeDecidesHowManySlotsAreInstalled) {
  struct Case {
    uint32_t table_size;
    int installed;  // leading slots that receive entry points
    int nulls;      // the empty slots after them
  } cases[] = {{40, 5, 4}, {64, 5, 4}, {20, 4, 0}, {8, 1, 0}, {3, 0, 0}, {0, 0, 0}};
  constexpr uint32_t kUntouched = 0xA5A5A5A5u;
  uint32_t close_slot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table_size);
    host::InitContext(&ctx_, &host_port_, c.table_size);
    for (int i = 0; i < host::HostContext::kSlotCount; ++i)
      ctx_.Put<uint32_t>(host::HostContext::kTableSlots + 4 * size_t(i), kUntouched);
    port_.Append(ModemOff(1));
    port_.Append(SilentPoll());
    port_.Append(ModemOff(3));
    port_.Append({Sleep(500), Park()});

    ASSERT_EQ(PLC_Init(&ctx_, 0), 1u);
    for (int i = 0; i < c.installed; ++i) EXPECT_NE(ctx_.Slot(i), kUntouched) << i;
    for (int i = c.installed; i < c.installed + c.nulls; ++i) EXPECT_EQ(ctx_.Slot(i), 0u) << i;
    for (int i = c.installed + c.nulls; i < host::HostContext::kSlotCount; ++i)
      EXPECT_EQ(ctx_.Slot(i), kUntouched) << i;
    if (c.table_size == 40) close_slot = ctx_.Slot(0);
    if (c.installed >= 1) {
      EXPECT_EQ(ctx_.Slot(0), close_slot);
    }

    WaitParked();
    // A table too small for the close slot: close through the one a full table received.
    using CloseFn = uint32_t(HOST_STDCALL*)(void*, uint32_t);
    EXPECT_EQ(reinterpret_cast<CloseFn>(uintptr_t(close_slot))(&ctx_, 0), 1u);
    ExpectScriptDone();
    port_.Reset();
  }
}

TEST_F(HostBoundaryTest, OpenCloseAndTheirRefusals) {
  port_.Append(InitDialogue(1));
  port_.Append(EmptyPoll());
  port_.Append(InitDialogue(3));
  port_.Append({Sleep(500), Park(), Clear()});

  EXPECT_EQ(PLC_Init(nullptr, 0), 0u);
  ASSERT_EQ(PLC_Init(&ctx_, 0), 1u);
  EXPECT_EQ(ctx_.opened(), 1u);
  EXPECT_EQ(ctx_.init_flag(), 1u);
  EXPECT_EQ(ctx_.reset_word(), 0u);
  EXPECT_NE(ctx_.driver_state(), 0u);
  const uint32_t state = ctx_.driver_state();

  EXPECT_EQ(PLC_Init(&ctx_, 0), 0u);  // already open: nothing changes
  EXPECT_EQ(ctx_.driver_state(), state);
  EXPECT_EQ(Calls().IsOpen(), 1u);

  WaitParked();
  EXPECT_EQ(Calls().ClearPort(), 1u);  // PortClear alone, without the modem guard
  EXPECT_EQ(Calls().Close(), 1u);
  ExpectScriptDone();
  EXPECT_EQ(ctx_.opened(), 0u);
  EXPECT_EQ(ctx_.driver_state(), 0u);
  EXPECT_EQ(ctx_.init_flag(), 1u);

  EXPECT_EQ(Calls().Close(), 0u);
  EXPECT_EQ(Calls().IsOpen(), 0u);
  EXPECT_EQ(Calls().ClearPort(), 0u);
  ExpectScriptDone();  // the refused calls reached no port operation
}

TEST_F(HostBoundaryTest, WorkerPollsDeletesReinitialisesThenSleeps) {
  // Open, then two cycles: the first lists one stored message and deletes it
  // (the modem refuses once), the second finds the storage empty.
  port_.Append(InitDialogue(1));
  port_.Append({Silent(1, 128), Write("AT+CMGL=4\r\n"), Sleep(100),
                Read("\r\n+CMGL: 6,1,,5\r\n0004038121F30000422190217430220105\r\n\r\nOK\r\n", 512),
                Silent(1), Write("AT+CMGD=6\r\n"), Read("\r\nERROR\r\n", 15),
                Write("AT+CMGD=6\r\n"), Read("\r\nOK\r\n", 15)});
  port_.Append(InitDialogue(3));
  port_.Append({Sleep(500)});
  port_.Append(EmptyPoll());
  port_.Append(InitDialogue(3));
  port_.Append({Sleep(500), Park()});

  ASSERT_EQ(PLC_Init(&ctx_, 0), 1u);
  WaitParked();
  EXPECT_EQ(Calls().Close(), 1u);
  ExpectScriptDone();
}

TEST_F(HostBoundaryTest, CloseDuringACycleWaitsForItsEndAndTheFinalDeletions) {
  // The close comes while the poll waits for the listing. The cycle still
  // reads, deletes (the modem refuses three times: the entry stays), runs the
  // dialogue and sleeps; then the stop sequence tries the entry three more
  // times and drops it, and only then does the close return.
  port_.Append(InitDialogue(1));
  port_.Append({Silent(1, 128), Write("AT+CMGL=4\r\n"), Sleep(100), Park(),
                Read("\r\n+CMGL: 2,1,,5\r\n0004038121F30000422190217430220105\r\n\r\nOK\r\n", 512),
                Silent(1)});
  for (int i = 0; i < 3; ++i) port_.Append({Write("AT+CMGD=2\r\n"), Read("\r\nERROR\r\n", 15)});
  port_.Append(InitDialogue(3));
  port_.Append({Sleep(500)});
  for (int i = 0; i < 3; ++i) port_.Append({Write("AT+CMGD=2\r\n"), Read("\r\nERROR\r\n", 15)});

  ASSERT_EQ(PLC_Init(&ctx_, 0), 1u);
  WaitParked();
  EXPECT_EQ(Calls().Close(), 1u);
  ExpectScriptDone();
  EXPECT_EQ(ctx_.driver_state(), 0u);
}

TEST_F(HostBoundaryTest, AnUnansweredDeletionWaitsForTheNextListingToShowTheEntry) {
  // The modem may have made a deletion it never confirmed; a message that
  // arrived since may be at that index. Only a listing showing the same PDU
  // there again lets the worker delete it once more.
  const std::string entry = "\r\n+CMGL: 2,1,,5\r\n0004038121F30000422190217430220105\r\n\r\nOK\r\n";
  port_.Append(InitDialogue(1));
  port_.Append({Silent(1, 128), Write("AT+CMGL=4\r\n"), Sleep(100), Read(entry, 512), Silent(1),
                Write("AT+CMGD=2\r\n"), Silent(1501, 15)});  // not repeated
  port_.Append(InitDialogue(3));
  port_.Append({Sleep(500)});
  port_.Append(SilentPoll());  // a listing that shows nothing proves nothing: no deletion
  port_.Append(InitDialogue(3));
  port_.Append({Sleep(500)});
  port_.Append({Silent(1, 128), Write("AT+CMGL=4\r\n"), Sleep(100), Read(entry, 512), Silent(1),
                Write("AT+CMGD=2\r\n"), Read("\r\nOK\r\n", 15)});
  port_.Append(InitDialogue(3));
  port_.Append({Sleep(500), Park()});

  ASSERT_EQ(PLC_Init(&ctx_, 0), 1u);
  WaitParked();
  EXPECT_EQ(State()->inbox.count, 1);  // stored once
  EXPECT_EQ(State()->entries.Deletions().count, 0);
  EXPECT_EQ(Calls().Close(), 1u);
  ExpectScriptDone();
}

// A listing of four stored messages, at storage indices 2 to 5.
Script FourEntries() {
  const std::string pdu = "0004038121F30000422190217430220105";
  std::string listing = "\r\n";
  for (int i = 2; i <= 5; ++i)
    listing += "+CMGL: " + std::to_string(i) + ",1,,5\r\n" + pdu + "\r\n";
  return {Silent(1, 128), Write("AT+CMGL=4\r\n"), Sleep(100), Read(listing + "\r\nOK\r\n", 512),
          Silent(4)};
}

TEST_F(HostBoundaryTest, AnUnansweredDeletionEndsTheDrainAndTheStopTriesNone) {
  // The modem goes quiet after the listing. The first deletion's wait runs
  // out; the three behind it are left for the next cycle instead of costing
  // 1501 empty reads each, and the close that follows sends no deletion.
  port_.Append(InitDialogue(1));
  port_.Append(FourEntries());
  port_.Append({Write("AT+CMGD=2\r\n"), Silent(1501, 15)});
  port_.Append(ModemOff(3));
  port_.Append({Sleep(500), Park()});

  ASSERT_EQ(PLC_Init(&ctx_, 0), 1u);
  WaitParked();
  EXPECT_EQ(State()->entries.Deletions().count, 4);  // all still there for the next listing
  EXPECT_EQ(Calls().Close(), 1u);
  ExpectScriptDone();
}

TEST_F(HostBoundaryTest, TheStopSequenceEndsAtItsFirstUnansweredDeletion) {
  // The cycle's deletions are refused; in the stop sequence the first one
  // goes unanswered, and the entries behind it are not tried.
  port_.Append(InitDialogue(1));
  port_.Append(FourEntries());
  for (int i = 2; i <= 5; ++i)
    for (int t = 0; t < 3; ++t)
      port_.Append({Write("AT+CMGD=" + std::to_string(i) + "\r\n"), Read("\r\nERROR\r\n", 15)});
  port_.Append(InitDialogue(3));
  port_.Append({Sleep(500), Park()});
  port_.Append({Write("AT+CMGD=2\r\n"), Silent(1501, 15)});

  ASSERT_EQ(PLC_Init(&ctx_, 0), 1u);
  WaitParked();
  EXPECT_EQ(Calls().Close(), 1u);
  ExpectScriptDone();
}

TEST_F(HostBoundaryTest, SendThatMeetsAHeldGuardIsSentOnALaterPass) {
  port_.Append(InitDialogue(1));
  port_.Append(EmptyPoll());
  port_.Append(InitDialogue(3));
  port_.Append({Sleep(500), Park()});
  // The host's thread holds the guard: the worker keeps the request and waits.
  port_.Append({Sleep(100), Park()});
  // Guard released: one attempt, straight away, then the poll cycle resumes.
  port_.Append({Write("AT+CMGS=14\r"), Read("\r\n> "), Write("00010005912143F500080400480069"),
                Write("\x1A"), Read("\r\n+CMGS: 3\r\n\r\nOK\r\n"), Sleep(500)});
  port_.Append(EmptyPoll());
  port_.Append(InitDialogue(3));
  port_.Append({Sleep(500), Park()});

  ASSERT_EQ(PLC_Init(&ctx_, 0), 1u);
  WaitParked();
  ASSERT_TRUE(smstag::TryTakeBusy(State()));  // as a baud-rate request does
  host::TagRecord send("SEND", 0);
  const uint8_t request[] = {'1', '2', '3', '4', '5', '#', 'H', 0, 'i', 0, 0, 0};
  EXPECT_EQ(Calls().Access(Calls().ParseTag(send.bytes), const_cast<uint8_t*>(request)), 1u);
  ReleaseAndWaitParked();
  EXPECT_EQ(State()->send_queue.count, 1);  // kept, not dropped
  smstag::ReleaseBusy(State());
  ReleaseAndWaitParked();
  EXPECT_EQ(State()->send_queue.count, 0);
  EXPECT_EQ(Calls().Close(), 1u);
  ExpectScriptDone();
}

// One part of "Hi" to 12345, confirmed, and the pause after it.
Script SendHi() {
  return {Write("AT+CMGS=14\r"),
          Read("\r\n> "),
          Write("00010005912143F500080400480069"),
          Write("\x1A"),
          Read("\r\n+CMGS: 3\r\n\r\nOK\r\n"),
          Sleep(500)};
}

TEST_F(HostBoundaryTest, APollCycleFollowsEverySentRequest) {
  // Two requests queued together: a poll cycle runs between them, without
  // its sleep while a request waits, so that steady sending holds reception
  // up by one request at most.
  port_.Append(InitDialogue(1));
  port_.Append(EmptyPoll());
  port_.Append(InitDialogue(3));
  port_.Append({Sleep(500), Park()});
  port_.Append(SendHi());
  port_.Append(EmptyPoll());
  port_.Append(InitDialogue(3));
  port_.Append(SendHi());
  port_.Append(EmptyPoll());
  port_.Append(InitDialogue(3));
  port_.Append({Sleep(500), Park()});

  ASSERT_EQ(PLC_Init(&ctx_, 0), 1u);
  WaitParked();
  host::TagRecord send("SEND", 0);
  const uint8_t request[] = {'1', '2', '3', '4', '5', '#', 'H', 0, 'i', 0, 0, 0};
  const uint64_t address = Calls().ParseTag(send.bytes);
  EXPECT_EQ(Calls().Access(address, const_cast<uint8_t*>(request)), 1u);
  EXPECT_EQ(Calls().Access(address, const_cast<uint8_t*>(request)), 1u);
  ReleaseAndWaitParked();
  EXPECT_EQ(State()->send_queue.count, 0);
  EXPECT_EQ(Calls().Close(), 1u);
  ExpectScriptDone();
}

TEST_F(HostBoundaryTest, ACloseDuringASendLeavesTheOtherRecipientsUnsent) {
  // Three recipients; the close comes in the pause after the first one's part.
  port_.Append(InitDialogue(1));
  port_.Append(EmptyPoll());
  port_.Append(InitDialogue(3));
  port_.Append({Sleep(500), Park()});
  port_.Append(SendHi());
  port_.Append({Park()});

  ASSERT_EQ(PLC_Init(&ctx_, 0), 1u);
  WaitParked();
  host::TagRecord send("SEND", 0);
  const uint8_t request[] = {'1', '2', '3', '4', '5', '*', '1', '2', '3', '4', '5', '*',
                             '1', '2', '3', '4', '5', '#', 'H', 0,   'i', 0,   0,   0};
  EXPECT_EQ(Calls().Access(Calls().ParseTag(send.bytes), const_cast<uint8_t*>(request)), 1u);
  ReleaseAndWaitParked();
  EXPECT_EQ(Calls().Close(), 1u);
  ExpectScriptDone();
}

TEST_F(HostBoundaryTest, ModemSwitchedOffStillOpensButRefusesRequests) {
  port_.Append(ModemOff(1));
  port_.Append(SilentPoll());
  port_.Append(ModemOff(3));
  port_.Append({Sleep(500), Park()});
  ASSERT_EQ(PLC_Init(&ctx_, 0), 1u);
  EXPECT_EQ(Calls().IsOpen(), 1u);
  host::TagRecord signal("Signal", 0);
  const uint64_t address = Calls().ParseTag(signal.bytes);
  EXPECT_EQ(address, 5u);
  uint16_t word = 0xBEEF;
  EXPECT_EQ(Calls().Access(address, &word), 0u);
  EXPECT_EQ(word, 0xBEEF);
  WaitParked();
  EXPECT_EQ(Calls().Close(), 1u);
  ExpectScriptDone();
}

TEST_F(HostBoundaryTest, StatusAnswersWhatTheModemDidSincePlcInit) {
  // (what the modem does at the open and in the worker's cycle, word 0 of STATUS)
  struct Case {
    const char* what;
    std::vector<std::vector<Step>> open_and_cycle;
    uint16_t modem;
  } cases[] = {
      {"switched off throughout", {ModemOff(1), SilentPoll(), ModemOff(3)}, 0},
      {"answers, then stops", {InitDialogue(1), EmptyPoll(), ModemOff(3)}, 2},
      {"silent at the open, then answers", {ModemOff(1), SilentPoll(), InitDialogue(3)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& part : c.open_and_cycle) port_.Append(part);
    port_.Append({Sleep(500), Park()});
    ASSERT_EQ(PLC_Init(&ctx_, 0), 1u);
    host::TagRecord status("STATUS", 0);
    const uint64_t address = Calls().ParseTag(status.bytes);
    EXPECT_EQ(address, 6u);
    WaitParked();  // the worker has finished its cycle
    uint16_t words[11];
    std::fill(std::begin(words), std::end(words), uint16_t(0xBEEF));
    EXPECT_EQ(Calls().Access(address, words), 1u);
    const uint16_t signal = c.modem == 0 ? 0 : 21;
    const std::vector<uint16_t> want = {c.modem, signal, 0, 0, 0, 65535, 0, 0, 0, 0, 0xBEEF};
    EXPECT_EQ(std::vector<uint16_t>(std::begin(words), std::end(words)), want);
    EXPECT_EQ(Calls().Close(), 1u);
    ExpectScriptDone();
    EXPECT_EQ(Calls().Access(address, words), 0u);  // closed
    port_.Reset();
  }
}

}  // namespace
