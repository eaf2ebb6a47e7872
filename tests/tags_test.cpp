// Tag names to addresses, and what each address does, on an open state whose
// modem has answered (no worker: each request's effect is looked at alone).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/message_store.h"
#include "dialogue_scripts.h"
#include "driver/entry_points.h"
#include "modem_fixture.h"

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
};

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
  enum Effect { kRefused, kFetched, kListed, kBaud, kSignal };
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
      {6, kRefused},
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
    }
  }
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
  EXPECT_EQ(kReadIdMaxBytes, 2 * kInboxMax);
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
