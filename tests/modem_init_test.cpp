#include "modem/modem_init.h"

#include <cstring>
#include <string>

#include "dialogue_scripts.h"
#include "modem_fixture.h"
#include "timed_rig.h"

namespace smstag {
namespace {

using host::Read;
using host::Step;

using scripts::Answer;
using scripts::Empty;
using scripts::InitDialogue;
using scripts::kNoAnswer;
using scripts::kStoppedShort;
using scripts::Modem;

// A modem with its echo on, as from power-up; the collecting commands read
// `attempts` times whatever comes.
Modem Answering(int attempts = 1) {
  Modem m;
  m.attempts = attempts;
  m.echo = true;
  m.cops = {"\r\n+COPS: 0,0,\"CHINA MOBILE\"\r\n\r\nOK\r\n"};
  m.csca = {"\r\n+CSCA: \"+8613800100500\",145\r\n\r\nOK\r\n"};
  m.csq = {"\r\n+CSQ: 23,99\r\n\r\nOK\r\n"};
  return m;
}

using ModemInitTest = ModemFixture;

TEST_F(ModemInitTest, AnsweringModemGetsTheSevenFramedCommandsAndStatusIsRecorded) {
  Script(InitDialogue(Answering()));
  EXPECT_EQ(ModemInit(ctx(), 1), 1);
  ExpectScriptDone();
  EXPECT_EQ(state_->modem_ok, 1);
  EXPECT_EQ(state_->status_known, 1);
  EXPECT_STREQ(state_->operator_name, "China Mobile");
  EXPECT_STREQ(state_->smsc_number, "8613800100500");
  EXPECT_EQ(state_->signal_quality, 23);
}

TEST_F(ModemInitTest, AReplyUnderWayIsReadToItsOk) {
  // A modem fresh from power-up echoes "AT" at once and answers a moment
  // later; a port hands over what has come. One read attempt, as at open.
  struct Case {
    const char* what;
    Answer at;
  } cases[] = {
      {"the echo alone, then the reply", {"AT\r", "\r\nOK\r\n"}},
      {"a line end alone, then OK", {"\r\n", "OK\r\n"}},
      {"a byte or two a read", {"A", "T\r", "\r\n", "O", "K", "\r\n"}},
      {"four empty reads inside the reply", {"AT\r", Empty(4), "\r\nOK\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port_.Reset();
    state_->modem_ok = 0;
    Modem m = Answering();
    m.at = c.at;  // the rest each in one read
    Script(InitDialogue(m));
    EXPECT_EQ(ModemInit(ctx(), 1), 1);
    ExpectScriptDone();
    EXPECT_EQ(state_->modem_ok, 1);
  }
}

TEST_F(ModemInitTest, StatusComesFromWholeLinesHoweverTheReadsCutThem) {
  // Replies three bytes a read: a fixed number of reads would take
  // "+CSQ: 2" of "+CSQ: 23,99" for the signal.
  for (int attempts : {1, 3}) {
    SCOPED_TRACE(attempts);
    port_.Reset();
    std::memset(state_->operator_name, 0, sizeof state_->operator_name);
    std::memset(state_->smsc_number, 0, sizeof state_->smsc_number);
    state_->signal_quality = 0;
    Modem m = Answering(attempts);
    m.split = 3;
    Script(InitDialogue(m));
    EXPECT_EQ(ModemInit(ctx(), attempts), 1);
    ExpectScriptDone();
    EXPECT_STREQ(state_->operator_name, "China Mobile");
    EXPECT_STREQ(state_->smsc_number, "8613800100500");
    EXPECT_EQ(state_->signal_quality, 23);
  }
}

TEST_F(ModemInitTest, TheWorkersCycleWakesAModemLeftWaitingForPduText) {
  // A modem left at the prompt (a send cut off, a PDU lost on the line)
  // takes "AT" for PDU text and answers nothing, or prompts again. The
  // worker's cycle writes ESC once, and "AT" again when the ESC was answered.
  const Answer cases[] = {{kNoAnswer}, {"AT\r\n> ", kStoppedShort}};
  for (const Answer& answer : cases) {
    port_.Reset();
    state_->modem_ok = 0;
    Modem left = Answering(3);
    left.at = answer;
    std::vector<Step> s = InitDialogue(left);
    s += {host::Write("\x1b"), Read("\r\nOK\r\n", 128)};
    s += InitDialogue(Answering(3));
    Script(s);
    EXPECT_EQ(ModemInit(ctx(), 3, true), 1);
    ExpectScriptDone();
    EXPECT_EQ(state_->modem_ok, 1);
  }
  // At open, and wherever a modem answered, no ESC is written.
  port_.Reset();
  Script(scripts::ModemOff(1));
  EXPECT_EQ(ModemInit(ctx(), 1), 0);
  ExpectScriptDone();
  port_.Reset();
  Script(InitDialogue(Answering()));
  EXPECT_EQ(ModemInit(ctx(), 1, true), 1);
  ExpectScriptDone();
}

TEST(ModemInitTimed, AModemFreshFromPowerUpIsFoundAtOpen) {
  // Echo on, each echo in a read of its own, replies 5 to 40 ms after it,
  // one read attempt per command as at open: the modem is found, its echo
  // switched off and its status read.
  host::TimingProfile p = host::RealProfile(9600, 1);
  p.echo_own_read = true;
  TimedRig rig(p);
  ASSERT_TRUE(rig.modem.echo());
  EXPECT_EQ(ModemInit(rig.ctx(), 1), 1);
  EXPECT_EQ(rig.state().modem_ok, 1);
  EXPECT_FALSE(rig.modem.echo());
  EXPECT_EQ(rig.modem.message_format(), 0);
}

TEST_F(ModemInitTest, AReplyWithoutOkStopsAfterTheFirstCommand) {
  struct Case {
    const char* what;
    Answer at;
  } cases[] = {
      // Bytes came, then five empty reads and half a second: the reply is
      // given up, nothing more is sent.
      {"echo and a line end, then nothing", {"AT\r\r\n", kStoppedShort}},
      {"a vendor word for an error", {"\r\nCOMMAND NOT SUPPORT\r\n"}},
      // The prompt is not an answer to "AT".
      {"a prompt", {"\r\n> ", kStoppedShort}},
      {"an error", {"\r\nERROR\r\n"}},
      // A line that never stops: the reply buffer's room bounds it.
      {"noise without end", {std::string(128, '#'), std::string(127, '#')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port_.Reset();
    state_->modem_ok = 1;
    state_->signal_quality = 17;
    Modem m;
    m.attempts = 3;
    m.at = c.at;
    Script(InitDialogue(m));
    EXPECT_EQ(ModemInit(ctx(), 3), 0);
    ExpectScriptDone();
    EXPECT_EQ(state_->modem_ok, 0);
    EXPECT_EQ(state_->status_known, 0);
    EXPECT_EQ(state_->signal_quality, 17);
  }
}

TEST_F(ModemInitTest, SilentModemIsReadAttemptsTimesAndForAFloorInTime) {
  // Reads that come back at once are paced until 300 ms have passed: a host
  // whose reads wait 2 ms gives the modem the time one of 50 ms does.
  Modem m;
  m.attempts = 3;
  m.at = {kNoAnswer};
  Script(InitDialogue(m));
  state_->modem_ok = 1;
  EXPECT_EQ(ModemInit(ctx(), 3), 0);
  ExpectScriptDone();
  EXPECT_EQ(state_->modem_ok, 0);
}

TEST_F(ModemInitTest, OperatorIsRecognisedByNameOrCode) {
  struct Case {
    const char* reply;
    const char* stored;
  } cases[] = {
      {"+COPS: 0,0,\"CHINA MOBILE\"\r\nOK\r\n", "China Mobile"},
      {"+COPS: 0,2,\"46001\"\r\nOK\r\n", "China Unicom"},
      {"+COPS: 0,2,\"46000\" CHN-UNICOM\r\nOK\r\n", "China Mobile"},  // both: the first group wins
      {"+COPS: 0,0,\"Some Other Net\"\r\nOK\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    std::memset(state_->operator_name, 0, sizeof state_->operator_name);
    Modem m = Answering();
    m.cops = {c.reply};
    Script(InitDialogue(m));
    ModemInit(ctx(), 1);
    ExpectScriptDone();
    EXPECT_STREQ(state_->operator_name, c.stored);
    EXPECT_EQ(state_->status_known, 1);
  }
}

TEST_F(ModemInitTest, ShortCopsWriteIsNotFollowedByARead) {
  Modem m;
  m.at = m.ate0 = m.cmgf = m.cscs = m.csca = m.csq = {"OK\r\n"};
  m.cops_taken = 9;  // straight to the next command
  Script(InitDialogue(m));
  EXPECT_EQ(ModemInit(ctx(), 1), 1);
  ExpectScriptDone();
  EXPECT_STREQ(state_->operator_name, "");
  EXPECT_EQ(state_->status_known, 1);
}

TEST_F(ModemInitTest, SignalQualityAboveFortyIsStoredAsZero) {
  struct Case {
    const char* reply;
    int want;
  } cases[] = {
      {"+CSQ: 31,99\r\nOK\r\n", 31},
      {"+CSQ: 40,0\r\nOK\r\n", 40},
      {"+CSQ: 41,0\r\nOK\r\n", 0},
      {"+CSQ: 99,99\r\nOK\r\n", 0},
      {"+CSQ: ,\r\nOK\r\n", 0},
      {"+CSQ: 99999999999999999999\r\nOK\r\n", 0},  // absurd digit run: saturates, no overflow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    state_->signal_quality = 12;
    Modem m = Answering();
    m.csq = {c.reply};
    Script(InitDialogue(m));
    ModemInit(ctx(), 1);
    ExpectScriptDone();
    EXPECT_EQ(state_->signal_quality, c.want);
  }
}

TEST_F(ModemInitTest, ServiceCentreNumberReplacesTheOldOneOrIsLeftAlone) {
  struct Case {
    const char* reply;
    const char* want;
    bool stops = false;  // the reply stops short there
  } cases[] = {
      {"+CSCA: \"+8613800100500\",145\r\nOK\r\n", "8613800100500"},
      {"+CSCA: \"+123\",145\r\nOK\r\n", "123"},           // shorter: no tail of the old number
      {"+CSCA: \"8613800100500\",129\r\nOK\r\n", "123"},  // no "+": not recorded
      {"+CSCA: \"+12345678901234567890\",145\r\nOK\r\n", "123"},  // 20 digits do not fit
      {"+CSCA: \"+1234567890123456789\",145\r\nOK\r\n", "1234567890123456789"},
      // Cut short without its closing quote: read on for the rest, then left
      // alone (a quote of an earlier reply is never taken for its end).
      {"+CSCA: \"+4471", "1234567890123456789", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Modem m = Answering();
    m.csca = {c.reply};
    if (c.stops) m.csca.push_back(kStoppedShort);
    Script(InitDialogue(m));
    ModemInit(ctx(), 1);
    ExpectScriptDone();
    EXPECT_STREQ(state_->smsc_number, c.want);
  }
}

TEST_F(ModemInitTest, CollectingReadsAreExactlyAttemptsAndAppend) {
  // attempts 3: each collecting command reads three times whatever comes,
  // each read asking for the room its reply leaves; values come from whole
  // lines however the reads split them.
  Modem m;
  m.attempts = 3;
  m.at = {"OK\r\n"};
  m.ate0 = {Empty(1), "OK\r\n"};
  m.cmgf = {kNoAnswer};
  m.cops = {"+COPS: 0,0,\"china mobile\"\r\nOK\r\n"};
  m.cscs = {kNoAnswer};
  m.csca = {"+CSCA: \"+86", Empty(1), "13\",145\r\nOK\r\n"};
  m.csq = {"+C", "SQ: 2", "3,0\r\nOK\r\n"};
  Script(InitDialogue(m));
  EXPECT_EQ(ModemInit(ctx(), 3), 1);
  ExpectScriptDone();
  EXPECT_STREQ(state_->operator_name, "China Mobile");
  EXPECT_STREQ(state_->smsc_number, "8613");
  EXPECT_EQ(state_->signal_quality, 23);
}

TEST_F(ModemInitTest, ACollectingReadNeverFillsTheLastByte) {
  Modem m;
  m.attempts = 3;
  m.at = m.ate0 = m.cmgf = {"OK\r\n"};
  m.cops = {"\r\n+COPS: 0\r\n\r\nOK\r\n"};
  // Exactly the room left; then full: no third read.
  m.cscs = {std::string(100, 'a'), std::string(27, 'b')};
  m.csca = {"", "", ""};
  m.csq = {"+CSQ: 7,0\r\nOK\r\n"};
  Script(InitDialogue(m));
  EXPECT_EQ(ModemInit(ctx(), 3), 1);
  ExpectScriptDone();
  EXPECT_EQ(state_->signal_quality, 7);
}

TEST(ParseFirstNumber, TakesTheFirstDigitRun) {
  EXPECT_EQ(ParseFirstNumber("+CSQ: 23,99"), 23);
  EXPECT_EQ(ParseFirstNumber("no digits"), 0);
  EXPECT_EQ(ParseFirstNumber(""), 0);
  EXPECT_EQ(ParseFirstNumber("\xB9"
                             "7x"),
            7);  // bytes above 127 are not digits
}

}  // namespace
}  // namespace smstag
