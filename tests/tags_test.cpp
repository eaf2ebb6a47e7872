// Tag names to addresses, and what each address does, on an open state whose
// modem has answered (no worker: each request's effect is looked at alone).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <vector>

#include "abi/entry_points.h"
#include "codec/message_store.h"
#include "dialogue_scripts.h"
#include "modem/modem_init.h"
#include "modem_fixture.h"
#include "platform/clock.h"
#include "request_bytes.h"
#include "sms/receive/poll.h"

namespace smstag {
namespace {

using namespace scripts;

class TagsTest : public ModemFixture {
 protected:
  TagsTest() {
    host_ctx_.Put<uint32_t>(host::HostContext::kOpened, 1);
    state_->modem_ok = 1;
    state_->status_known = 1;
    state_->signal_quality = 17;
  }
  uint64_t Parse(const char* name, int32_t number) {
    host::TagRecord t(name, number);
    return PLC_ParseTag(ctx(), t.bytes);
  }
  uint32_t Access(uint64_t address, void* data) {
    return PLC_Access(ctx(), uint32_t(address), uint32_t(address >> 32), 0, data, 0, 0);
  }
  void Receive(uint16_t key, const char* text) {
    MsgList_Append(&state_->inbox, MsgNode_New(key, text, uint16_t(std::strlen(text))));
  }
  // The ten STATUS words, read through the tag; the eleventh word shows
  // whether the tag wrote past them.
  struct Status {
    uint32_t result;
    std::vector<uint16_t> words;
    uint16_t after;
  };
  Status ReadStatus() {
    uint16_t buf[11];
    for (uint16_t& w : buf) w = 0xAAAA;
    const uint32_t result = Access(6, buf);
    return {result, std::vector<uint16_t>(buf, buf + 10), buf[10]};
  }
};

using Words = std::vector<uint16_t>;

TEST_F(TagsTest, NamesParseByKeywordOrderAndLength) {
  struct Case {
    const char* name;
    int32_t number;
    uint64_t address;
  } cases[] = {
      {"SEND", 0, 1},     {"SENDxxxx", 4, 1}, {"RECV", 7, 2007},    {"RECV", 0, 2000},
      {"READID", 0, 3},   {"READIDxx", 0, 3}, {"SETIPR", 0, 4},     {"Signal", 0, 5},
      {"signal", 0, 0},   {"Sig", 0, 0},      {"SEND", -1, 0},      {"RECV", -1, 0},
      {"RECV", -1999, 1}, {"RECV", -1995, 5}, {"RECV", 1999, 3999}, {"XYZ", 1, 0},
      {"STATUS", 0, 6},   {"STATUSab", 9, 6}, {"STATU", 0, 0},      {"status", 0, 0},
      {"RECV", -1994, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.number));
    EXPECT_EQ(Parse(c.name, c.number), c.address);
  }
  host::TagRecord empty = host::TagRecord::Empty(3);
  EXPECT_EQ(PLC_ParseTag(ctx(), empty.bytes), 0u);
  EXPECT_EQ(PLC_ParseTag(nullptr, empty.bytes), 0u);
  EXPECT_EQ(PLC_ParseTag(ctx(), nullptr), 0u);
}

TEST_F(TagsTest, AddressArithmeticReachesTheRightRequest) {
  // What a RECV tag's number (or a raw address) turns into.
  enum Effect { kRefused, kFetched, kListed, kBaud, kSignal, kStatus };
  struct Case {
    uint64_t address;
    Effect effect;
  } cases[] = {
      {2000, kRefused},
      {2001, kRefused},  // key 1 is not in the inbox
      {2005, kFetched},
      {2999, kRefused},
      {3000, kListed},
      {3999, kListed},
      {4000, kBaud},
      {4999, kBaud},
      {5000, kSignal},
      {5999, kSignal},
      {6000, kRefused},
      {6999, kRefused},  // a RECV number does not reach STATUS
      {6, kStatus},
      {7, kRefused},
      {(uint64_t(1) << 32) | 6, kRefused},
      {1999, kRefused},
      {0, kRefused},
      {uint64_t(1) << 32, kRefused},
      {3, kListed},
      {5, kSignal},
      {0xFFFFFFFFull, kRefused},  // RECV -2001: the sum wraps to a huge address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    MsgList_Clear(&state_->inbox);
    Receive(5, "12345#2124-01-15 08:30:00#");
    uint8_t data[1024];  // a RECV destination has room for 1024 bytes
    std::memset(data, 0xEE, sizeof data);
    if (c.effect == kBaud) {
      std::strcpy(reinterpret_cast<char*>(data), "9600");
      Script(InitDialogue(1));
      Script({host::Write("AT+IPR=9600\r\n"), host::Read("\r\nOK\r\n", 256)});
    }
    const uint32_t result = Access(c.address, data);
    ExpectScriptDone();
    port_.Reset();
    switch (c.effect) {
      case kRefused:
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(data[0], 0xEE);
        EXPECT_EQ(state_->inbox.count, 1);
        break;
      case kFetched:
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(std::memcmp(data, "12345#2124-01-", 14), 0);
        EXPECT_EQ(state_->inbox.count, 0);
        break;
      case kListed:
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(data[0], 5);
        EXPECT_EQ(data[1], 0);
        EXPECT_EQ(data[2], 0xEE);
        break;
      case kBaud:
        EXPECT_EQ(result, 1u);
        break;
      case kSignal:
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(data[0], state_->signal_quality);
        EXPECT_EQ(data[1], 0);
        EXPECT_EQ(data[2], 0xEE);
        break;
      case kStatus:
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(data[1 * 2], state_->signal_quality);
        EXPECT_EQ(data[6 * 2], 1);  // the one message
        EXPECT_EQ(data[20], 0xEE);
        EXPECT_EQ(state_->inbox.count, 1);
        break;
    }
  }
}

TEST_F(TagsTest, StatusGivesTenWordsEachFromItsOwnFigure) {
  // Every figure a different value, so that a word out of its place shows.
  state_->signal_quality = 23;
  for (int i = 0; i < 3; ++i) MsgList_Append(&state_->send_queue, MsgNode_New(uint16_t(i), "x", 1));
  CountUp(&state_->figures.requests_sent, 4);
  CountUp(&state_->figures.requests_given_up, 5);
  SetFigure(&state_->figures.latest_refusal, 332);
  Receive(4, "a");
  Receive(542, "b");
  SetFigure(&state_->figures.left_in_modem, 7);
  CountUp(&state_->figures.incomplete_delivered, 8);
  CountUp(&state_->figures.retries);
  CountUp(&state_->figures.retries, 8);
  const Status st = ReadStatus();
  EXPECT_EQ(st.result, 1u);
  EXPECT_EQ(st.words, (Words{1, 23, 3, 4, 5, 332, 2, 7, 8, 9}));
  EXPECT_EQ(st.after, 0xAAAA);
  EXPECT_EQ(state_->send_queue.count, 3);  // read, not taken
  EXPECT_EQ(state_->inbox.count, 2);
  ExpectScriptDone();  // no port call
}

TEST_F(TagsTest, StatusOfAFreshStateAndWhatTheModemAnswered) {
  DriverState* fresh = CreateDriverState();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->figures.latest_refusal.load(), 65535);  // no refusal yet
  DestroyDriverState(fresh);
  // Word 0 through the initialisation itself: answered, silent, answered.
  state_->modem_ok = 0;
  state_->status_known = 0;
  state_->signal_quality = 0;
  EXPECT_EQ(ReadStatus().words, (Words{0, 0, 0, 0, 0, 65535, 0, 0, 0, 0}));
  Script(ModemOff(1));
  ModemInit(ctx(), 1);
  EXPECT_EQ(ReadStatus().words[0], 0);  // never answered since the open
  Script(InitDialogue(1));
  ModemInit(ctx(), 1);
  EXPECT_EQ(ReadStatus().words[0], 1);
  EXPECT_EQ(ReadStatus().words[1], 21);  // the signal the dialogue reported
  Script(ModemOff(1));
  ModemInit(ctx(), 1);
  const Status st = ReadStatus();
  EXPECT_EQ(st.result, 1u);
  EXPECT_EQ(st.words[0], 2);  // answered before, not the latest time
  uint16_t word = 0xBEEF;
  EXPECT_EQ(Access(5, &word), 0u);  // while the other tags are refused
  EXPECT_EQ(word, 0xBEEF);
  ExpectScriptDone();
}

TEST_F(TagsTest, StatusCountsHoldAtTheTop) {
  std::atomic<uint16_t> figure{65533};
  CountUp(&figure);
  EXPECT_EQ(figure.load(), 65534);
  CountUp(&figure, 2);
  EXPECT_EQ(figure.load(), 65535);
  CountUp(&figure);
  EXPECT_EQ(figure.load(), 65535);
  figure = 3;
  CountUp(&figure, 0);
  CountUp(&figure, -2);
  EXPECT_EQ(figure.load(), 3);
  CountUp(&figure, INT32_MAX);
  EXPECT_EQ(figure.load(), 65535);
  SetFigure(&figure, 70000);
  EXPECT_EQ(figure.load(), 65535);
  SetFigure(&figure, -1);
  EXPECT_EQ(figure.load(), 0);

  // Through the tag: every count at its top, and more messages than READID lists.
  for (std::atomic<uint16_t>* f :
       {&state_->figures.requests_sent, &state_->figures.requests_given_up,
        &state_->figures.left_in_modem, &state_->figures.incomplete_delivered,
        &state_->figures.retries}) {
    SetFigure(f, 65534);
    CountUp(f, 2);
  }
  for (int i = 0; i < kInboxMax + 3; ++i) Receive(uint16_t(1 + i), "a");
  EXPECT_EQ(ReadStatus().words,
            (Words{1, 17, 0, 65535, 65535, 65535, uint16_t(kInboxMax), 65535, 65535, 65535}));
}

TEST_F(TagsTest, StatusIsRefusedOnlyWithoutContextDataOrOpenDriver) {
  uint16_t words[10];
  const auto untouched = [&] {
    for (uint16_t w : words)
      if (w != 0xAAAA) return false;
    return true;
  };
  std::fill(std::begin(words), std::end(words), uint16_t(0xAAAA));
  EXPECT_EQ(PLC_Access(nullptr, 6, 0, 0, words, 0, 0), 0u);
  EXPECT_EQ(Access(6, nullptr), 0u);
  host_ctx_.Put<uint32_t>(host::HostContext::kOpened, 0);
  EXPECT_EQ(Access(6, words), 0u);
  host_ctx_.Put<uint32_t>(host::HostContext::kOpened, 1);
  host_ctx_.Put<void*>(host::HostContext::kDriverState, nullptr);
  EXPECT_EQ(Access(6, words), 0u);
  host_ctx_.Put<void*>(host::HostContext::kDriverState, state_);
  EXPECT_TRUE(untouched());

  // Answered with the modem silent, its status unread, and the worker on the
  // modem; no port call, no wait.
  state_->modem_ok = 0;
  state_->status_known = 0;
  ASSERT_TRUE(TryTakeBusy(state_));
  EXPECT_EQ(Access(6, words), 1u);
  EXPECT_FALSE(untouched());
  ReleaseBusy(state_);
  ExpectScriptDone();
}

TEST_F(TagsTest, AWriteOfStatusIsARead) {
  // A host that writes a request into the STATUS tag's buffer gets the
  // figures over it; nothing is queued.
  std::vector<uint8_t> request = sendtest::MakeRequest("12345", u"Hi");
  request.resize(20, 0);
  EXPECT_EQ(Access(6, request.data()), 1u);
  EXPECT_EQ(state_->send_queue.count, 0);
  uint16_t words[10];
  std::memcpy(words, request.data(), sizeof words);
  EXPECT_EQ(words[0], 1);
  EXPECT_EQ(words[1], 17);
  EXPECT_EQ(words[5], 65535);
}

TEST_F(TagsTest, StatusCountsMultipartMessagesThePollDeliversIncomplete) {
  // Part 1 of 2 arrived at 1000 ms; the poll at 1000 ms + kIncompleteMs gives
  // up on part 2 and delivers it with the mark.
  static uint64_t now;
  now = 1000 + kIncompleteMs;
  platform::SetClockHook([] { return now; });
  WaitingPart waiting = {};
  std::strcpy(waiting.pdu.sender, "12345");
  std::strcpy(waiting.pdu.timestamp, "2024-01-15 08:30:00");
  waiting.pdu.dcs = 0x04;  // 8-bit data
  waiting.pdu.udl = 1;
  waiting.pdu.user_data[0] = 'a';
  waiting.pdu.part_flag = 1;
  waiting.pdu.part_ref = 7;
  waiting.pdu.part_total = 2;
  waiting.pdu.part_seq = 1;
  waiting.arrived_ms = 1000 - 1;
  MsgList_Append(&state_->part_list, MsgNode_New(7, &waiting, sizeof waiting));
  waiting.pdu.part_ref = 8;
  waiting.arrived_ms = 1000 + 1;  // one that has not waited its time yet
  MsgList_Append(&state_->part_list, MsgNode_New(8, &waiting, sizeof waiting));
  state_->figures.incomplete_delivered = 4;
  Script(EmptyPoll());
  PollMessages(ctx());
  platform::SetClockHook(nullptr);
  ExpectScriptDone();
  EXPECT_EQ(state_->part_list.count, 1);
  const Status st = ReadStatus();
  EXPECT_EQ(st.words[6], 1);  // the delivered message waits for the host
  EXPECT_EQ(st.words[8], 5);
}

TEST_F(TagsTest, ReadIdWritesOneWordPerMessageAndNothingElse) {
  Receive(4, "a");
  Receive(542, "b");
  Receive(4, "c");
  uint16_t words[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
  EXPECT_EQ(Access(3, words), 1u);
  EXPECT_EQ(words[0], 4);
  EXPECT_EQ(words[1], 542);
  EXPECT_EQ(words[2], 4);
  EXPECT_EQ(words[3], 0xAAAA);

  MsgList_Clear(&state_->inbox);
  words[0] = 0xAAAA;
  EXPECT_EQ(Access(3, words), 1u);  // empty inbox: nothing written
  EXPECT_EQ(words[0], 0xAAAA);
}

TEST_F(TagsTest, ReadIdNeverWritesMoreThanTheInboxBound) {
  // However the inbox came to hold more, a buffer of kReadIdMaxBytes is enough.
  for (int i = 0; i < kInboxMax + 5; ++i) Receive(uint16_t(1 + i % 999), "a");
  // Room beyond the bound, so that a listing past it shows and corrupts nothing.
  std::vector<uint16_t> words(kInboxMax + 8, 0xAAAA);
  EXPECT_EQ(Access(3, words.data()), 1u);
  EXPECT_EQ(words[kInboxMax - 1], kInboxMax);
  for (size_t i = kInboxMax; i < words.size(); ++i) EXPECT_EQ(words[i], 0xAAAA) << i;
  // The bound the README gives hosts (400 bytes) holds the whole listing.
  EXPECT_EQ(size_t(words.end() - std::find(words.begin(), words.end(), 0xAAAA)) * 2 +
                size_t(kReadIdMaxBytes),
            words.size() * 2);
  EXPECT_EQ(kReadIdMaxBytes, 400);
}

TEST_F(TagsTest, ChecksComeInOrderAndRefuseWithoutEffect) {
  uint16_t word = 0xAAAA;
  EXPECT_EQ(PLC_Access(nullptr, 5, 0, 0, &word, 0, 0), 0u);
  EXPECT_EQ(Access(5, nullptr), 0u);
  state_->status_known = 0;
  EXPECT_EQ(Access(5, &word), 0u);
  state_->status_known = 1;
  state_->modem_ok = 0;
  EXPECT_EQ(Access(5, &word), 0u);
  state_->modem_ok = 1;
  host_ctx_.Put<uint32_t>(host::HostContext::kOpened, 0);
  EXPECT_EQ(Access(5, &word), 0u);
  host_ctx_.Put<uint32_t>(host::HostContext::kOpened, 1);
  EXPECT_EQ(word, 0xAAAA);
  EXPECT_EQ(Access(5, &word), 1u);
  EXPECT_EQ(word, 17);
  ExpectScriptDone();
}

TEST_F(TagsTest, BaudRateWaitsForNobody) {
  ASSERT_TRUE(TryTakeBusy(state_));  // the worker is on the modem
  char baud[] = "9600";
  EXPECT_EQ(Access(4, baud), 0u);
  ReleaseBusy(state_);
  ExpectScriptDone();  // nothing was sent

  // 1 only when the modem took the rate.
  struct Case {
    char rate[8];
    const char* reply;
    uint32_t result;
  } cases[] = {{"9600", "\r\nOK\r\n", 1u},
               {"999999", "\r\nERROR\r\n", 0u},
               {"4800", "\r\n+CME ERROR: 3\r\n", 0u}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Script(InitDialogue(1));
    Script({host::Write("AT+IPR=" + std::string(c.rate) + "\r\n"), host::Read(c.reply, 256)});
    EXPECT_EQ(Access(4, c.rate), c.result);
    ExpectScriptDone();
    EXPECT_TRUE(TryTakeBusy(state_));  // and the guard was released
    ReleaseBusy(state_);
  }

  char bad[] = "9600\rAT";
  Script(InitDialogue(1));
  EXPECT_EQ(Access(4, bad), 0u);
  ExpectScriptDone();
}

}  // namespace
}  // namespace smstag
