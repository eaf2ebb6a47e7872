#include "modem/commands.h"

#include "dialogue_scripts.h"
#include "modem_fixture.h"
#include "platform/clock.h"

namespace smstag {
namespace {

using host::Read;
using host::Silent;
using host::Write;

using DeleteMessageTest = ModemFixture;

TEST_F(DeleteMessageTest, CommandNamesTheStorageIndexBelowTheKey) {
  struct Case {
    int32_t key;
    const char* command;
  } cases[] = {{1, "AT+CMGD=0\r\n"},
               {8, "AT+CMGD=7\r\n"},
               {65535, "AT+CMGD=65534\r\n"},
               {0, "AT+CMGD=-1\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Script({Write(c.command), Read("\r\nOK\r\n", 15)});
    EXPECT_EQ(DeleteMessage(ctx(), c.key), 1);
    ExpectScriptDone();
  }
}

TEST_F(DeleteMessageTest, FinalResultMaySpanReads) {
  Script({Write("AT+CMGD=2\r\n"), Read("\r\n", 15), Read("OK", 15), Read("\r\n", 15)});
  EXPECT_EQ(DeleteMessage(ctx(), 3), 1);
  ExpectScriptDone();
}

TEST_F(DeleteMessageTest, FinalResultCutAnywhereIsStillSeen) {
  // A modem whose reply comes a few bytes at a time: a confirmed deletion
  // reported failed would be repeated on what the index holds next.
  struct Case {
    std::vector<const char*> reads;
    int32_t result;
  } cases[] = {
      {{"AT+CMGD=2\r\r\nO", "K\r\n"}, 1},
      {{"\r\n+CMTI: \"SM\",", "4\r\n\r\nO", "K\r\n"}, 1},
      {{"\rO", "K\r"}, 1},  // a modem that ends its lines with CR alone
      {{"\nOK\n"}, 1},      // or LF alone
      // A vendor word where "ERROR" belongs: refused at once.
      {{"\r\nCOMMAND NOT S", "UPPORT\r\n"}, 0},
      // "OK" inside an unsolicited line is no answer.
      {{"\r\n+COPS: \"OK", "TEL\"\r\nOK\r\n"}, 1},
      {{"\r\nER", "ROR\r\n"}, 0},
      {{"\r\n+CMS ERR", "OR: 321\r\n"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reads[0]);
    std::vector<host::Step> steps = {Write("AT+CMGD=2\r\n")};
    for (const char* r : c.reads) steps.push_back(Read(r, 15));
    Script(steps);
    EXPECT_EQ(DeleteMessage(ctx(), 3), c.result);
    ExpectScriptDone();
  }
}

TEST_F(DeleteMessageTest, ZeroBytesOnTheLineHideNothing) {
  Script({Write("AT+CMGD=2\r\n"), Read(std::string("\x85\0\r\nOK\r\n", 7), 15)});
  EXPECT_EQ(DeleteMessage(ctx(), 3), 1);
  ExpectScriptDone();
}

TEST_F(DeleteMessageTest, ErrorRefusesAtOnce) {
  Script({Write("AT+CMGD=2\r\n"), Read("\r\n+CMS ERROR: ", 15), Read("321\r\n", 15)});
  bool unsure = true;
  EXPECT_EQ(DeleteMessage(ctx(), 3, &unsure), 0);
  ExpectScriptDone();
  EXPECT_FALSE(unsure);
}

TEST_F(DeleteMessageTest, ACloseAskedForEndsTheWait) {
  // An unplugged modem would hold the close for 1501 reads of 20 ms; once a
  // close is asked for, the deletion gets a quarter of a second.
  static uint64_t now;
  now = 0;
  platform::SetClockHook([] { return now += 20; });
  state_->stop_requested = true;
  Script({Write("AT+CMGD=2\r\n"), Silent(1501, 15)});
  bool unsure = false;
  EXPECT_EQ(DeleteMessage(ctx(), 3, &unsure), 0);
  platform::SetClockHook(nullptr);
  EXPECT_EQ(port_.errors(), "");
  EXPECT_FALSE(port_.done()) << "every empty read was made";
  EXPECT_TRUE(unsure);
}

TEST_F(DeleteMessageTest, AHostWhoseReadsWaitLongIsBoundedInTime) {
  // Reads of 50 ms: 1501 of them would take 75 s; the wait ends at its
  // ceiling, well before.
  static uint64_t now;
  now = 0;
  platform::SetClockHook([] { return now += 50; });
  Script({Write("AT+CMGD=0\r\n"), Silent(1501, 15)});
  bool unsure = false;
  EXPECT_EQ(DeleteMessage(ctx(), 1, &unsure), 0);
  platform::SetClockHook(nullptr);
  EXPECT_EQ(port_.errors(), "");
  EXPECT_FALSE(port_.done()) << "every empty read was made";
  EXPECT_TRUE(unsure);
}

TEST_F(DeleteMessageTest, OnlyEmptyReadsCountTowardsTheLimit) {
  Script({Write("AT+CMGD=0\r\n"), Silent(1000), Read("\r\n+CMTI: \"SM\",1", 15), Silent(500),
          Read("\r\nOK\r\n", 15)});
  EXPECT_EQ(DeleteMessage(ctx(), 1), 1);
  ExpectScriptDone();
}

TEST_F(DeleteMessageTest, GivesUpAtThe1501stEmptyRead) {
  Script({Write("AT+CMGD=0\r\n"), Silent(1501, 15)});
  EXPECT_EQ(DeleteMessage(ctx(), 1), 0);
  ExpectScriptDone();  // and no read after it
}

TEST_F(DeleteMessageTest, TextWithoutEndIsNoAnswer) {
  // A modem stuck repeating a line: the wait ends once 512 bytes have come
  // without "OK" or "ERROR", and the deletion is reported unsure.
  std::string stream;
  while (stream.size() < 35 * 15) stream += "\r\n+CREG: 2\r\n";
  std::vector<host::Step> steps = {Write("AT+CMGD=0\r\n")};
  for (size_t i = 0; i < 34; ++i) steps.push_back(Read(stream.substr(15 * i, 15), 15));
  steps.push_back(Read(stream.substr(15 * 34, 2), 2));  // the last of the 512
  Script(steps);
  bool unsure = false;
  EXPECT_EQ(DeleteMessage(ctx(), 1, &unsure), 0);
  ExpectScriptDone();
  EXPECT_TRUE(unsure);
}

TEST_F(DeleteMessageTest, ShortWriteIsRepeatedWholeAFewTimes) {
  Script({Write("AT+CMGD=4\r\n", 5), Write("AT+CMGD=4\r\n"), Read("OK\r\n", 15)});
  EXPECT_EQ(DeleteMessage(ctx(), 5), 1);
  ExpectScriptDone();

  // The first write and three repeats all fall short: no read, result 0.
  Script({Write("AT+CMGD=4\r\n", 0), Write("AT+CMGD=4\r\n", 3), Write("AT+CMGD=4\r\n", 10),
          Write("AT+CMGD=4\r\n", 1)});
  EXPECT_EQ(DeleteMessage(ctx(), 5), 0);
  ExpectScriptDone();
}

using SetBaudRateTest = ModemFixture;

TEST_F(SetBaudRateTest, SendsUpToSixDigitsAndSaysWhetherTheModemTookThem) {
  struct Case {
    const char* text;
    const char* command;
    std::vector<host::Step> reads;
    int32_t result;
  } cases[] = {
      {"115200", "AT+IPR=115200\r\n", {Read("\r\nOK\r\n", 256)}, 1},  // 15 bytes
      {"9600", "AT+IPR=9600\r\n", {Read("\r\nERROR\r\n", 256)}, 0},   // 13 bytes
      {"999999", "AT+IPR=999999\r\n", {Read("\r\n+CME ERROR: 4\r\n", 256)}, 0},
      // No answer: the modem is given 300 ms, then the rate counts as refused.
      {"0", "AT+IPR=0\r\n", std::vector<host::Step>{Silent(1, 256)} + scripts::Paced(3, 256), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Script({Write(c.command)});
    Script(c.reads);
    EXPECT_EQ(SetBaudRate(ctx(), c.text), c.result);
    ExpectScriptDone();
  }
}

TEST_F(SetBaudRateTest, RefusesAnythingButOneToSixDigits) {
  const char* refused[] = {"", "1152000", "96 00", "9600\r\nAT+CMGD=1", "+9600", "abc"};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SetBaudRate(ctx(), text), 0);
  }
  EXPECT_EQ(SetBaudRate(ctx(), nullptr), 0);
  ExpectScriptDone();  // nothing reached the port
}

}  // namespace
}  // namespace smstag
