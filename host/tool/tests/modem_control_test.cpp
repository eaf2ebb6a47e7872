// The control lines of `smstag modem --control`: what each line parses to,
// and what each does to a modem as a client then sees it.
#include "modem_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "scripted_port.h"  // host::Escape

namespace tool {
namespace {

using Kind = ControlCommand::Kind;

TEST(ParseControl, EachCommandAndEachMistake) {
  struct Case {
    const char* line;
    Kind kind;
    std::string a, b;   // sms: sender, text; pdu: hex; lock: pin; signal: rssi, ber
    const char* error;  // nullptr: parses
  } cases[] = {
      {"", ControlCommand::kNone, "", "", nullptr},
      {"   # a comment", ControlCommand::kNone, "", "", nullptr},
      {"sms +8613912345678 Pump 2 high\\nat 48 bar", ControlCommand::kSms, "+8613912345678",
       "Pump 2 high\nat 48 bar", nullptr},
      {"\tsms  10086\t\t二号泵 \r", ControlCommand::kSms, "10086", "二号泵", nullptr},
      {"sms 10086", ControlCommand::kNone, "", "", "usage: sms SENDER TEXT"},
      {"sms 10086 \xC3", ControlCommand::kNone, "", "", "UTF-8"},
      {"pdu 0791683108200005F0040D91683119325476F8000842500101000000044F60597D",
       ControlCommand::kPdu, "0791683108200005F0040D91683119325476F8000842500101000000044F60597D",
       "", nullptr},
      {"pdu 079", ControlCommand::kNone, "", "", "usage: pdu HEX"},
      {"pdu 00", ControlCommand::kNone, "", "", "usage: pdu HEX"},
      {"signal 12", ControlCommand::kSignal, "12", "99", nullptr},
      {"signal 99 99", ControlCommand::kSignal, "99", "99", nullptr},
      {"signal 31 7", ControlCommand::kSignal, "31", "7", nullptr},
      {"signal 32", ControlCommand::kNone, "", "", "usage: signal RSSI [BER]"},
      {"signal 5 8", ControlCommand::kNone, "", "", "usage: signal RSSI [BER]"},
      {"signal -1", ControlCommand::kNone, "", "", "usage: signal RSSI [BER]"},
      {"signal 5 5 5", ControlCommand::kNone, "", "", "usage: signal RSSI [BER]"},
      {"register", ControlCommand::kRegister, "", "", nullptr},
      {"deregister", ControlCommand::kDeregister, "", "", nullptr},
      {"register now", ControlCommand::kNone, "", "", "usage: register"},
      {"lock 1234", ControlCommand::kLock, "1234", "", nullptr},
      {"lock 12345678", ControlCommand::kLock, "12345678", "", nullptr},
      {"lock 123", ControlCommand::kNone, "", "", "usage: lock PIN"},
      {"lock 12a4", ControlCommand::kNone, "", "", "usage: lock PIN"},
      {"lock", ControlCommand::kNone, "", "", "usage: lock PIN"},
      {"unlock", ControlCommand::kUnlock, "", "", nullptr},
      {"drop", ControlCommand::kDrop, "", "", nullptr},
      {"answer", ControlCommand::kAnswer, "", "", nullptr},
      {"SMS 1 x", ControlCommand::kNone, "", "", "unknown command \"SMS\""},
      {"reboot", ControlCommand::kNone, "", "", "unknown command \"reboot\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host::Escape(c.line));
    ControlCommand got;
    got.kind = ControlCommand::kAnswer;  // a parse that fails must not leave a command
    std::string error;
    bool ok = ParseControl(c.line, &got, &error);
    if (c.error) {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_EQ(got.kind, ControlCommand::kNone);
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(got.kind, c.kind);
    if (c.kind == ControlCommand::kSms) {
      EXPECT_EQ(got.sender, c.a);
      EXPECT_EQ(got.text, c.b);
    } else if (c.kind == ControlCommand::kPdu) {
      EXPECT_EQ(got.pdu, c.a);
    } else if (c.kind == ControlCommand::kLock) {
      EXPECT_EQ(got.pin, c.a);
    } else if (c.kind == ControlCommand::kSignal) {
      EXPECT_EQ(std::to_string(got.rssi), c.a);
      EXPECT_EQ(std::to_string(got.ber), c.b);
    }
  }
}

std::string Talk(host::VirtualModem& m, const std::string& bytes) {
  EXPECT_EQ(m.Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  std::string out;
  char buf[512];
  for (int32_t n; (n = m.Read(buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  return host::Escape(out);
}

// The lines through a pipe, as standard input brings them: each applied in
// turn, each answered.
TEST(ServeControl, EachLineActsOnTheModemAsAClientSeesIt) {
  host::VirtualModem m;
  ASSERT_EQ(Talk(m, "ATE0;+CREG=1;+CNMI=2,1\r"),
            host::Escape("ATE0;+CREG=1;+CNMI=2,1\r\r\nOK\r\n"));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string lines =
      "sms +8613912345678 Tank 3 low\n"
      "deregister\n"
      "lock 4321\n"
      "bogus\n"
      "\n"
      "signal 7 2";  // the last line needs no line end
  ASSERT_EQ(write(fds[1], lines.data(), lines.size()), ssize_t(lines.size()));
  close(fds[1]);
  std::FILE* answers = std::tmpfile();
  ASSERT_NE(answers, nullptr);
  std::atomic<bool> stop{false};
  ServeControl(fds[0], &m, stop, answers);  // returns at the pipe's end
  close(fds[0]);
  std::rewind(answers);
  char buf[256] = {};
  std::string said(buf, std::fread(buf, 1, sizeof buf - 1, answers));
  std::fclose(answers);
  EXPECT_EQ(said,
            "ok\nok\nok\nerror: unknown command \"bogus\" (sms, pdu, signal, register, "
            "deregister, lock, unlock, drop, answer)\nok\n");

  // The arrival and the loss of the network were announced as they happened.
  EXPECT_EQ(Talk(m, ""), host::Escape("\r\n+CMTI: \"SM\",1\r\n\r\n+CREG: 0\r\n"));
  ASSERT_EQ(m.Stored().size(), 1u);
  EXPECT_EQ(m.Stored()[0].index, 1);
  EXPECT_EQ(Talk(m, "AT+CSQ\r"), host::Escape("\r\n+CSQ: 7,2\r\n\r\nOK\r\n"));
  EXPECT_EQ(Talk(m, "AT+CPIN?\r"), host::Escape("\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"));
  EXPECT_EQ(Talk(m, "AT+CMGL=4\r"), host::Escape("\r\n+CMS ERROR: 311\r\n"));
  EXPECT_EQ(Talk(m, "AT+CPIN=4321\r"), host::Escape("\r\nOK\r\n"));  // the bare digits taken too
  EXPECT_EQ(Talk(m, "AT+CREG?;+CGATT?\r"),
            host::Escape("\r\n+CREG: 1,0\r\n\r\n+CGATT: 0\r\n\r\nOK\r\n"));
  EXPECT_EQ(Talk(m, "AT+CMGS=18\r"), host::Escape("\r\n+CMS ERROR: 331\r\n"));

  uint16_t ref = 1;
  std::string error;
  for (const char* line : {"register", "drop"}) {
    ControlCommand c;
    ASSERT_TRUE(ParseControl(line, &c, &error) && ApplyControl(c, &m, &ref, &error)) << error;
  }
  EXPECT_EQ(Talk(m, "AT+CREG?\r"), "");  // taken, never answered
  ControlCommand answer;
  ASSERT_TRUE(ParseControl("answer", &answer, &error) && ApplyControl(answer, &m, &ref, &error));
  // Registered again, and the command sent while it was deaf was never served.
  EXPECT_EQ(Talk(m, "AT+CREG?\r"), host::Escape("\r\n+CREG: 1,1\r\n\r\nOK\r\n"));
}

TEST(ApplyControl, ASmsTheModemCannotHoldIsRefused) {
  host::VirtualModem m(1);
  uint16_t ref = 1;
  std::string error;
  ControlCommand c;
  ASSERT_TRUE(ParseControl("sms 10086 first", &c, &error));
  EXPECT_TRUE(ApplyControl(c, &m, &ref, &error)) << error;
  EXPECT_FALSE(ApplyControl(c, &m, &ref, &error));
  EXPECT_EQ(error, "the modem's storage is full");
}

}  // namespace
}  // namespace tool
