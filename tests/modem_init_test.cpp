#include "modem/modem_init.h"

#include <cstring>
#include <string>

#include "dialogue_scripts.h"
#include "modem_fixture.h"
#include "timed_rig.h"

namespace smstag {
namespace {

using host::Framed;
using host::Read;
using host::Silent;
using host::Step;

struct Replies {
  std::string cops = "\r\n+COPS: 0,0,\"CHINA MOBILE\"\r\n\r\nOK\r\n";
  std::string csca = "\r\n+CSCA: \"+8613800100500\",145\r\n\r\nOK\r\n";
  std::string csq = "\r\n+CSQ: 23,99\r\n\r\nOK\r\n";
};

// A modem that answers every command of the dialogue in one read; the
// collecting commands read `attempts` times whatever comes.
std::vector<Step> Dialogue(const Replies& r, int attempts = 1) {
  std::vector<Step> s;
  s += Framed("AT\r\n");
  s.push_back(Read("AT\r\r\nOK\r\n", 128));
  s += Framed("ATE0\r\n");
  s.push_back(Read("ATE0\r\r\nOK\r\n", 128));
  s += Framed("AT+CMGF=0\r\n");
  s.push_back(Read("\r\nOK\r\n", 128));
  s += Framed("AT+COPS?\r\n");
  s.push_back(Read(r.cops, 127));
  s += Framed("AT+CSCS=\"GSM\"\r\n");
  s.push_back(Read("\r\nOK\r\n", 127));
  if (attempts > 1) s.push_back(Silent(attempts - 1, 127 - int(std::string("\r\nOK\r\n").size())));
  s += Framed(std::string("AT+CSCA?\r\n\0", 11));
  s.push_back(Read(r.csca, 127));
  if (attempts > 1) s.push_back(Silent(attempts - 1, 127 - int(std::string(r.csca).size())));
  s += Framed("AT+CSQ\r\n");
  s.push_back(Read(r.csq, 127));
  if (attempts > 1) s.push_back(Silent(attempts - 1, 127 - int(std::string(r.csq).size())));
  return s;
}

using ModemInitTest = ModemFixture;

TEST_F(ModemInitTest, AnsweringModemGetsTheSevenFramedCommandsAndStatusIsRecorded) {
  Script(Dialogue({}));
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
    std::vector<Step> reads;  // after "AT\r\n"
  } cases[] = {
      {"the echo alone, then the reply", {Read("AT\r", 128), Read("\r\nOK\r\n", 128)}},
      {"a line end alone, then OK", {Read("\r\n", 128), Read("OK\r\n", 128)}},
      {"a byte or two a read",
       {Read("A", 128), Read("T\r", 128), Read("\r\n", 128), Read("O", 128), Read("K", 128),
        Read("\r\n", 128)}},
      {"four empty reads inside the reply",
       {Read("AT\r", 128), Silent(4, 128), Read("\r\nOK\r\n", 128)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port_.Reset();
    state_->modem_ok = 0;
    std::vector<Step> s = Framed("AT\r\n");
    s += c.reads;
    const std::vector<Step> rest = Dialogue({});
    s.insert(s.end(), rest.begin() + 4, rest.end());  // ATE0 onwards, each whole
    Script(s);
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
    std::vector<Step> s;
    int reads = 0;  // of the command's reply
    for (const Step& step : Dialogue({}, attempts)) {
      if (step.kind == Step::kSilent) {
        // A collecting command reads `attempts` times, however its reply came.
        if (reads < attempts) s.push_back(Silent(attempts - reads));
        continue;
      }
      if (step.kind != Step::kRead) {
        s.push_back(step);
        reads = 0;
        continue;
      }
      // Three bytes a read; a last byte alone goes with the read before it,
      // or the reply's final LF would be left for the next command.
      std::vector<std::string> chunks;
      for (size_t at = 0; at < step.bytes.size(); at += 3)
        chunks.push_back(step.bytes.substr(at, 3));
      if (chunks.size() > 1 && chunks.back().size() == 1) {
        chunks[chunks.size() - 2] += chunks.back();
        chunks.pop_back();
      }
      for (const std::string& c : chunks) s.push_back(Read(c));
      reads = int(chunks.size());
    }
    Script(s);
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
  const std::vector<Step> cases[] = {
      std::vector<Step>{Silent(3, 128)} + scripts::Paced(3, 128),
      std::vector<Step>{Read("AT\r\n> ", 128)} + scripts::StoppedShort(128),
  };
  for (const std::vector<Step>& answer : cases) {
    port_.Reset();
    state_->modem_ok = 0;
    std::vector<Step> s = Framed("AT\r\n");
    s += answer;
    s += {host::Write("\x1b"), Read("\r\nOK\r\n", 128)};
    s += Dialogue({}, 3);
    Script(s);
    EXPECT_EQ(ModemInit(ctx(), 3, true), 1);
    ExpectScriptDone();
    EXPECT_EQ(state_->modem_ok, 1);
  }
  // At open, and wherever a modem answered, no ESC is written.
  port_.Reset();
  Script(Framed("AT\r\n") + std::vector<Step>{Silent(1, 128)});
  EXPECT_EQ(ModemInit(ctx(), 1), 0);
  ExpectScriptDone();
  port_.Reset();
  Script(Dialogue({}));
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
    std::vector<Step> reads;
  } cases[] = {
      // Bytes came, then five empty reads and half a second: the reply is
      // given up, nothing more is sent.
      {"echo and a line end, then nothing",
       std::vector<Step>{Read("AT\r\r\n", 128)} + scripts::StoppedShort(128)},
      {"a vendor word for an error", {Read("\r\nCOMMAND NOT SUPPORT\r\n", 128)}},
      // The prompt is not an answer to "AT".
      {"a prompt", std::vector<Step>{Read("\r\n> ", 128)} + scripts::StoppedShort(128)},
      {"an error", {Read("\r\nERROR\r\n", 128)}},
      // A line that never stops: the reply buffer's room bounds it.
      {"noise without end", {Read(std::string(128, '#'), 128), Read(std::string(127, '#'), 127)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port_.Reset();
    state_->modem_ok = 1;
    state_->signal_quality = 17;
    Script(Framed("AT\r\n"));
    Script(c.reads);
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
  Script(Framed("AT\r\n"));
  Script({Silent(3, 128)});
  Script(scripts::Paced(3, 128));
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
    Replies r;
    r.cops = c.reply;
    Script(Dialogue(r));
    ModemInit(ctx(), 1);
    ExpectScriptDone();
    EXPECT_STREQ(state_->operator_name, c.stored);
    EXPECT_EQ(state_->status_known, 1);
  }
}

TEST_F(ModemInitTest, ShortCopsWriteIsNotFollowedByARead) {
  std::vector<Step> s;
  s += Framed("AT\r\n");
  s.push_back(Read("OK\r\n", 128));
  s += Framed("ATE0\r\n");
  s.push_back(Read("OK\r\n", 128));
  s += Framed("AT+CMGF=0\r\n");
  s.push_back(Read("OK\r\n", 128));
  s += Framed("AT+COPS?\r\n", 9);
  s += Framed("AT+CSCS=\"GSM\"\r\n");  // straight to the next command
  s.push_back(Read("OK\r\n", 127));
  s += Framed(std::string("AT+CSCA?\r\n\0", 11));
  s.push_back(Read("OK\r\n", 127));
  s += Framed("AT+CSQ\r\n");
  s.push_back(Read("OK\r\n", 127));
  Script(s);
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
    Replies r;
    r.csq = c.reply;
    Script(Dialogue(r));
    ModemInit(ctx(), 1);
    ExpectScriptDone();
    EXPECT_EQ(state_->signal_quality, c.want);
  }
}

TEST_F(ModemInitTest, ServiceCentreNumberReplacesTheOldOneOrIsLeftAlone) {
  struct Case {
    const char* reply;
    const char* want;
    std::vector<Step> more;  // reads after the reply
  } cases[] = {
      {"+CSCA: \"+8613800100500\",145\r\nOK\r\n", "8613800100500", {}},
      {"+CSCA: \"+123\",145\r\nOK\r\n", "123", {}},           // shorter: no tail of the old number
      {"+CSCA: \"8613800100500\",129\r\nOK\r\n", "123", {}},  // no "+": not recorded
      {"+CSCA: \"+12345678901234567890\",145\r\nOK\r\n", "123", {}},  // 20 digits do not fit
      {"+CSCA: \"+1234567890123456789\",145\r\nOK\r\n", "1234567890123456789", {}},
      // Cut short without its closing quote: read on for the rest, then left
      // alone (a quote of an earlier reply is never taken for its end).
      {"+CSCA: \"+4471", "1234567890123456789", scripts::StoppedShort(114)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Replies r;
    r.csca = c.reply;
    std::vector<Step> s = Dialogue(r);
    s.insert(s.end() - 4, c.more.begin(), c.more.end());  // before AT+CSQ
    Script(s);
    ModemInit(ctx(), 1);
    ExpectScriptDone();
    EXPECT_STREQ(state_->smsc_number, c.want);
  }
}

TEST_F(ModemInitTest, CollectingReadsAreExactlyAttemptsAndAppend) {
  // attempts 3: each collecting command reads three times whatever comes,
  // each read asking for the room its reply leaves; values come from whole
  // lines however the reads split them.
  std::vector<Step> s;
  s += Framed("AT\r\n");
  s.push_back(Read("OK\r\n", 128));
  s += Framed("ATE0\r\n");
  s.push_back(Silent(1, 128));
  s.push_back(Read("OK\r\n", 128));
  s += Framed("AT+CMGF=0\r\n");
  s.push_back(Silent(3, 128));
  s += scripts::Paced(3, 128);
  s += Framed("AT+COPS?\r\n");
  s.push_back(Read("+COPS: 0,0,\"china mobile\"\r\nOK\r\n", 127));
  s += Framed("AT+CSCS=\"GSM\"\r\n");
  s.push_back(Silent(3, 127));
  s += Framed(std::string("AT+CSCA?\r\n\0", 11));
  s.push_back(Read("+CSCA: \"+86", 127));
  s.push_back(Silent(1, 116));
  s.push_back(Read("13\",145\r\nOK\r\n", 116));
  s += Framed("AT+CSQ\r\n");
  s.push_back(Read("+C", 127));
  s.push_back(Read("SQ: 2", 125));
  s.push_back(Read("3,0\r\nOK\r\n", 120));
  Script(s);
  EXPECT_EQ(ModemInit(ctx(), 3), 1);
  ExpectScriptDone();
  EXPECT_STREQ(state_->operator_name, "China Mobile");
  EXPECT_STREQ(state_->smsc_number, "8613");
  EXPECT_EQ(state_->signal_quality, 23);
}

TEST_F(ModemInitTest, ACollectingReadNeverFillsTheLastByte) {
  std::vector<Step> s;
  s += Framed("AT\r\n");
  s.push_back(Read("OK\r\n", 128));
  s += Framed("ATE0\r\n");
  s.push_back(Read("OK\r\n", 128));
  s += Framed("AT+CMGF=0\r\n");
  s.push_back(Read("OK\r\n", 128));
  s += Framed("AT+COPS?\r\n");
  s.push_back(Read("\r\n+COPS: 0\r\n\r\nOK\r\n", 127));
  s += Framed("AT+CSCS=\"GSM\"\r\n");
  s.push_back(Read(std::string(100, 'a'), 127));
  s.push_back(Read(std::string(27, 'b'), 27));  // exactly the room left; then full: no third read
  s += Framed(std::string("AT+CSCA?\r\n\0", 11));
  s.push_back(Read("", 127));
  s.push_back(Read("", 127));
  s.push_back(Read("", 127));
  s += Framed("AT+CSQ\r\n");
  s.push_back(Read("+CSQ: 7,0\r\nOK\r\n", 127));
  s.push_back(Silent(2, 112));
  Script(s);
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
