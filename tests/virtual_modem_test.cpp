// The virtual modem driven as a serial client drives a modem: command bytes
// written, reply bytes read back and compared whole.
#include "virtual_modem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "deliver_compose.h"
#include "modem_port.h"
#include "scripted_port.h"  // host::Escape, for readable failures
#include "text_mode.h"

namespace host {
namespace {

// Everything the modem has to give, read in small pieces.
std::string Drain(VirtualModem& m, int32_t max = 64) {
  std::string out;
  char buf[512];
  for (int i = 0; i < 100000; i++) {
    int32_t n = m.Read(buf, max);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

std::string Talk(VirtualModem& m, const std::string& bytes) {
  EXPECT_EQ(m.Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  return Drain(m);
}

void EchoOff(VirtualModem& m) {
  ASSERT_EQ(Escape(Talk(m, "ATE0\r\n")), Escape("ATE0\r\r\nOK\r\n"));
}

// A stored message listed by a real modem in a public bug report: index 0,
// unread, TPDU length 23, "Test".
constexpr char kRealPdu[] = "07913366003051F5040B913366304381F900005180719120348004D4F29C0E";

// An SMS-SUBMIT of "你好" to +8613912345678 without a service-centre address:
// 18 TPDU octets.
constexpr char kSubmit[] = "0001000D91683119325476F80008044F60597D";

TEST(VirtualModemTest, EchoesUntilAte0AndAgainAfterAte1) {
  VirtualModem m;
  struct Step {
    const char* in;
    const char* out;
  } steps[] = {
      {"AT\r\n", "AT\r\r\nOK\r\n"},
      {"ATE0\r\n", "ATE0\r\r\nOK\r\n"},  // the command itself still
                                         // comes back
      {"AT\r\n", "\r\nOK\r\n"},
      {"AT\r", "\r\nOK\r\n"},
      {"ATE1\r", "\r\nOK\r\n"},
      {"AT\r", "AT\r\r\nOK\r\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(Escape(s.in));
    EXPECT_EQ(Escape(Talk(m, s.in)), Escape(s.out));
  }
  EXPECT_TRUE(m.echo());
}

TEST(VirtualModemTest, AnswersEachCommandInItsOwnFormat) {
  VirtualModem m;
  EchoOff(m);
  const std::string ok = "\r\nOK\r\n";
  struct Step {
    std::string in, out;
  } steps[] = {
      {"AT+CMGF=0\r\n", ok},
      {"AT+CMGF?\r\n", "\r\n+CMGF: 0\r\n" + ok},
      {"AT+CMGF=2\r\n", "\r\nERROR\r\n"},
      {"AT+CSCS=\"GSM\"\r\n", ok},
      {"AT+CSCS=\"KLINGON\"\r\n", "\r\nERROR\r\n"},
      // The zero byte after the line end, as some clients send it, starts no command.
      {std::string("AT+CSCA?\r\n\0", 11), "\r\n+CSCA: \"+8613800100500\",145\r\n" + ok},
      {"AT+CSQ\r\n", "\r\n+CSQ: 23,99\r\n" + ok},
      {"at+csq\r", "\r\n+CSQ: 23,99\r\n" + ok},
      {"AT+COPS?\r\n", "\r\n+COPS: 0,0,\"CHINA MOBILE\"\r\n" + ok},
      {"AT+COPS=3,2\r\n", ok},
      {"AT+COPS?\r\n", "\r\n+COPS: 0,2,\"46000\"\r\n" + ok},
      {"AT+IPR=9600\r\n", ok},
      {"AT+IPR?\r\n", "\r\n+IPR: 9600\r\n" + ok},
      {"AT+IPR=1234\r\n", "\r\nERROR\r\n"},
      {"AT+CMGD=5\r\n", "\r\n+CMS ERROR: 321\r\n"},
      {"AT+CMGL=9\r\n", "\r\n+CMS ERROR: 304\r\n"},
      {"AT+CMGL=4\r\n", ok},  // empty storage
      {"AT+CMGF=1\r\n", ok},
      {"AT+CMGL=4\r\n", "\r\n+CMS ERROR: 305\r\n"},  // text mode names the status
      {"AT+CMGF=0\r\n", ok},
      {"AT+CUSD=1\r\n", "\r\nERROR\r\n"},  // not a command of this model
      {"garbage without a prefix\r\n", ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(Escape(s.in));
    EXPECT_EQ(Escape(Talk(m, s.in)), Escape(s.out));
  }
  EXPECT_EQ(m.baud_rate(), 9600);
  EXPECT_EQ(m.message_format(), 0);
}

TEST(VirtualModemTest, ListingMatchesARealModemByteForByte) {
  VirtualModem m;
  m.SetFirstIndex(0);  // as the modem of that listing counts
  ASSERT_EQ(m.LoadPdu(kRealPdu), 0);
  // The same modem's reply to the same command, echo on, from its log.
  EXPECT_EQ(Escape(Talk(m, "AT+CMGL=4\r")),
            Escape(std::string("AT+CMGL=4\r\r\n+CMGL: 0,0,,23\r\n") + kRealPdu + "\r\n\r\nOK\r\n"));
}

TEST(VirtualModemTest, ListsByStatusMarksReadAndDeletesByIndex) {
  VirtualModem m;
  m.SetFirstIndex(0);  // the indices below count from 0
  EchoOff(m);
  DeliverFields f;
  f.text = "composed";
  std::string composed = ComposeDeliver(f);
  ASSERT_FALSE(composed.empty());
  ASSERT_EQ(m.LoadPdu(kRealPdu), 0);
  ASSERT_EQ(m.LoadMessage(f), 1);
  ASSERT_EQ(m.LoadPdu(kRealPdu, kRecRead), 2);
  // TPDU octets: all octets less the service-centre part (length octet 08 and 8 more).
  int composed_len = int(composed.size() / 2) - 9;

  auto entry = [](int i, int stat, int len, const std::string& pdu) {
    return "+CMGL: " + std::to_string(i) + "," + std::to_string(stat) + ",," + std::to_string(len) +
           "\r\n" + pdu + "\r\n";
  };
  EXPECT_EQ(Escape(Talk(m, "AT+CMGL=0\r\n")),
            Escape("\r\n" + entry(0, 0, 23, kRealPdu) + entry(1, 0, composed_len, composed) +
                   "\r\nOK\r\n"));
  // Listing them marked them read.
  EXPECT_EQ(Escape(Talk(m, "AT+CMGL=0\r\n")), Escape("\r\nOK\r\n"));
  EXPECT_EQ(Escape(Talk(m, "AT+CMGL=4\r\n")),
            Escape("\r\n" + entry(0, 1, 23, kRealPdu) + entry(1, 1, composed_len, composed) +
                   entry(2, 1, 23, kRealPdu) + "\r\nOK\r\n"));

  EXPECT_EQ(Escape(Talk(m, "AT+CMGD=1\r\n")), Escape("\r\nOK\r\n"));
  EXPECT_EQ(Escape(Talk(m, "AT+CMGD=1\r\n")), Escape("\r\n+CMS ERROR: 321\r\n"));
  EXPECT_EQ(Escape(Talk(m, "AT+CMGD=-1\r\n")), Escape("\r\n+CMS ERROR: 321\r\n"));
  EXPECT_EQ(Escape(Talk(m, "AT+CMGD=30\r\n")), Escape("\r\n+CMS ERROR: 321\r\n"));
  std::vector<StoredMessage> left = m.Stored();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].index, 0);
  EXPECT_EQ(left[1].index, 2);

  // The freed slot is the next one taken; a full storage takes nothing.
  EXPECT_EQ(m.LoadPdu(kRealPdu), 1);
  for (int i = 3; i < VirtualModem::kDefaultCapacity; i++) ASSERT_EQ(m.LoadPdu(kRealPdu), i);
  EXPECT_EQ(m.LoadPdu(kRealPdu), -1);
}

TEST(VirtualModemTest, ConcatenatedPartsAreStoredInTheOrderGiven) {
  VirtualModem m;
  m.SetFirstIndex(0);  // the indices below count from 0
  EchoOff(m);
  DeliverFields f;
  f.coding = Coding::kUcs2;
  f.text = std::string(150, 'x');  // 67 + 67 + 16 UCS-2 characters
  std::vector<std::string> parts = ComposeConcatenated(f, 0x1234, true);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(m.LoadConcatenated(f, 0x1234, true, {3, 1}), (std::vector<int>{0, 1}));
  StoredMessage s;
  ASSERT_TRUE(m.Slot(0, &s));
  EXPECT_EQ(s.pdu, parts[2]);
  ASSERT_TRUE(m.Slot(1, &s));
  EXPECT_EQ(s.pdu, parts[0]);
  EXPECT_EQ(m.LoadConcatenated(f, 0x1234, true, {2}), (std::vector<int>{2}));
  ASSERT_TRUE(m.Slot(2, &s));
  EXPECT_EQ(s.pdu, parts[1]);
}

TEST(VirtualModemTest, SendPromptsRecordsAndChecksTheAnnouncedLength) {
  VirtualModem m;
  EchoOff(m);
  const std::string pdu = kSubmit;
  struct Case {
    const char* name;
    std::string command, prompt_reply, body, end_reply;
    bool recorded, matched, accepted;
    int mr;
  } cases[] = {
      {"accepted", "AT+CMGS=18\r", "\r\n> ", pdu + "\x1A", "\r\n+CMGS: 0\r\n\r\nOK\r\n", true, true,
       true, 0},
      {"length one short", "AT+CMGS=17\r", "\r\n> ", pdu + "\x1A", "\r\n+CMS ERROR: 304\r\n", true,
       false, false, -1},
      {"cancelled by ESC", "AT+CMGS=18\r", "\r\n> ", pdu.substr(0, 10) + "\x1B", "\r\nOK\r\n",
       false, false, false, -1},
      {"reference counts accepted sends only", "AT+CMGS=18\r", "\r\n> ", pdu + "\x1A",
       "\r\n+CMGS: 1\r\n\r\nOK\r\n", true, true, true, 1},
  };
  size_t recorded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Escape(Talk(m, c.command)), Escape(c.prompt_reply));
    // The PDU and its terminator arrive in separate writes, as clients send them.
    EXPECT_EQ(Escape(Talk(m, c.body.substr(0, c.body.size() - 1))), "");
    EXPECT_EQ(Escape(Talk(m, c.body.substr(c.body.size() - 1))), Escape(c.end_reply));
    std::vector<SentPdu> sent = m.Sent();
    ASSERT_EQ(sent.size(), recorded + (c.recorded ? 1 : 0));
    if (!c.recorded) continue;
    const SentPdu& s = sent[recorded++];
    EXPECT_EQ(s.pdu, pdu);
    EXPECT_EQ(s.actual, 18);
    EXPECT_EQ(s.announced, c.command == "AT+CMGS=18\r" ? 18 : 17);
    EXPECT_EQ(s.length_matched, c.matched);
    EXPECT_EQ(s.accepted, c.accepted);
    EXPECT_EQ(s.mr, c.mr);
  }
  // Back in command mode.
  EXPECT_EQ(Escape(Talk(m, "AT\r")), Escape("\r\nOK\r\n"));
  std::vector<std::string> log = m.CommandLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1], "AT+CMGS=18");
  EXPECT_EQ(log[2], pdu + "\x1A");
}

TEST(VirtualModemTest, ChunksAndSilenceShapeTheReads) {
  VirtualModem m;
  EchoOff(m);
  m.SetChunk(4);
  ASSERT_EQ(m.Write("AT+CSQ\r\n", 8), 8);
  std::string whole = "\r\n+CSQ: 23,99\r\n\r\nOK\r\n";
  std::string got;
  char buf[128];
  m.SilenceReads(2);
  EXPECT_EQ(m.Read(buf, 128), 0);
  EXPECT_EQ(m.Read(buf, 128), 0);
  for (int32_t n; (n = m.Read(buf, 128)) > 0;) {
    EXPECT_EQ(n, std::min<int32_t>(4, int32_t(whole.size() - got.size())));
    got.append(buf, size_t(n));
  }
  EXPECT_EQ(Escape(got), Escape(whole));
  EXPECT_EQ(m.Read(buf, 2), 0);

  // A drawn chunk size stays in its range and loses nothing.
  m.SetChunkRange(2, 5);
  ASSERT_EQ(m.Write("AT+CSCA?\r\n", 10), 10);
  whole = "\r\n+CSCA: \"+8613800100500\",145\r\n\r\nOK\r\n";
  got.clear();
  for (int32_t n; (n = m.Read(buf, 128)) > 0;) {
    EXPECT_LE(n, 5);
    if (got.size() + size_t(n) < whole.size()) {
      EXPECT_GE(n, 2);
    }
    got.append(buf, size_t(n));
  }
  EXPECT_EQ(Escape(got), Escape(whole));
}

TEST(VirtualModemTest, SwitchedOffItAnswersNothingAndComesBackWithEcho) {
  VirtualModem m;
  EchoOff(m);
  m.LoadPdu(kRealPdu);
  ASSERT_EQ(m.Write("AT+CSQ\r\n", 8), 8);
  m.PowerOff();  // the unread reply goes with it
  EXPECT_EQ(Talk(m, "AT\r\n"), "");
  EXPECT_EQ(Talk(m, "AT+CMGL=4\r\n"), "");
  EXPECT_EQ(m.pending(), 0u);
  m.PowerOn();
  EXPECT_EQ(Escape(Talk(m, "AT\r\n")), Escape("AT\r\r\nOK\r\n"));
  EXPECT_EQ(m.Stored().size(), 1u);  // storage is on the SIM
}

// As the soak switches its modem on for the settle, whatever the fault
// thread left: a send waiting at the prompt must not be reset.
TEST(VirtualModemTest, SwitchedOnWhileOnItKeepsASendAtItsPrompt) {
  VirtualModem m;
  EchoOff(m);
  EXPECT_EQ(Escape(Talk(m, "AT+CMGS=18\r")), Escape("\r\n> "));
  m.PowerOn("RDY");
  EXPECT_EQ(Escape(Talk(m, std::string(kSubmit) + "\x1A")), Escape("\r\n+CMGS: 0\r\n\r\nOK\r\n"));
  ASSERT_EQ(m.Sent().size(), 1u);
  EXPECT_TRUE(m.Sent()[0].accepted);
  EXPECT_EQ(Escape(Talk(m, "AT\r")), Escape("\r\nOK\r\n"));  // echo still off
}

TEST(VirtualModemTest, ChosenCommandsFailAndOthersAreServed) {
  VirtualModem m;
  m.SetFirstIndex(0);  // the indices below count from 0
  EchoOff(m);
  m.LoadPdu(kRealPdu);
  m.FailCommand("AT+CMGD", 1);
  m.FailCommand("at+cmgs", 1, "+CMS ERROR: 500");
  EXPECT_EQ(Escape(Talk(m, "AT+CMGD=0\r\n")), Escape("\r\nERROR\r\n"));
  EXPECT_EQ(m.Stored().size(), 1u);
  EXPECT_EQ(Escape(Talk(m, "AT+CMGS=18\r")), Escape("\r\n+CMS ERROR: 500\r\n"));  // no prompt
  EXPECT_EQ(Escape(Talk(m, "AT+CMGD=0\r\n")), Escape("\r\nOK\r\n"));
  EXPECT_EQ(Escape(Talk(m, "AT+CMGS=18\r")), Escape("\r\n> "));
  m.FailSubmissions(1);
  EXPECT_EQ(Escape(Talk(m, std::string(kSubmit) + "\x1A")), Escape("\r\n+CMS ERROR: 500\r\n"));
  ASSERT_EQ(m.Sent().size(), 1u);
  EXPECT_FALSE(m.Sent()[0].accepted);

  m.FailCommand("AT+CSQ", 0, "ERROR", 1.0);  // every time
  for (int i = 0; i < 3; i++) EXPECT_EQ(Escape(Talk(m, "AT+CSQ\r\n")), Escape("\r\nERROR\r\n"));
  EXPECT_EQ(Escape(Talk(m, "AT\r\n")), Escape("\r\nOK\r\n"));
  EXPECT_EQ(m.Counters().errors_injected, 6u);
}

TEST(VirtualModemTest, ShortWriteTakesOnlyWhatItReports) {
  VirtualModem m;
  EchoOff(m);
  m.ShortWrites(1, 5);
  EXPECT_EQ(m.Write("AT+CSQ\r\n", 8), 5);  // "AT+CS" taken
  EXPECT_EQ(Drain(m), "");
  // Had more been taken, "Q\r\n" would not complete the command.
  EXPECT_EQ(Escape(Talk(m, "Q\r\n")), Escape("\r\n+CSQ: 23,99\r\n\r\nOK\r\n"));
}

TEST(VirtualModemTest, NoiseAndUnsolicitedLinesComeBetweenRepliesAndEntries) {
  VirtualModem m;
  m.SetFirstIndex(0);  // the indices below count from 0
  EchoOff(m);
  m.SetNoise(1.0, "#~");
  EXPECT_EQ(Escape(Talk(m, "AT\r\n")), Escape("#~\r\nOK\r\n"));
  m.SetNoise(1.0);
  std::string noisy = Talk(m, "AT\r\n");
  ASSERT_GT(noisy.size(), 6u);
  ASSERT_LE(noisy.size(), 10u);
  EXPECT_EQ(noisy.substr(noisy.size() - 6), "\r\nOK\r\n");
  for (size_t i = 0; i + 6 < noisy.size(); i++) {
    unsigned char c = static_cast<unsigned char>(noisy[i]);
    EXPECT_TRUE(c == 0 || c >= 0x80) << int(c);
  }
  m.SetNoise(0);

  m.LoadPdu(kRealPdu);
  m.LoadPdu(kRealPdu);
  m.LoadPdu(kRealPdu);
  m.SetUnsolicited({"+CMTI: \"SM\",5", "^RSSI: 17"}, 0, 1.0);
  auto entry = [](int i) {
    return "+CMGL: " + std::to_string(i) + ",0,,23\r\n" + kRealPdu + "\r\n";
  };
  EXPECT_EQ(Escape(Talk(m, "AT+CMGL=4\r\n")),
            Escape("\r\n" + entry(0) + "\r\n+CMTI: \"SM\",5\r\n" + entry(1) + "\r\n^RSSI: 17\r\n" +
                   entry(2) + "\r\nOK\r\n"));
  m.SetUnsolicited({"+CSQ: 10,99"}, 1.0, 0);
  EXPECT_EQ(Escape(Talk(m, "AT\r\n")), Escape("\r\n+CSQ: 10,99\r\n\r\nOK\r\n"));
}

TEST(VirtualModemTest, ArrivalIsAnnouncedButNotInsideTheSendPrompt) {
  VirtualModem m;
  m.SetFirstIndex(0);  // the indices below count from 0
  EchoOff(m);
  m.SetCmtiOnArrival(true);
  ASSERT_EQ(m.LoadPdu(kRealPdu), 0);
  EXPECT_EQ(Escape(Drain(m)), Escape("\r\n+CMTI: \"SM\",0\r\n"));
  EXPECT_EQ(Escape(Talk(m, "AT+CMGS=18\r")), Escape("\r\n> "));
  ASSERT_EQ(m.LoadPdu(kRealPdu), 1);
  EXPECT_EQ(Drain(m), "");
  EXPECT_EQ(Escape(Talk(m, std::string(kSubmit) + "\x1A")),
            Escape("\r\n+CMGS: 0\r\n\r\nOK\r\n\r\n+CMTI: \"SM\",1\r\n"));
}

// Each knob of a dialect alone (and two mixes), with the bytes the modem then
// gives for a listing of one entry, an empty listing, a refused command and the
// prompt. Probabilities of 1 act at every place they can.
TEST(VirtualModemDialectTest, EachKnobFramesRepliesAsModemsInTheFieldDo) {
  const std::string pdu = kRealPdu;
  const std::string header = "+CMGL: 0,0,,23";
  struct Case {
    const char* name;
    Dialect d;
    std::string listing, empty, refused, prompt;
  };
  auto with = [](auto set) {
    Dialect d;
    set(d);
    return d;
  };
  auto zeroed = [](const std::string& text) {
    std::string out;
    for (char c : text) out += std::string(1, '\0') + c;
    return out;
  };
  const Case cases[] = {
      {"CR LF, as V.250 has it", Dialect{}, "\r\n" + header + "\r\n" + pdu + "\r\n\r\nOK\r\n",
       "\r\nOK\r\n", "\r\nERROR\r\n", "\r\n> "},
      {"CR alone", with([](Dialect& d) { d.line_end = "\r"; }),
       "\r" + header + "\r" + pdu + "\r\rOK\r", "\rOK\r", "\rERROR\r", "\r> "},
      {"LF alone", with([](Dialect& d) { d.line_end = "\n"; }),
       "\n" + header + "\n" + pdu + "\n\nOK\n", "\nOK\n", "\nERROR\n", "\n> "},
      {"CR CR LF", with([](Dialect& d) { d.line_end = "\r\r\n"; }),
       "\r\r\n" + header + "\r\r\n" + pdu + "\r\r\n\r\r\nOK\r\r\n", "\r\r\nOK\r\r\n",
       "\r\r\nERROR\r\r\n", "\r\r\n> "},
      {"CR LF CR LF", with([](Dialect& d) { d.line_end = "\r\n\r\n"; }),
       "\r\n\r\n" + header + "\r\n\r\n" + pdu + "\r\n\r\n\r\n\r\nOK\r\n\r\n", "\r\n\r\nOK\r\n\r\n",
       "\r\n\r\nERROR\r\n\r\n", "\r\n\r\n> "},
      {"trailing space and tab", with([](Dialect& d) { d.trailing = " \t"; }),
       "\r\n" + header + " \t\r\n" + pdu + " \t\r\n\r\nOK \t\r\n", "\r\nOK \t\r\n",
       "\r\nERROR \t\r\n", "\r\n> "},
      {"a blank line at every line end", with([](Dialect& d) { d.blank_lines = 1; }),
       "\r\n\r\n" + header + "\r\n\r\n" + pdu + "\r\n\r\n\r\n\r\nOK\r\n\r\n", "\r\n\r\nOK\r\n\r\n",
       "\r\n\r\nERROR\r\n\r\n", "\r\n\r\n> "},
      {"a blank line before the PDU", with([](Dialect& d) { d.blank_before_pdu = 1; }),
       "\r\n" + header + "\r\n\r\n" + pdu + "\r\n\r\nOK\r\n", "\r\nOK\r\n", "\r\nERROR\r\n",
       "\r\n> "},
      {"COMMAND NOT SUPPORT", with([](Dialect& d) { d.error_word = "COMMAND NOT SUPPORT"; }),
       "\r\n" + header + "\r\n" + pdu + "\r\n\r\nOK\r\n", "\r\nOK\r\n",
       "\r\nCOMMAND NOT SUPPORT\r\n", "\r\n> "},
      {"NO CARRIER", with([](Dialect& d) { d.error_word = "NO CARRIER"; }),
       "\r\n" + header + "\r\n" + pdu + "\r\n\r\nOK\r\n", "\r\nOK\r\n", "\r\nNO CARRIER\r\n",
       "\r\n> "},
      {"echo whatever ATE0 says", with([](Dialect& d) { d.echo = true; }),
       "AT+CMGL=4\r\r\n" + header + "\r\n" + pdu + "\r\n\r\nOK\r\n", "AT+CMGL=4\r\r\nOK\r\n",
       "AT+XYZ\r\r\nERROR\r\n", "AT+CMGS=18\r\r\n> "},
      {"unsolicited lines everywhere, between header and PDU too", with([](Dialect& d) {
         d.unsolicited = 1;
         d.unsolicited_lines = {"RING", "^BOOT: 20,0,0,0"};
       }),
       // Taken in turn: the empty listing is asked first.
       "\r\n\r\nRING\r\n" + header + "\r\n\r\n^BOOT: 20,0,0,0\r\n" + pdu + "\r\n\r\nRING\r\n\r\n" +
           "\r\n^BOOT: 20,0,0,0\r\nOK\r\n\r\nRING\r\n",
       "\r\n\r\nRING\r\nOK\r\n\r\n^BOOT: 20,0,0,0\r\n",
       "\r\n\r\n^BOOT: 20,0,0,0\r\nERROR\r\n\r\nRING\r\n", "\r\n\r\n^BOOT: 20,0,0,0\r\n> "},
      {"+CMS ERROR: 321 for an empty listing", with([](Dialect& d) { d.empty_listing_cms = 321; }),
       "\r\n" + header + "\r\n" + pdu + "\r\n\r\nOK\r\n", "\r\n+CMS ERROR: 321\r\n",
       "\r\nERROR\r\n", "\r\n> "},
      {"+CMS ERROR: 303 for an empty listing", with([](Dialect& d) { d.empty_listing_cms = 303; }),
       "\r\n" + header + "\r\n" + pdu + "\r\n\r\nOK\r\n", "\r\n+CMS ERROR: 303\r\n",
       "\r\nERROR\r\n", "\r\n> "},
      {"zero bytes before every byte", with([](Dialect& d) { d.zero_bytes = 1; }),
       zeroed("\r\n" + header + "\r\n" + pdu + "\r\n\r\nOK\r\n"),
       std::string("\0\r\0\n\0O\0K\0\r\0\n", 12),
       std::string("\0\r\0\n\0E\0R\0R\0O\0R\0\r\0\n", 18), std::string("\0\r\0\n\0>\0 ", 8)},
      {"CR alone, trailing tab, TOO MANY PARAMETERS, 303", with([](Dialect& d) {
         d.line_end = "\r";
         d.trailing = "\t";
         d.error_word = "TOO MANY PARAMETERS";
         d.empty_listing_cms = 303;
       }),
       "\r" + header + "\t\r" + pdu + "\t\r\rOK\t\r", "\r+CMS ERROR: 303\t\r",
       "\rTOO MANY PARAMETERS\t\r", "\r> "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualModem m;
    m.SetFirstIndex(0);  // the indices below count from 0
    EchoOff(m);
    m.SetDialect(c.d);
    EXPECT_EQ(Escape(Talk(m, "AT+CMGL=4\r")), Escape(c.empty));
    ASSERT_EQ(m.LoadPdu(kRealPdu), 0);
    EXPECT_EQ(Escape(Talk(m, "AT+CMGL=4\r")), Escape(c.listing));
    EXPECT_EQ(Escape(Talk(m, "AT+XYZ\r")), Escape(c.refused));
    EXPECT_EQ(Escape(Talk(m, "AT+CMGS=18\r")), Escape(c.prompt));
    // ESC leaves the prompt; the modem's state is the same whatever the dialect.
    Talk(m, "\x1B");
    EXPECT_EQ(m.Stored().size(), 1u);
    m.ClearFaults();
    EXPECT_EQ(Escape(Talk(m, "AT\r")), Escape("\r\nOK\r\n"));
  }
}

TEST(VirtualModemDialectTest, NoiseComesAtLineEndsAndTheEchoOfPduTextIsNotReframed) {
  VirtualModem m;
  EchoOff(m);
  Dialect d;
  d.noise = 1;
  m.SetDialect(d);
  const std::string noisy = Talk(m, "AT\r");
  std::string text;
  size_t high = 0;
  for (char c : noisy) {
    if (uint8_t(c) >= 0x80)
      high++;
    else
      text += c;
  }
  EXPECT_EQ(Escape(text), Escape("\r\nOK\r\n"));
  EXPECT_GE(high, 2u);  // 1 to 4 after each of the two line ends
  EXPECT_LE(high, 8u);
  EXPECT_EQ(uint8_t(noisy[2]) >= 0x80, true);  // straight after the first CR LF

  d = Dialect{};
  d.echo = true;
  d.line_end = "\n";
  m.SetDialect(d);
  EXPECT_TRUE(m.echo());
  EXPECT_EQ(Escape(Talk(m, "AT+CMGS=18\r")), Escape("AT+CMGS=18\r\n> "));
  EXPECT_EQ(Escape(Talk(m, std::string(kSubmit) + "\x1A")),
            Escape(std::string(kSubmit) + "\n+CMGS: 0\n\nOK\n"));
}

// A modem left at the prompt by a run cut short takes commands as PDU text:
// ESC brings it back with OK, Ctrl-Z submits what it took, which a network
// refuses; unsolicited lines wait for the prompt to close.
TEST(VirtualModemDialectTest, AModemLeftAtThePromptTakesLinesAsPduText) {
  VirtualModem m;
  EchoOff(m);
  m.StrandAtPrompt();
  EXPECT_EQ(Escape(Talk(m, "AT\r\n")), "");
  EXPECT_EQ(Escape(Talk(m, "AT+CMGL=4\r\n")), "");
  m.Unsolicited("RING");
  EXPECT_EQ(Escape(Drain(m)), "");
  EXPECT_EQ(Escape(Talk(m, "\x1B")), Escape("\r\nOK\r\n\r\nRING\r\n"));
  EXPECT_EQ(Escape(Talk(m, "AT\r\n")), Escape("\r\nOK\r\n"));
  EXPECT_TRUE(m.Sent().empty());

  m.StrandAtPrompt();
  EXPECT_EQ(Escape(Talk(m, "AT+CMGS=18\r")), "");
  EXPECT_EQ(Escape(Talk(m, std::string(kSubmit) + "\x1A")), Escape("\r\n+CMS ERROR: 304\r\n"));
  ASSERT_EQ(m.Sent().size(), 1u);
  EXPECT_TRUE(m.Sent()[0].stranded);
  EXPECT_FALSE(m.Sent()[0].accepted);
  EXPECT_EQ(m.Sent()[0].pdu, "AT+CMGS=18" + std::string(kSubmit));
  // Back in command mode, a send goes through and is not marked.
  EXPECT_EQ(Escape(Talk(m, "AT+CMGS=18\r")), Escape("\r\n> "));
  EXPECT_EQ(Escape(Talk(m, std::string(kSubmit) + "\x1A")), Escape("\r\n+CMGS: 0\r\n\r\nOK\r\n"));
  ASSERT_EQ(m.Sent().size(), 2u);
  EXPECT_FALSE(m.Sent()[1].stranded);
  bool noted = false;
  for (const FaultEvent& f : m.FaultsFired()) noted = noted || f.knob == "stranded at prompt";
  EXPECT_TRUE(noted);

  // Switched off, or already at the prompt, nothing changes.
  m.PowerOff();
  m.StrandAtPrompt();
  m.PowerOn();
  EXPECT_EQ(Escape(Talk(m, "AT\r")), Escape("AT\r\r\nOK\r\n"));
}

TEST(VirtualModemDialectTest, DeletionsAreRecordedWithWhatTheSlotHeld) {
  VirtualModem m;
  m.SetFirstIndex(0);  // the indices below count from 0
  EchoOff(m);
  DeliverFields f;
  f.text = "composed";
  const std::string composed = ComposeDeliver(f);
  ASSERT_EQ(m.LoadPdu(kRealPdu), 0);
  ASSERT_EQ(m.LoadMessage(f, kRecRead), 1);
  ASSERT_EQ(m.LoadPdu(kRealPdu), 2);
  EXPECT_EQ(Escape(Talk(m, "AT+CMGD=2\r")), Escape("\r\nOK\r\n"));
  EXPECT_EQ(Escape(Talk(m, "AT+CMGD=2\r")), Escape("\r\n+CMS ERROR: 321\r\n"));
  EXPECT_EQ(Escape(Talk(m, "AT+CMGD=0,1\r")), Escape("\r\nOK\r\n"));  // the read ones
  const std::vector<DeleteEvent> d = m.Deletions();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].index, 2);
  EXPECT_EQ(d[0].pdu, kRealPdu);
  EXPECT_EQ(d[0].at, 2u);  // after ATE0 and the first AT+CMGD=2
  EXPECT_EQ(d[1].index, 1);
  EXPECT_EQ(d[1].pdu, composed);
  EXPECT_EQ(d[1].mem, "SM");
  EXPECT_EQ(m.Stored().size(), 1u);
}

TEST(VirtualModemTest, TheSameSeedGivesTheSameFaults) {
  auto run = [](uint32_t seed) {
    VirtualModem m(30, seed);
    m.LoadPdu(kRealPdu);
    m.LoadPdu(kRealPdu);
    m.SetChunkRange(1, 7);
    m.SetNoise(0.5);
    m.SetUnsolicited({"+CSQ: 9,99", "^RSSI: 3"}, 0.5, 0.5);
    m.FailCommand("AT", 0, "ERROR", 0.3);
    std::string trace;
    char buf[64];
    for (int i = 0; i < 20; i++) {
      m.Write("AT+CMGL=4\r\n", 11);
      for (int32_t n; (n = m.Read(buf, 64)) > 0;)
        trace += std::to_string(n) + ":" + std::string(buf, size_t(n));
    }
    return trace;
  };
  EXPECT_EQ(run(7), run(7));
  EXPECT_NE(run(7), run(8));
}

// The soak excuses a part only by a fault in its own exchange: each knob is
// recorded with the send exchange it hit, and a PDU with the exchange it ended.
TEST(VirtualModemTest, RecordsWhichKnobActedInWhichSendExchange) {
  VirtualModem m;
  EchoOff(m);
  const std::string pdu = kSubmit;
  auto send = [&](const std::string& cmd) {
    Talk(m, cmd);
    Talk(m, pdu);
    Talk(m, "\x1A");
  };
  m.FailCommand("AT+CMGL", 1);
  Talk(m, "AT+CMGL=4\r");  // no exchange
  send("AT+CMGS=18\r");    // exchange 1, clean
  m.FailSubmissions(1);
  send("AT+CMGS=18\r");  // exchange 2, refused on the knob
  m.SilenceReads(2);
  EXPECT_EQ(m.Write("AT+CMGS=18\r", 11), 11);  // exchange 3: the prompt is not read
  char buf[16];
  EXPECT_EQ(m.Read(buf, 16), 0);
  EXPECT_EQ(m.Read(buf, 16), 0);
  Drain(m);
  Talk(m, "\x1B");
  Talk(m, "AT+CSQ\r");  // closes it: a later fault hits no exchange
  m.SilenceReads(1);
  EXPECT_EQ(m.Read(buf, 16), 0);
  m.PowerOff();
  EXPECT_EQ(m.Write("AT+CMGS=18\r", 11), 11);  // exchange 4, swallowed
  m.PowerOn();
  EchoOff(m);
  m.ShortWrites(1, 5);
  EXPECT_EQ(m.Write("AT+CMGS=18\r", 11), 5);  // exchange 5, cut
  EXPECT_EQ(m.Write("\r", 1), 1);             // ends the cut line: "AT+CM" is refused
  // Exchange 6: a power cycle after its prompt was read, with nothing pending
  // and no read or write while off. The modem, back in command mode with echo
  // on, echoes the text and submits nothing.
  Drain(m);
  EXPECT_EQ(Escape(Talk(m, "AT+CMGS=18\r")), Escape("\r\n> "));
  m.PowerOff();
  m.PowerOn();
  EXPECT_EQ(Talk(m, pdu + "\x1A"), pdu + "\x1A");

  std::vector<std::pair<int, std::string>> fired;
  for (const FaultEvent& f : m.FaultsFired()) fired.emplace_back(f.exchange, f.knob);
  const std::vector<std::pair<int, std::string>> want = {
      {0, "command error"}, {2, "submission error"}, {3, "silence"}, {0, "silence"}, {0, "off"},
      {4, "off"},           {5, "short write"},      {6, "off"}};
  EXPECT_EQ(fired, want);
  std::vector<SentPdu> sent = m.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].exchange, 1);
  EXPECT_TRUE(sent[0].accepted);
  EXPECT_EQ(sent[1].exchange, 2);
  EXPECT_FALSE(sent[1].accepted);
}

// A session as a table: each line written, and the whole reply read back.
struct Step {
  std::string in, out;
};
void Play(VirtualModem& m, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    SCOPED_TRACE(Escape(s.in));
    EXPECT_EQ(Escape(Talk(m, s.in)), Escape(s.out));
  }
}
const std::string kOk = "\r\nOK\r\n";

TEST(VirtualModemTest, CommandLinesAsV250DefinesThem) {
  VirtualModem m;
  EchoOff(m);
  Play(m,
       {
           {"AT+CMEE=1;+CREG=2\r", kOk},  // one result for the whole line
           {"at+cmee?;+Creg?\r", "\r\n+CMEE: 1\r\n\r\n+CREG: 2,1,\"1A2B\",\"C3D4\"\r\n" + kOk},
           {"ATE0V1Q0X4&C1&D2\r", kOk},  // basic commands run together
           {"AT+CSQ;+CUSD=1;+CSQ\r", "\r\n+CSQ: 23,99\r\n\r\nERROR\r\n"},  // stops at the unknown
           {"A/", "\r\n+CSQ: 23,99\r\n\r\nERROR\r\n"},  // the last line again, no line end
           {"ATS0?\r", "\r\n000\r\n" + kOk},
           {"ATS0=2;S0?\r", "\r\n002\r\n" + kOk},
           {"ATS99?\r", "\r\nERROR\r\n"},
           {"ATS0=256\r", "\r\nERROR\r\n"},
           {"AT+CSQ+CSQ\r", "\r\nERROR\r\n"},  // an extended command needs its ";"
           {"ATI\r", "\r\nsmstag virtual GSM modem\r\n" + kOk},
           {"ATI3\r", "\r\nsmstag\r\n" + kOk},
           {"ATE2\r", "\r\nERROR\r\n"},
           // V.250 6.2.6, 6.2.5: numeric result codes; then none at all.
           {"ATV0\r", "0\r"},
           {"AT+CSQ\r", "+CSQ: 23,99\r\n0\r"},
           {"AT+CUSD\r", "4\r"},
           {"ATV1Q1\r", ""},
           {"AT+CSQ\r", "\r\n+CSQ: 23,99\r\n"},
           {"ATQ0\r", kOk},
           {"AT+CMEE?\r", "\r\n+CMEE: 1\r\n" + kOk},
           {"AT&F\r", kOk},  // the factory profile: echo on, errors as ERROR
           {"AT+CMEE?\r", "AT+CMEE?\r\r\n+CMEE: 0\r\n" + kOk},
           {"ATZ0;E0\r", "ATZ0;E0\r" + kOk},
       });
}

TEST(VirtualModemTest, IdentitySimAndNetworkWithErrorsInEachForm) {
  VirtualModem m;
  EchoOff(m);
  m.SetSimPin("1234");
  Play(m, {
              {"AT+CPIN?\r", "\r\n+CPIN: SIM PIN\r\n" + kOk},
              {"AT+CMGL=4\r", "\r\n+CMS ERROR: 311\r\n"},
              {"AT+CIMI\r", "\r\nERROR\r\n"},
              {"AT+CMEE=1\r", kOk},
              {"AT+CIMI\r", "\r\n+CME ERROR: 11\r\n"},
              {"AT+CMEE=2\r", kOk},
              {"AT+CIMI\r", "\r\n+CME ERROR: SIM PIN required\r\n"},
              {"AT+CPIN=\"0000\"\r", "\r\n+CME ERROR: incorrect password\r\n"},
              {"AT+CPIN=0000\r", "\r\n+CME ERROR: incorrect password\r\n"},
              {"AT+CPIN=12a4\r", "\r\n+CME ERROR: Incorrect parameters\r\n"},
              {"AT+CPIN=\"1234\"\r", kOk},
              {"AT+CPIN?\r", "\r\n+CPIN: READY\r\n" + kOk},
              {"AT+CPIN=\"1234\"\r", "\r\n+CME ERROR: operation not allowed\r\n"},
              {"AT+CIMI\r", "\r\n460001234567890\r\n" + kOk},
              {"AT+CGMI;+CGMM;+CGMR;+CGSN\r",
               "\r\nsmstag\r\n\r\nvirtual GSM modem\r\n\r\n1.0\r\n\r\n356938035643809\r\n" + kOk},
              {"AT+GMI\r", "\r\nsmstag\r\n" + kOk},
              {"AT+CGMM=?\r", kOk},
              {"AT+CGMM?\r", "\r\n+CME ERROR: Incorrect parameters\r\n"},
              {"AT+CSCS=\"KLINGON\"\r", "\r\n+CME ERROR: Incorrect parameters\r\n"},
              {"AT+CMEE=?\r", "\r\n+CMEE: (0-2)\r\n" + kOk},
              {"AT+CMEE=3\r", "\r\n+CME ERROR: Incorrect parameters\r\n"},
              {"AT+COPS=?\r",
               "\r\n+COPS: (2,\"CHINA MOBILE\",\"CHINA MOBILE\",\"46000\"),,(0,3),(0-2)\r\n" + kOk},
              {"AT+CBC\r", "\r\n+CBC: 0,100\r\n" + kOk},
              {"AT+CFUN?\r", "\r\n+CFUN: 1\r\n" + kOk},
              // Registration reported when asked, and announced when it changes.
              {"AT+CREG=1;+CGREG=2\r", kOk},
              {"AT+CFUN=4\r", "\r\n+CREG: 0\r\n\r\n+CGREG: 0\r\n" + kOk},
              {"AT+CREG?;+CGREG?\r", "\r\n+CREG: 1,0\r\n\r\n+CGREG: 2,0\r\n" + kOk},
              {"AT+COPS=?\r", "\r\n+COPS: ,,(0,3),(0-2)\r\n" + kOk},
              {"AT+CFUN=1\r", "\r\n+CREG: 1\r\n\r\n+CGREG: 1,\"1A2B\",\"C3D4\"\r\n" + kOk},
              {"AT+CREG=0\r", kOk},
          });
  m.SetOperator("", "");
  EXPECT_EQ(Escape(Drain(m)), Escape("\r\n+CGREG: 0\r\n"));
  EXPECT_EQ(Escape(Talk(m, "AT+COPS?;+CREG?\r")),
            Escape("\r\n+COPS: 0\r\n\r\n+CREG: 0,0\r\n" + kOk));

  // The clock keeps what was set and goes on from there.
  EXPECT_EQ(Escape(Talk(m, "AT+CCLK=\"24/05/06,07:08:09+08\"\r")), Escape(kOk));
  std::string clock = Talk(m, "AT+CCLK?\r");
  EXPECT_EQ(clock.substr(0, 25), "\r\n+CCLK: \"24/05/06,05:08:") << Escape(clock);
}

TEST(VirtualModemTest, StoragesWrittenSentFromAndAnnounced) {
  VirtualModem m(2);
  m.SetFirstIndex(0);  // the indices below count from 0
  EchoOff(m);
  const std::string pdu = kSubmit;
  Play(m,
       {
           {"AT+CPMS?\r", "\r\n+CPMS: \"SM\",0,2,\"SM\",0,2,\"SM\",0,2\r\n" + kOk},
           {"AT+CPMS=?\r", "\r\n+CPMS: (\"SM\",\"ME\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")\r\n" + kOk},
           {"AT+CPMS=\"XX\"\r", "\r\n+CMS ERROR: 302\r\n"},
           {"AT+CPMS=\"ME\",\"ME\",\"ME\"\r", "\r\n+CPMS: 0,2,0,2,0,2\r\n" + kOk},
           {"AT+CMGW=18\r", "\r\n> "},
           {pdu + "\x1A", "\r\n+CMGW: 0\r\n" + kOk},
           {"AT+CMGW=18,3\r", "\r\n> "},
           {pdu + "\x1A", "\r\n+CMGW: 1\r\n" + kOk},
           {"AT+CMGW=18\r", "\r\n> "},
           {pdu + "\x1A", "\r\n+CMS ERROR: 322\r\n"},  // full: nothing stored
           {"AT+CMGW=17\r", "\r\n> "},
           {pdu + "\x1A", "\r\n+CMS ERROR: 304\r\n"},  // not the length announced
           {"AT+CMGL=4\r",
            "\r\n+CMGL: 0,2,,18\r\n" + pdu + "\r\n+CMGL: 1,3,,18\r\n" + pdu + "\r\n" + kOk},
           {"AT+CMSS=0\r", "\r\n+CMSS: 0\r\n" + kOk},
           {"AT+CMSS=1,\"10086\"\r", "\r\n+CMSS: 1\r\n" + kOk},
           {"AT+CMSS=5\r", "\r\n+CMS ERROR: 321\r\n"},
           {"AT+CMGD=0,2\r", kOk},  // read and sent: both have been sent
           {"AT+CPMS?\r", "\r\n+CPMS: \"ME\",0,2,\"ME\",0,2,\"ME\",0,2\r\n" + kOk},
           {"AT+CNMI=2,1,0,0,0\r", kOk},
           {"AT+CNMI?\r", "\r\n+CNMI: 2,1,0,0,0\r\n" + kOk},
           {"AT+CNMI=9\r", "\r\n+CMS ERROR: 303\r\n"},
       });
  std::vector<SentPdu> sent = m.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].pdu, pdu);
  // The same message to 10086 (TS 23.040 9.1.2.5: 5 digits, unknown type, "10086F" swapped).
  EXPECT_EQ(sent[1].pdu, "00010005810180F60008044F60597D");
  EXPECT_TRUE(sent[0].accepted && sent[1].accepted);
  EXPECT_TRUE(m.Stored("ME").empty());

  // Each message stored where AT+CPMS put received ones is announced with that storage.
  EXPECT_EQ(m.LoadPdu(kRealPdu), 0);
  EXPECT_EQ(Escape(Drain(m)), Escape("\r\n+CMTI: \"ME\",0\r\n"));
  EXPECT_EQ(m.Stored("ME").size(), 1u);
  EXPECT_TRUE(m.Stored().empty());
  // <mt> 2: delivered at once, never stored.
  EXPECT_EQ(Escape(Talk(m, "AT+CNMI=2,2\r")), Escape(kOk));
  EXPECT_EQ(m.LoadPdu(kRealPdu), -1);
  EXPECT_EQ(Escape(Drain(m)), Escape(std::string("\r\n+CMT: ,23\r\n") + kRealPdu + "\r\n"));
  EXPECT_EQ(m.Stored("ME").size(), 1u);
}

TEST(VirtualModemTest, TextModeListsReadsWritesAndSends) {
  VirtualModem m;
  m.SetFirstIndex(0);  // the indices below count from 0
  EchoOff(m);
  ASSERT_EQ(m.LoadPdu(kRealPdu), 0);
  DeliverFields f;
  f.coding = Coding::kUcs2;
  f.text = "你好";
  ASSERT_EQ(m.LoadMessage(f), 1);
  // kRealPdu: from +33660334189 at 15/08/17 19:02:43, zone +8 quarters, by +33660003155.
  const std::string real = "\"+33660334189\",,\"15/08/17,19:02:43+08\"";
  Play(m, {
              {"AT+CMGF=1\r", kOk},
              {"AT+CMGL\r", "\r\n+CMGL: 0,\"REC UNREAD\"," + real +
                                "\r\nTest\r\n+CMGL: 1,\"REC UNREAD\",\"+8613912345678\",,"
                                "\"24/01/01,00:00:00+00\"\r\n4F60597D\r\n" +
                                kOk},
              {"AT+CMGL=\"REC UNREAD\"\r", kOk},  // listing marked them read
              {"AT+CMGL=\"EVERYTHING\"\r", "\r\n+CMS ERROR: 305\r\n"},
              {"AT+CSDH=1\r", kOk},
              {"AT+CMGR=0\r", "\r\n+CMGR: \"REC READ\"," + real +
                                  ",145,4,0,0,\"+33660003155\",145,4\r\nTest\r\n" + kOk},
              {"AT+CSMP?\r", "\r\n+CSMP: 17,167,0,0\r\n" + kOk},
              {"AT+CMGS=\"+8613912345678\"\r", "\r\n> "},
              {"Hi\x1A", "\r\n+CMGS: 0\r\n" + kOk},
              {"AT+CMGW=\"10086\"\r", "\r\n> "},
              {"Alarm\x1A", "\r\n+CMGW: 2\r\n" + kOk},
              {"AT+CMGL=\"STO UNSENT\"\r",
               "\r\n+CMGL: 2,\"STO UNSENT\",\"10086\",,,129,5\r\nAlarm\r\n" + kOk},
              {"AT+CSMP=17,167,0,8;+CSCS=\"UCS2\"\r", kOk},
              {"AT+CMGS=\"10086\"\r", "\r\n> "},
              {"4F60597D\x1A", "\r\n+CMGS: 1\r\n" + kOk},
              {"AT+CMGS=\"10086\"\r", "\r\n> "},
              {"4F6\x1A", "\r\n+CMS ERROR: 305\r\n"},  // not whole octets
              {"AT+CMGF=0\r", kOk},
          });
  std::vector<SentPdu> sent = m.Sent();
  ASSERT_EQ(sent.size(), 2u);
  // TS 23.040 9.2.2.2 with the AT+CSMP defaults: first octet 0x11, validity 0xA7; "Hi" packed.
  EXPECT_EQ(sent[0].pdu, "0011000D91683119325476F80000A702C834");
  EXPECT_EQ(sent[1].pdu,
            "0011000581"
            "0180F6"
            "0008A7044F60597D");
  EXPECT_TRUE(sent[0].accepted && sent[1].accepted);
}

TEST(VirtualModemTest, StorageCountsFromOneUnlessToldZero) {
  VirtualModem m;
  EchoOff(m);
  EXPECT_EQ(m.LoadPdu(kRealPdu), 1);  // as SIMs count, and gammu asks
  Play(m, {
              {"AT+CMGL=4\r", std::string("\r\n+CMGL: 1,0,,23\r\n") + kRealPdu + "\r\n" + kOk},
              {"AT+CMGR=0\r", "\r\n+CMS ERROR: 321\r\n"},
              {"AT+CMGD=?\r", "\r\n+CMGD: (1-30),(0-4)\r\n" + kOk},
              {"AT+CMGD=1\r", kOk},
          });
  EXPECT_TRUE(m.Stored().empty());
  m.SetFirstIndex(0);
  EXPECT_EQ(m.LoadPdu(kRealPdu), 0);
  Play(m, {
              {"AT+CMGD=?\r", "\r\n+CMGD: (0-29),(0-4)\r\n" + kOk},
              {"AT+CMGR=30\r", "\r\n+CMS ERROR: 321\r\n"},
              {"AT+CMGD=0\r", kOk},
          });
  EXPECT_TRUE(m.Stored().empty());
}

// What a registered modem reports of the network (TS 27.007 7.2, 7.3, 10.1.9,
// 10.1.19, 10.1.22), and what changes when the network or the packet service goes.
TEST(VirtualModemTest, RegistrationAndPacketServiceAsARegisteredModemReports) {
  VirtualModem m;
  EchoOff(m);
  const std::string here = ",\"1A2B\",\"C3D4\"";
  Play(m,
       {
           {"AT+CREG?;+CGREG?;+CEREG?;+CGATT?\r",
            "\r\n+CREG: 0,1\r\n\r\n+CGREG: 0,1\r\n\r\n+CEREG: 0,1\r\n\r\n+CGATT: 1\r\n" + kOk},
           {"AT+CREG=2;+CGREG=2;+CEREG=2\r", kOk},
           {"AT+CREG?;+CGREG?;+CEREG?\r", "\r\n+CREG: 2,1" + here + "\r\n\r\n+CGREG: 2,1" + here +
                                              "\r\n\r\n+CEREG: 2,1" + here + "\r\n" + kOk},
           {"AT+CEREG=?;+CGATT=?\r", "\r\n+CEREG: (0-5)\r\n\r\n+CGATT: (0,1)\r\n" + kOk},
           {"AT+CEREG=6\r", "\r\nERROR\r\n"},
           {"AT+CGATT=2\r", "\r\nERROR\r\n"},
           {"AT+COPS=3,0;+COPS?\r", "\r\n+COPS: 0,0,\"CHINA MOBILE\"\r\n" + kOk},
           {"AT+COPS=3,2;+COPS?\r", "\r\n+COPS: 0,2,\"46000\"\r\n" + kOk},
           // Detached: the packet domain says so, the circuit domain stays.
           {"AT+CGATT=0\r", "\r\n+CGREG: 0\r\n\r\n+CEREG: 0\r\n" + kOk},
           {"AT+CREG?;+CGREG?;+CGATT?\r",
            "\r\n+CREG: 2,1" + here + "\r\n\r\n+CGREG: 2,0\r\n\r\n+CGATT: 0\r\n" + kOk},
           {"AT+CGATT=1\r", "\r\n+CGREG: 1" + here + "\r\n\r\n+CEREG: 1" + here + "\r\n" + kOk},
           {"AT+CMEE=1\r", kOk},
       });
  m.SetRegistered(false);
  EXPECT_EQ(Escape(Drain(m)), Escape("\r\n+CREG: 0\r\n\r\n+CGREG: 0\r\n\r\n+CEREG: 0\r\n"));
  Play(m, {
              {"AT+CREG?;+CGATT?;+COPS?\r",
               "\r\n+CREG: 2,0\r\n\r\n+CGATT: 0\r\n\r\n+COPS: 0\r\n" + kOk},
              {"AT+CGATT=1\r", "\r\n+CME ERROR: 30\r\n"},
              {"AT+CMGS=18\r", "\r\n+CMS ERROR: 331\r\n"},
              {"AT+CMGW=18\r", "\r\n> "},  // storing needs no network
              {std::string(kSubmit) + "\x1A", "\r\n+CMGW: 1\r\n" + kOk},
              {"AT+CMSS=1\r", "\r\n+CMS ERROR: 331\r\n"},
          });
  m.SetRegistered(true);
  EXPECT_EQ(Escape(Drain(m)), Escape("\r\n+CREG: 1" + here + "\r\n\r\n+CGREG: 1" + here +
                                     "\r\n\r\n+CEREG: 1" + here + "\r\n"));
  Play(m, {{"AT+CMSS=1\r", "\r\n+CMSS: 0\r\n" + kOk}});
}

// A hung modem: every byte taken, nothing served or said, and then as it was.
TEST(VirtualModemTest, AModemThatStopsAnsweringKeepsItsState) {
  VirtualModem m;
  EchoOff(m);
  EXPECT_EQ(Escape(Talk(m, "AT+CMGF=1\r")), Escape(kOk));
  m.Unsolicited("RING");  // pending when the answers stop: lost
  m.SetAnswering(false);
  EXPECT_EQ(Talk(m, "AT+CMGF=0\r"), "");
  EXPECT_FALSE(m.WaitReadable(std::chrono::milliseconds(0)));
  m.SetAnswering(true);
  EXPECT_EQ(Escape(Talk(m, "AT+CMGF?\r")), Escape("\r\n+CMGF: 1\r\n" + kOk));
  bool muted = false;
  for (const FaultEvent& e : m.FaultsFired()) muted = muted || e.knob == "mute";
  EXPECT_TRUE(muted);
}

TEST(TextModeTest, CharacterSetsBothWays) {
  // TS 27.007 5.5; "€" is the escaped 0x65 of TS 23.038 6.2.1.1, "ä" is 0x7B.
  struct Case {
    const char* cscs;
    std::u32string text;
    std::string bytes;
    std::u32string back;  // what the bytes give back, where a set lost something
  } cases[] = {
      {"GSM", U"@ä€", std::string("\x00\x7B\x1B\x65", 4), U"@ä€"},
      {"HEX", U"@ä€", "007B1B65", U"@ä€"},
      {"UCS2", U"@ä€", "004000E420AC", U"@ä€"},
      {"IRA", U"@ä€", "@??", U"@??"},
      {"GSM", U"你", "?", U"?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cscs) + " " + Escape(c.bytes));
    EXPECT_EQ(Escape(ToCharset(c.text, c.cscs)), Escape(c.bytes));
    std::u32string back;
    ASSERT_TRUE(FromCharset(c.bytes, c.cscs, &back));
    EXPECT_TRUE(back == c.back);
  }
  std::u32string ignored;
  EXPECT_FALSE(FromCharset("004", "UCS2", &ignored));
  EXPECT_FALSE(FromCharset("0G", "HEX", &ignored));
}

TEST(ModemPortTest, ReadWaitsForBytesDiscardsOnClearAndGoesThroughTheHostPort) {
  VirtualModem m;
  EchoOff(m);
  ModemPort port(&m, std::chrono::milliseconds(1));
  HostPort hp;
  BindPort(&hp, &port, nullptr);
  char buf[128];

  // Nothing there: the bounded wait ends with 0.
  EXPECT_EQ(hp.read(&hp, 0, buf, 128), 0);
  // Clear drops a reply nobody read.
  EXPECT_EQ(hp.write(&hp, nullptr, "AT\r\n", 4), 4);
  hp.clear(&hp, 0);
  EXPECT_EQ(hp.read(&hp, 0, buf, 128), 0);
  // The chunk knob holds through the port.
  m.SetChunk(3);
  EXPECT_EQ(hp.write(&hp, nullptr, "AT\r\n", 4), 4);
  EXPECT_EQ(hp.read(&hp, 0, buf, 128), 3);
  EXPECT_EQ(hp.read(&hp, 0, buf, 128), 3);
  EXPECT_EQ(hp.read(&hp, 0, buf, 128), 0);
  m.SetChunk(0);

  // A reader already waiting gets bytes that arrive during its wait. The
  // sleep only lets the reader start; nothing is measured.
  port.set_wait(std::chrono::seconds(60));
  std::atomic<int32_t> got{-1};
  std::string reply;
  std::thread reader([&] {
    char b[128];
    int32_t n = port.Read(b, 128);
    reply.assign(b, size_t(n > 0 ? n : 0));
    got = n;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  m.Write("AT\r\n", 4);
  reader.join();
  EXPECT_EQ(got.load(), 6);
  EXPECT_EQ(Escape(reply), Escape("\r\nOK\r\n"));
}

TEST(ModemPortTest, AClientThreadEmptiesStorageWhileAnotherLoadsIt) {
  // More messages than slots: the loader must wait for the client's deletions.
  VirtualModem m(8);
  EchoOff(m);
  ModemPort port(&m, std::chrono::milliseconds(1));
  constexpr int kMessages = 40;
  std::atomic<bool> stop{false}, loaded{false};
  std::thread loader([&] {
    for (int i = 0; i < kMessages && !stop; i++) {
      DeliverFields f;
      f.text = "message " + std::to_string(i);
      while (m.LoadMessage(f) < 0 && !stop) std::this_thread::yield();
    }
    loaded = true;
  });
  // The client's side: the entries it listed and deleted, -1 at the first
  // reply it does not expect.
  std::set<std::string> seen;
  auto poll = [&]() -> int {
    char buf[256];
    port.Write("AT+CMGL=4\r\n", 11);
    std::string reply;
    while (reply.size() < 6 || reply.compare(reply.size() - 6, 6, "\r\nOK\r\n") != 0) {
      int32_t n = port.Read(buf, sizeof buf);
      if (n <= 0) return -1;
      reply.append(buf, size_t(n));
    }
    // Each entry: "+CMGL: i,..." then the PDU line.
    int listed = 0;
    for (size_t at = reply.find("+CMGL: "); at != std::string::npos;
         at = reply.find("+CMGL: ", at + 1), ++listed) {
      int index = std::stoi(reply.substr(at + 7));
      size_t pdu = reply.find("\r\n", at) + 2;
      if (!seen.insert(reply.substr(pdu, reply.find("\r\n", pdu) - pdu)).second) return -1;
      std::string del = "AT+CMGD=" + std::to_string(index) + "\r\n";
      port.Write(del.data(), int32_t(del.size()));
      int32_t n = port.Read(buf, sizeof buf);
      if (std::string(buf, size_t(n > 0 ? n : 0)) != "\r\nOK\r\n") return -1;
    }
    return listed;
  };
  // Polls until one begun after the last load lists nothing. Counted in the
  // loader's progress, not in rounds: a starved loader makes the client poll
  // longer, never fail. After the last load one poll takes what is left and
  // the next finds nothing; a third means storage that does not empty.
  bool ok = true;
  int after_last = 0;
  while (ok) {
    const bool done_loading = loaded;
    const int listed = poll();
    ok = listed >= 0;
    if (!done_loading) continue;
    if (listed == 0) break;
    ok = ok && ++after_last < 2;
  }
  stop = true;
  loader.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(seen.size(), size_t(kMessages));
  EXPECT_TRUE(m.Stored().empty());
}

// ------------------------------------------------------------------- composer

struct ComposeCase {
  const char* name;
  DeliverFields f;
  const char* hex;
};

DeliverFields Fields(const char* smsc, const char* sender, Timestamp t, const char* text,
                     Coding c = Coding::kGsm7) {
  DeliverFields f;
  f.smsc = smsc;
  f.sender = sender;
  f.scts = t;
  f.text = text;
  f.coding = c;
  return f;
}

template <class Fn>
DeliverFields With(DeliverFields f, Fn fn) {
  fn(f);
  return f;
}

TEST(DeliverComposeTest, ComposesKnownPdus) {
  // Rows marked "public" are PDUs from public test suites and real networks
  // (their hex is in tests/data/deliver.jsonl), rebuilt here from their
  // fields. The other rows were composed here and each decoded with an
  // independent SMS library: sender, time stamp (its zone is checked by the
  // public rows), class, coding, header and text. Fill bits are written as 0;
  // public PDUs whose network set them to 1 are not rows here.
  const ComposeCase cases[] = {
      {"public: international sender, +2h zone",
       Fields("+2782913593", "+27821234567", {2013, 3, 8, 15, 2, 16, 8}, "Test2"),
       "06917228195339040B917228214365F700003130805120618005D4F29C2E03"},
      {"public: extension table",
       Fields("+2782913593", "+27821234567", {2013, 3, 26, 13, 35, 25, 8}, "@{t\u00e9st}!"),
       "06917228195339040B917228214365F70000313062315352800A800D8A5E98D337A910"},
      {"public: every extension character, negative zone",
       Fields("+14155551212", "+16505551111", {2006, 8, 16, 15, 13, 27, -28},
              "Test extended character table .,-!?@~_\\/&\"';^|:()<{}>[]=%*+#"),
       "07914151551512F2040B916105551511F100006080615131728A44D4F29C0E2AE3E96537B94C068DD16179784C2"
       "FC"
       "B41F4B0985D06B958ADD00FB0E94536AF974974DA6D281BA00E95E26D509B946FC3DBF87A25D56A04"},
      {"public: alphanumeric sender, UCS-2",
       Fields("+79037011111", "InternetSMS", {2011, 3, 29, 19, 20, 4, 16},
              "\u0442\u0435\u0441\u0442", Coding::kUcs2),
       "07919730071111F10414D04937BD2C7797E9D3E614000811309291024061080442043504410442"},
      {"public: national type",
       With(Fields("+30689004000", "12673674359", {2014, 7, 31, 22, 3, 16, 8}, "Status"),
            [](DeliverFields& f) { f.sender_type = 0xA1; }),
       "07910386094000F0040BA12176634753F900004170132230618006537A985E9F03"},
      {"public: no service centre, class 0",
       With(Fields("", "+33760529640", {2017, 9, 1, 16, 41, 45, 8}, "hello"),
            [](DeliverFields& f) { f.flash = true; }),
       "00040B913367509246F000107190106114548005E8329BFD06"},
      {"public: beyond the BMP",
       Fields("+21436587090", "+21436587090", {2011, 11, 11, 11, 11, 11, 11}, "\U00010000",
              Coding::kUcs2),
       "07911234567890F0040B911234567890F000081111111111111104D800DC00"},
      {"public: more messages waiting",
       With(Fields("+12345678901", "+18005551212", {2011, 1, 1, 12, 34, 56, 0}, "hellohello"),
            [](DeliverFields& f) { f.more_messages = true; }),
       "07912143658709F1000B918100551512F20000111010214365000AE8329BFD4697D9EC37"},
      {"public: 8-bit reference, one fill bit",
       With(Fields("+16363848806", "16502244137", {2007, 6, 12, 17, 58, 0, -20},
                   "1111111222222222222222222222"),
            [](DeliverFields& f) {
              f.has_concat = true;
              f.concat = {false, 0, 2, 2};
            }),
       "07916163838408F6440B816105224431F700007060217185000A2305000300020262B1582C168BC96432994C269"
       "3C"
       "96432994C2693C96432990C"},
      {"public: a second IE after the concatenation IE",
       With(Fields("+48798423250", "+48694405877", {2017, 12, 23, 10, 44, 47, 4}, "A",
                   Coding::kUcs2),
            [](DeliverFields& f) {
              f.has_concat = true;
              f.concat = {false, 42, 2, 1};
              f.extra_ies = std::string("\x70\x01\x00", 3);
            }),
       "07918497483252F0440B918496445078F70008712132014474400B0800032A02017001000041"},
      {"public: digits sent as alphanumeric",
       With(
           Fields("+380442379984", "5433", {2015, 4, 1, 19, 37, 31, 12},
                  "Balans 15.00hrn, bonus 0.00hrn.\n***\nBezlimit na life:) 100 hv po 15 kop. 40.0 "
                  "MB Internet po taryfu. 34 SMS po Ukraini. Paket poslug splacheno do 17.04.1"),
           [](DeliverFields& f) {
             f.sender_type = 0xD0;
             f.more_messages = true;
             f.has_concat = true;
             f.concat = {false, 114, 2, 1};
           }),
       "07918340247399484007D035DA6C06000051401091731321A0050003720201846176D83D07C56A2E180C2D77B34"
       "0E"
       "2B7BB3E07C15C30185AEE7629542A954258D6B3D3ED341DE40E83D86973599702C5603010DA0E82BF41B11A68FD"
       "86"
       "BB4034980B066A0A414937BD2C7797E920F81B440FCBF3E6BA0B34A381A6CD2908FE0655D7F270DA9D7681A0E17"
       "59"
       "90E82BFE7ECFA193487B3C36374D9FD0691DFA0D8CD05A3B962"},
      {"UCS-2 Chinese, +8h zone",
       Fields("+8613800100500", "+8613912345678", {2024, 5, 17, 9, 30, 5, 32},
              "\u4f60\u597d\uff0c\u4e16\u754c", Coding::kUcs2),
       "0891683108100005F0040D91683119325476F80008425071900350230A4F60597DFF0C4E16754C"},
      {"every default-alphabet character but letters and digits",
       Fields(
           "", "123", {2024, 1, 1, 0, 0, 0, 0},
           "@\u00a3$\u00a5\u00e8\u00e9\u00f9\u00ec\u00f2\u00c7\n\u00d8\u00f8\r\u00c5\u00e5\u0394_"
           "\u03a6\u0393\u039b\u03a9\u03a0\u03a8\u03a3\u0398\u039e\u00c6\u00e6\u00df\u00c9 "
           "!\"#\u00a4%&'()*+,-./:;<=>?\u00a1\u00c4\u00d6\u00d1\u00dc\u00a7\u00bf\u00e4\u00f6"
           "\u00f1\u00fc\u00e0"),
       "0004038121F3000042101000000000418080604028180E888462C168381E90886442A9582E988C86D3F17C4021D"
       "18"
       "854329D5029D58AD572BD743B5ECFF7036EB95DEF17BCE7F7FD7F"},
      {"7-bit, 16-bit reference",
       With(Fields("+8613800100500", "+491701234567", {2024, 1, 1, 0, 0, 0, 0}, "Teil zwei"),
            [](DeliverFields& f) {
              f.has_concat = true;
              f.concat = {true, 0xABCD, 3, 2};
            }),
       "0891683108100005F0440C9194711032547600004210100000000011060804ABCD0302D4729A0DD2DFCB69"},
      {"UCS-2, 16-bit reference",
       With(Fields("+8613800100500", "+8613912345678", {2024, 1, 1, 0, 0, 0, 0}, "\u5206\u6bb5",
                   Coding::kUcs2),
            [](DeliverFields& f) {
              f.has_concat = true;
              f.concat = {true, 0x1234, 2, 2};
            }),
       "0891683108100005F0440D91683119325476F80008421010000000000B0608041234020252066BB5"},
      {"alphanumeric sender with an escaped character, UCS-2 class 0",
       With(Fields("+8613800100500", "Bank-\u20ac", {2024, 2, 29, 0, 0, 0, 0}, "Alarm",
                   Coding::kUcs2),
            [](DeliverFields& f) { f.flash = true; }),
       "0891683108100005F0040DD0C2B07BDDDA94010018422092000000000A0041006C00610072006D"},
      {"8-bit data",
       Fields("+8613800100500", "+8613912345678", {2024, 1, 1, 0, 0, 0, 0}, "\x01\x02\xff",
              Coding::k8Bit),
       "0891683108100005F0040D91683119325476F8000442101000000000030102FF"},
  };
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(ComposeDeliver(c.f, &error), c.hex) << error;
  }
}

TEST(DeliverComposeTest, RefusesWhatOnePduCannotCarry) {
  DeliverFields f;
  struct Case {
    const char* name;
    DeliverFields f;
  } cases[] = {
      {"161 septets", With(f, [](DeliverFields& x) { x.text = std::string(161, 'a'); })},
      {"81 escaped characters", With(f,
                                     [](DeliverFields& x) {
                                       x.text.clear();
                                       for (int i = 0; i < 81; i++) x.text += "{";
                                     })},
      {"71 UCS-2 characters", With(f,
                                   [](DeliverFields& x) {
                                     x.coding = Coding::kUcs2;
                                     x.text = std::string(71, 'a');
                                   })},
      {"a character outside the GSM alphabet",
       With(f, [](DeliverFields& x) { x.text = "\u4f60"; })},
      {"malformed UTF-8", With(f, [](DeliverFields& x) { x.text = "\xc3"; })},
      {"12-character alphanumeric sender",
       With(f, [](DeliverFields& x) { x.sender = "ABCDEFGHIJKL"; })},
      {"month 13", With(f, [](DeliverFields& x) { x.scts.month = 13; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(ComposeDeliver(c.f, &error), "");
    EXPECT_NE(error, "");
  }
  EXPECT_NE(ComposeDeliver(With(f, [](DeliverFields& x) { x.text = std::string(160, 'a'); })), "");
  EXPECT_NE(ComposeDeliver(With(f,
                                [](DeliverFields& x) {
                                  x.coding = Coding::kUcs2;
                                  x.text = std::string(70, 'a');
                                })),
            "");
}

TEST(DeliverComposeTest, SplitsAtTheLimitsOfEachCoding) {
  std::string emoji = "\U0001F600";  // two UTF-16 units
  struct Case {
    const char* name;
    std::string text;
    Coding coding;
    bool sixteen;
    std::vector<std::string> parts;
  } cases[] = {
      {"160 septets: one", std::string(160, 'a'), Coding::kGsm7, false, {std::string(160, 'a')}},
      {"161 septets: 153 + 8",
       std::string(161, 'a'),
       Coding::kGsm7,
       false,
       {std::string(153, 'a'), std::string(8, 'a')}},
      {"16-bit reference: 152 + 9",
       std::string(161, 'a'),
       Coding::kGsm7,
       true,
       {std::string(152, 'a'), std::string(9, 'a')}},
      {"escaped character not cut",
       std::string(152, 'a') + "\u20ac" + std::string(8, 'b'),
       Coding::kGsm7,
       false,
       {std::string(152, 'a'), "\u20ac" + std::string(8, 'b')}},
      {"70 UCS-2: one", std::string(70, 'x'), Coding::kUcs2, false, {std::string(70, 'x')}},
      {"71 UCS-2: 67 + 4",
       std::string(71, 'x'),
       Coding::kUcs2,
       false,
       {std::string(67, 'x'), std::string(4, 'x')}},
      {"134 UCS-2: 67 + 67",
       std::string(134, 'x'),
       Coding::kUcs2,
       false,
       {std::string(67, 'x'), std::string(67, 'x')}},
      {"16-bit reference: 66 + 5",
       std::string(71, 'x'),
       Coding::kUcs2,
       true,
       {std::string(66, 'x'), std::string(5, 'x')}},
      {"surrogate pair not cut",
       std::string(66, 'x') + emoji + std::string(3, 'y'),
       Coding::kUcs2,
       false,
       {std::string(66, 'x'), emoji + std::string(3, 'y')}},
      {"141 octets: 134 + 7",
       std::string(141, 'z'),
       Coding::k8Bit,
       false,
       {std::string(134, 'z'), std::string(7, 'z')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitText(c.text, c.coding, c.sixteen), c.parts);
  }

  // Each part composes, with the header numbering the parts.
  DeliverFields f;
  f.text = std::string(152, 'a') + "\u20ac" + std::string(8, 'b');
  std::vector<std::string> hex = ComposeConcatenated(f, 0x42);
  ASSERT_EQ(hex.size(), 2u);
  // UDH after the UDL octet: 05 00 03 ref total seq (TS 23.040 9.2.3.24.1).
  for (size_t i = 0; i < hex.size(); i++) {
    std::string udh = "050003420" + std::to_string(hex.size()) + "0" + std::to_string(i + 1);
    EXPECT_NE(hex[i].find(udh), std::string::npos) << hex[i];
  }
}

}  // namespace
}  // namespace host
