#include "sms/send/send_transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/tpdu.h"
#include "dialogue_scripts.h"
#include "modem/commands.h"
#include "modem_fixture.h"
#include "send_rig.h"
#include "timed_rig.h"

namespace smstag {
namespace {

using host::Read;
using host::Silent;
using host::Sleep;
using host::Step;
using host::Write;
using sendtest::H;
using sendtest::Hex;
using sendtest::MakeRequest;
using sendtest::Text;
using Steps = std::vector<Step>;

// The worked example: 12345, "Hi", one part, 15 octets of which 14 are TPDU.
const char kWorked[] = "00010005912143F500080400480069";
const std::string kOk = "\r\n+CMGS: 3\r\n\r\nOK\r\n";

std::string Cmgs(const std::string& pdu) {
  return "AT+CMGS=" + std::to_string(pdu.size() / 2 - 1) + "\r";
}

// A part written field by field: address (length, type, value), TP-UDL, header.
std::string Pdu(const std::string& address, const std::string& udl, const std::string& udh,
                const std::u16string& chars) {
  return std::string("00") + (udh.empty() ? "01" : "41") + "00" + address + "0008" + udl + udh +
         Hex(chars);
}

// Attempts at the modem's side, each ending with the part's pause or with a new attempt.
Steps Prompted(const std::string& pdu) {
  return {Write(Cmgs(pdu)), Read("\r\n> ", 128), Write(pdu), Write("\x1a")};
}
Steps Accepted(const std::string& pdu) { return Prompted(pdu) + Steps{Read(kOk, 128), Sleep(500)}; }
Steps Refused(const std::string& pdu) { return {Write(Cmgs(pdu)), Read("\r\nERROR\r\n", 128)}; }

// An attempt whose last wait ended without its answer: before the next
// command the line is read until five reads in a row, each after a pause,
// bring nothing, so that a late answer is not taken for the next one's.
// No prompt: six empty reads, then reads paced to a second.
Steps NoPrompt() { return Steps{Silent(6, 128)} + scripts::Paced(10, 128); }
// An ESC that nobody answers: two empty reads, then reads paced to half a second.
Steps EscUnanswered() { return Steps{Write("\x1b"), Silent(2, 128)} + scripts::Paced(5, 128); }

Steps Quiet() {
  Steps s;
  for (int i = 0; i < 5; ++i) s = s + Steps{Silent(1, 128), Sleep(100)};
  return s;
}

using SendTest = ModemFixture;

// The close is asked for at the first sleep of `ms`: the sleep hook takes a
// plain function, so what it needs is kept here.
void StopAtSleep(host::ScriptedPort* port, DriverState* state, uint32_t ms) {
  static host::ScriptedPort* at_port;
  static DriverState* at_state;
  static uint32_t at_ms;
  at_port = port;
  at_state = state;
  at_ms = ms;
  platform::SetSleepHook([](uint32_t slept) {
    SleptClock::Slept(slept);
    at_port->OnSleep(slept);
    if (slept == at_ms) at_state->stop_requested = true;
  });
}

TEST_F(SendTest, WorkedExampleIsAnnouncedAsFourteenOctets) {
  // The modem prompts at once and confirms in one read.
  Script({Write("AT+CMGS=14\r"), Read("\r\n> ", 128), Write(kWorked), Write("\x1a"), Read(kOk, 128),
          Sleep(500)});
  state_->concat_ref = 9;
  EXPECT_EQ(SendMessage(ctx(), MakeRequest("12345", u"Hi").data()), 1);
  ExpectScriptDone();
  EXPECT_EQ(state_->concat_ref, 9);
}

TEST_F(SendTest, PromptWait) {
  struct Case {
    const char* name;
    Steps script;  // after the first "AT+CMGS=14\r"
  } cases[] = {
      {"five empty reads, then the prompt",
       {Silent(5, 128), Read("> ", 128), Write(kWorked), Write("\x1a"), Read(kOk, 128),
        Sleep(500)}},
      {"a read without the prompt is not an empty one",
       {Read("\r\n", 128), Silent(5, 128), Read("> ", 128), Write(kWorked), Write("\x1a"),
        Read(kOk, 128), Sleep(500)}},
      // A prompt that has not come, or a PDU text that did not go out whole,
      // may leave the modem waiting for text: ESC ends that, and its answer
      // is waited for (two empty reads when there is none).
      {"the sixth empty read, a second after the command, ends the attempt",
       NoPrompt() + EscUnanswered() + Quiet() + Accepted(kWorked)},
      // A modem busy with something else answers everything late: the
      // prompt and the ESC's "OK" come after the ESC's wait.
      {"a prompt and an OK that come after the ESC's wait",
       NoPrompt() + EscUnanswered() +
           Steps{Read("\r\n> ", 128), Silent(1, 128), Sleep(100), Read("\r\nOK\r\n", 128)} +
           Quiet() + Accepted(kWorked)},
      {"an ESC the port did not take is written again",
       NoPrompt() + Steps{Write("\x1b", 0), Write("\x1b"), Read("\r\nOK\r\n", 128)} +
           Accepted(kWorked)},
      // Read after the ESC, the late prompt and the ESC's "OK" cannot pass
      // for the next attempt's prompt and confirmation.
      {"a prompt that comes after the attempt ended",
       NoPrompt() + Steps{Write("\x1b"), Read("\r\n> ", 128), Read("\r\nOK\r\n", 128)} +
           Accepted(kWorked)},
      {"ERROR instead of the prompt", Steps{Read("\r\nERROR\r\n", 128)} + Accepted(kWorked)},
      {"an error report instead of the prompt",
       Steps{Read("\r\n+CMS ERROR: 302\r\n", 128)} + Accepted(kWorked)},
      // Its Ctrl-Z went out: the modem's refusal comes once the network was
      // asked, and is waited for before the next attempt.
      {"the PDU text is taken short", Steps{Read("> ", 128), Write(kWorked, 29), Write("\x1a"),
                                            Silent(20, 128), Read("\r\n+CMS ERROR: 304\r\n", 128)} +
                                          Accepted(kWorked)},
      {"Ctrl-Z is not taken", Steps{Read("> ", 128), Write(kWorked), Write("\x1a", 0)} +
                                  EscUnanswered() + Quiet() + Accepted(kWorked)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port_.Reset();
    Script(Steps{Write("AT+CMGS=14\r")} + c.script);
    EXPECT_EQ(SendMessage(ctx(), MakeRequest("12345", u"Hi").data()), 1);
    ExpectScriptDone();
  }
}

// Steps of the wait for a late network, each a pause and a read that brings nothing.
Steps NetworkWait(int steps) {
  Steps s;
  for (int i = 0; i < steps; ++i) s = s + Steps{Sleep(250), Silent(1, 128)};
  return s;
}

TEST_F(SendTest, FinalReplyWait) {
  struct Case {
    const char* name;
    Steps reply;  // after the PDU and Ctrl-Z; the part is never written again
    int32_t result;
  } cases[] = {
      {"+CMGS: and OK in separate reads",
       {Read("\r\n+CMGS: 7\r\n", 128), Silent(3, 128), Read("\r\nOK\r\n", 128)},
       1},
      {"OK after twenty empty reads", {Silent(20, 128), Read("\r\nOK\r\n", 128)}, 1},
      // A final result: nothing more is waited for.
      {"an error report ends the wait at once", {Read("\r\n+CMS ERROR: 500\r\n", 128)}, 0},
      // Nothing from the network: after the 31st empty read the part waits on,
      // 80 pauses of 250 ms and a read after each.
      {"no reply at all", Steps{Silent(31, 128)} + NetworkWait(80), 0},
      {"the network answers after the empty reads",
       Steps{Silent(31, 128)} + NetworkWait(12) + Steps{Sleep(250), Read(kOk, 128)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port_.Reset();
    Script(Prompted(kWorked) + c.reply + Steps{Sleep(500)});
    EXPECT_EQ(SendMessage(ctx(), MakeRequest("12345", u"Hi").data()), c.result);
    ExpectScriptDone();
  }
}

TEST_F(SendTest, NothingReadBeforeThePduWasWrittenConfirmsIt) {
  // A late "OK" came in the read with the prompt. Taken for the network's
  // answer, the part would count as sent at once, and the next part's
  // command would meet a modem still busy with this one.
  Script({Write("AT+CMGS=14\r"), Read("\r\n> \r\nOK\r\n", 128), Write(kWorked), Write("\x1a"),
          Silent(31, 128), Sleep(250), Read(kOk, 128), Sleep(500)});
  EXPECT_EQ(SendMessage(ctx(), MakeRequest("12345", u"Hi").data()), 1);
  ExpectScriptDone();
}

// 71 characters to 4477: parts of 67 and 4 characters.
const std::u16string k71 = Text(71);
std::string Of71(int seq) {
  return seq == 1 ? Pdu(H("0491 4477"), "8C", H("050003 00 02 01"), k71.substr(0, 67))
                  : Pdu(H("0491 4477"), "0E", H("050003 00 02 02"), k71.substr(67));
}

TEST_F(SendTest, NextPromptWaitCountsItsOwnEmptyReads) {
  // Part 1's confirmation is slow; part 2's prompt still gets six empty reads.
  Script(Prompted(Of71(1)) + Steps{Silent(20, 128), Read("\r\nOK\r\n", 128), Sleep(500)});
  Script(Steps{Write(Cmgs(Of71(2)))} + NoPrompt() + EscUnanswered());
  Script(Quiet() + Accepted(Of71(2)));
  EXPECT_EQ(SendMessage(ctx(), MakeRequest("4477", k71).data()), 1);
  ExpectScriptDone();
}

TEST_F(SendTest, ALateNetworkIsWaitedForBeforeTheNextPart) {
  // The network confirms part 1 some seconds after the PDU, well after the
  // 31 empty reads. Were the wait over, part 2's command would meet a modem
  // still busy with part 1 and its late reply, fail its attempts and be
  // given up; here it waits, and part 2 goes out once, after the reply.
  Script(Prompted(Of71(1)) + Steps{Silent(31, 128)} + NetworkWait(20) +
         Steps{Sleep(250), Read("\r\n+CMGS: 8\r\n", 128), Read("\r\nOK\r\n", 128), Sleep(500)});
  Script(Accepted(Of71(2)));
  EXPECT_EQ(SendMessage(ctx(), MakeRequest("4477", k71).data()), 1);
  ExpectScriptDone();
}

TEST_F(SendTest, UnsolicitedLinesNeitherAbortNorConfirmAPart) {
  // "+CMTI:", "RING" and "+CREG:" lines in place of the prompt's line and
  // between the prompt and the final reply, with the port cutting the
  // replies anywhere: only the modem's own result decides.
  struct Case {
    const char* name;
    Steps script;  // after the first "AT+CMGS=14\r"
    int32_t result;
  } cases[] = {
      {"a good part",
       {Read("\r\n+CMTI: \"SM\",3\r\n", 128), Read("\r\n", 128), Read("> ", 128), Write(kWorked),
        Write("\x1a"), Read("\r\nRING\r\n", 128), Read("\r\n+CMGS: 5\r\n", 128),
        Read("\r\n+CREG: 1\r\n\r\nO", 128), Read("K\r\n", 128), Sleep(500)},
       1},
      {"a refused part",
       {Read("\r\n> ", 128), Write(kWorked), Write("\x1a"), Read("\r\n+CREG: 1\r\n", 128),
        Read("\r\n+CMS ER", 128), Read("ROR: 500\r\n\r\nRING\r\n", 128), Sleep(500)},
       0},
      // An error cut in two is still an error: the attempt is repeated, with
      // no ESC, since no prompt came.
      {"a refused command",
       Steps{Read("\r\nRING\r\n\r\n+CMS ER", 128), Read("ROR: 302\r\n", 128)} + Accepted(kWorked),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port_.Reset();
    Script(Steps{Write("AT+CMGS=14\r")} + c.script);
    EXPECT_EQ(SendMessage(ctx(), MakeRequest("12345", u"Hi").data()), c.result);
    ExpectScriptDone();
  }
}

TEST_F(SendTest, ALineThatNeverStopsEndsEachWaitAtItsByteBound) {
  const std::string noise = std::string(126, '#') + "\r\n";  // no ">", "OK" or "ERROR"
  const Steps endless = {Read(noise, 128), Read(noise, 128), Read(noise, 128), Read(noise, 128)};
  // Instead of the prompt: given up after 512 bytes, ESC, a new attempt.
  // Instead of the final reply: the wait reads 16 KiB of it (the modem
  // takes no input meanwhile), and the part is done unconfirmed.
  Steps wait;
  for (int i = 0; i < 32; ++i) wait = wait + endless;
  Script(Steps{Write("AT+CMGS=14\r")} + endless + EscUnanswered() + Quiet() + Prompted(kWorked) +
         wait + Steps{Sleep(500)});
  EXPECT_EQ(SendMessage(ctx(), MakeRequest("12345", u"Hi").data()), 0);
  ExpectScriptDone();
}

TEST_F(SendTest, NoiseDoesNotEndTheWaitForTheNetwork) {
  // The modem takes no input until the network has answered: a wait ended
  // by the noise would send part 2's command into a held modem, and part 1's
  // late answer would meet it. Here part 1's answer is read after the noise.
  const std::string noise = std::string(126, '#') + "\r\n";
  const Steps endless = {Read(noise, 128), Read(noise, 128), Read(noise, 128), Read(noise, 128)};
  Script(Prompted(Of71(1)) + endless + endless +
         Steps{Read("\r\n+CMGS: 8\r\n\r\nOK\r\n", 128), Sleep(500)});
  Script(Accepted(Of71(2)));
  EXPECT_EQ(SendMessage(ctx(), MakeRequest("4477", k71).data()), 1);
  ExpectScriptDone();
}

TEST_F(SendTest, ALateAnswerToAnUnansweredDeletionIsNotTakenForThePrompts) {
  // The deletion's "ERROR" comes after its wait: taken for the answer to
  // AT+CMGS, the attempt would be repeated without an ESC, into a modem
  // waiting for PDU text. It is read before the first command.
  Script({Write("AT+CMGD=4\r\n"), Silent(1501, 15)});
  bool unsure = false;
  EXPECT_EQ(DeleteMessage(ctx(), 5, &unsure), 0);
  EXPECT_TRUE(unsure);
  Script(Steps{Read("\r\nERROR\r\n", 128)} + Quiet() + Accepted(kWorked));
  EXPECT_EQ(SendMessage(ctx(), MakeRequest("12345", u"Hi").data()), 1);
  ExpectScriptDone();
}

TEST_F(SendTest, AStopAskedForEndsTheWaitForTheNetwork) {
  // The close waits for the worker: a silent network must not hold it for
  // the whole of its wait, nor noise for its bytes.
  const std::string noise = std::string(126, '#') + "\r\n";
  Script(Prompted(kWorked) + Steps{Silent(31, 128), Sleep(250), Read(noise, 128), Sleep(500)});
  // The close is asked for during the first pause of the wait.
  StopAtSleep(&port_, state_, 250);
  EXPECT_EQ(SendMessage(ctx(), MakeRequest("12345", u"Hi").data()), 0);
  ExpectScriptDone();
}

TEST_F(SendTest, AStopAskedForEndsTheReadingForQuietAndTheAttempts) {
  // No prompt, and the ESC unanswered; the close is asked for during the
  // first pause of the reading for quiet: no more reads, no next attempt.
  // The close is asked for during the first pause of the prompt's wait:
  // each wait then ends at a quarter of a second, and the modem still gets
  // its ESC, then nothing more.
  Script(Steps{Write("AT+CMGS=14\r"), Silent(6, 128)} + scripts::Paced(3, 128) +
         Steps{Write("\x1b"), Silent(2, 128)} + scripts::Paced(3, 128) + Steps{Sleep(500)});
  StopAtSleep(&port_, state_, 100);
  EXPECT_EQ(SendMessage(ctx(), MakeRequest("12345", u"Hi").data()), 0);
  ExpectScriptDone();
}

TEST_F(SendTest, ResultIsTheOutcomeOfTheLastPart) {
  const Steps ok = {Read(kOk, 128)};
  const Steps lone_cmgs = {Read("\r\n+CMGS: 4\r\n", 128), Silent(31, 128)};
  const Steps error = {Read("\r\n+CMS ERROR: 500\r\n", 128)};
  struct Case {
    const char* name;
    Steps part1, part2;  // final replies
    int32_t result;
  } cases[] = {
      // Part 1's longer reply still stands behind part 2's; its "OK" is not part 2's.
      {"a lone +CMGS: keeps the outcome before it", ok, lone_cmgs, 1},
      {"an error report on the last part", ok, error, 0},
      {"an error report on an earlier part", error, ok, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port_.Reset();
    state_->concat_ref = 0;
    Script(Prompted(Of71(1)) + c.part1 + Steps{Sleep(500)});
    Script(Prompted(Of71(2)) + c.part2 + Steps{Sleep(500)});
    EXPECT_EQ(SendMessage(ctx(), MakeRequest("4477", k71).data()), c.result);
    ExpectScriptDone();
  }
}

TEST_F(SendTest, FailuresAreCountedOverTheWholeCall) {
  // Two recipients, two parts each; "ERROR" to every command. Five failures
  // are each retried, the sixth and every later one gives its part up.
  const std::u16string text = k71;
  Steps s;
  for (int i = 0; i < 6; ++i) s = s + Refused(Of71(1));
  s = s + Steps{Sleep(500)} + Refused(Of71(2)) + Steps{Sleep(500)};
  const std::string to_1 = Pdu(H("0191 F1"), "8C", H("0500030002 01"), text.substr(0, 67));
  const std::string to_2 = Pdu(H("0191 F1"), "0E", H("0500030002 02"), text.substr(67));
  s = s + Refused(to_1) + Steps{Sleep(500)} + Refused(to_2) + Steps{Sleep(500)};
  Script(s);
  EXPECT_EQ(SendMessage(ctx(), MakeRequest("4477*1", text).data()), 0);
  ExpectScriptDone();
}

TEST_F(SendTest, FailureCountCarriesAcrossParts) {
  // 135 characters: three parts. Three failures on part 1 and two on part 2
  // are retried; the first failure on part 3 is the sixth and gives it up.
  const std::u16string text = Text(135);
  const std::string p1 = Pdu(H("0491 4477"), "8C", "050003000301", text.substr(0, 67));
  const std::string p2 = Pdu(H("0491 4477"), "8C", "050003000302", text.substr(67, 67));
  const std::string p3 = Pdu(H("0491 4477"), "08", "050003000303", text.substr(134));
  Script(Refused(p1) + Refused(p1) + Refused(p1) + Accepted(p1));
  Script(Refused(p2) + Refused(p2) + Accepted(p2));
  Script(Refused(p3) + Steps{Sleep(500)});
  EXPECT_EQ(SendMessage(ctx(), MakeRequest("4477", text).data()), 0);
  ExpectScriptDone();
}

TEST_F(SendTest, TwoRecipientsShareTheReferenceOfAConcatenatedText) {
  const std::u16string text = Text(100);
  // The second number is written with its national prefix: it goes out as dialled.
  const std::string to_a = H("0A91 9451113254"), to_b = H("0A81 0094032143");
  Script(Accepted(Pdu(to_a, "8C", "050003290201", text.substr(0, 67))));
  Script(Accepted(Pdu(to_a, "48", "050003290202", text.substr(67))));
  Script(Accepted(Pdu(to_b, "8C", "050003290201", text.substr(0, 67))));
  Script(Accepted(Pdu(to_b, "48", "050003290202", text.substr(67))));
  state_->concat_ref = 0x29;
  EXPECT_EQ(SendMessage(ctx(), MakeRequest("+4915112345*0049301234", text).data()), 1);
  ExpectScriptDone();
  EXPECT_EQ(state_->concat_ref, 0x2A);
}

TEST_F(SendTest, NothingIsWrittenForARequestWithoutValidRecipientOrForm) {
  // SendMessage may be handed what QueueSendRequest would refuse.
  const std::vector<std::vector<uint8_t>> requests = {
      MakeRequest("12a*\r*+*123456789012345678901", u"Hi"),
      {'1', '2', 0, 0},
      MakeRequest("12345", Text(257)),
  };
  for (const auto& r : requests) EXPECT_EQ(SendMessage(ctx(), r.data()), 0);
  EXPECT_EQ(SendMessage(ctx(), nullptr), 0);
  EXPECT_EQ(SendMessage(nullptr, MakeRequest("1", u"Hi").data()), 0);
  EXPECT_EQ(state_->concat_ref, 0);
  ExpectScriptDone();
}

// --- Through a modem that accepts every part --------------------------------

struct Sent {
  int first_octet = -1;
  std::string address, udl, header, user_data;
};

// TS 23.040 9.2.2.2 with no SMSC address and no TP-VP, as this driver writes it.
Sent Fields(const std::string& pdu) {
  Sent f;
  f.first_octet = std::stoi(pdu.substr(2, 2), nullptr, 16);
  const size_t digits = std::stoul(pdu.substr(6, 2), nullptr, 16);
  const size_t address_end = 6 + 4 + digits + (digits & 1);
  f.address = pdu.substr(6, address_end - 6);
  f.udl = pdu.substr(address_end + 4, 2);
  size_t at = address_end + 6;
  if (f.first_octet & kFirstOctetUdhi) {
    f.header = pdu.substr(at, 12);
    at += 12;
  }
  f.user_data = pdu.substr(at);
  return f;
}

// --- Through a modem of real timing ------------------------------------------

TEST(SendTimed, EveryPartGoesOutOnceWhenTheNetworkIsSlow) {
  // The network takes 8 s to confirm each part; the modem takes no input
  // meanwhile. A part given up because the next command met the busy modem
  // would be missing, one written twice would show twice.
  host::TimingProfile p = host::RealProfile(115200, 1);
  p.network_lo_ms = p.network_hi_ms = 8000;
  TimedRig rig(p);
  EchoOff(&rig.modem);
  const std::u16string text = Text(150);  // three parts
  EXPECT_EQ(SendMessage(rig.ctx(), MakeRequest("4477", text).data()), 1);
  std::vector<int> seqs;
  for (const host::SentPdu& sent : rig.modem.Sent()) {
    EXPECT_TRUE(sent.accepted);
    seqs.push_back(std::stoi(Fields(sent.pdu).header.substr(10, 2), nullptr, 16));
  }
  EXPECT_EQ(seqs, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(rig.port.stats().network_delays, 3u);
}

TEST(SendParts, SplitIntoPartsOf70OrOf67Characters) {
  struct Case {
    size_t chars;
    std::vector<std::string> udl_and_header;  // per part
  } cases[] = {
      {0, {"00"}},
      {70, {"8C"}},
      {71, {H("8C 050003000201"), H("0E 050003000202")}},
      {134, {H("8C 050003000201"), H("8C 050003000202")}},
      {135, {H("8C 050003000301"), H("8C 050003000302"), H("08 050003000303")}},
      {256,
       {H("8C 050003000401"), H("8C 050003000402"), H("8C 050003000403"), H("74 050003000404")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.chars) + " characters");
    sendtest::SendRig rig;
    const std::u16string text = Text(c.chars);
    EXPECT_EQ(SendMessage(rig.ctx(), MakeRequest("4477", text).data()), 1);
    std::vector<std::string> got;
    std::string user_data, pauses;
    for (const sendtest::SentPart& part : rig.modem.parts) {
      const Sent f = Fields(part.pdu);
      EXPECT_EQ(part.announced, int(part.pdu.size() / 2 - 1));
      EXPECT_EQ(f.first_octet, f.header.empty() ? 0x01 : 0x41);
      EXPECT_EQ(f.address, "04914477");
      got.push_back(f.udl + f.header);
      user_data += f.user_data;
      pauses += "CPZs";
    }
    EXPECT_EQ(got, c.udl_and_header);
    EXPECT_EQ(user_data, Hex(text));
    EXPECT_EQ(rig.modem.log, pauses);  // a pause after every part, nothing else
    EXPECT_EQ(rig.state->concat_ref, c.chars > 70 ? 1 : 0);
    EXPECT_EQ(rig.wrong_channel_writes(), 0);
  }
}

TEST(SendParts, ACharacterOutsideTheBmpIsNeverCutBetweenParts) {
  // 40 emoji: 80 units, which parts of 67 would cut inside the 34th.
  std::u16string text;
  for (int i = 0; i < 40; ++i) text += u"\U0001F600";
  sendtest::SendRig rig;
  EXPECT_EQ(SendMessage(rig.ctx(), MakeRequest("4477", text).data()), 1);
  std::vector<std::string> got;
  std::string user_data;
  for (const sendtest::SentPart& part : rig.modem.parts) {
    const Sent f = Fields(part.pdu);
    EXPECT_EQ(part.announced, int(part.pdu.size() / 2 - 1));
    got.push_back(f.udl + f.header);
    user_data += f.user_data;
  }
  EXPECT_EQ(got, (std::vector<std::string>{H("8A 050003000201"), H("22 050003000202")}));
  EXPECT_EQ(user_data, Hex(text));
}

TEST(SendParts, InvalidRecipientsAreSkippedWithoutModemTraffic) {
  // A carriage return or Ctrl-Z in a number would end the PDU text early or
  // reach the modem as a command; letters, a lone "+", 21 digits, an inner
  // "+" and an empty number cannot be addressed.
  sendtest::SendRig rig;
  const std::string recipients =
      "12a*1\r2*+*555*\x1a*" + std::string(21, '9') + "*1+2**" + std::string(50, '7') + "*+44771";
  EXPECT_EQ(SendMessage(rig.ctx(), MakeRequest(recipients, u"Hi").data()), 1);
  ASSERT_EQ(rig.modem.parts.size(), 2u);
  EXPECT_EQ(Fields(rig.modem.parts[0].pdu).address, "039155F5");
  EXPECT_EQ(Fields(rig.modem.parts[1].pdu).address, "05914477F1");
  EXPECT_EQ(rig.modem.log, "CPZsCPZs");
}

TEST(SendParts, ConcatenationReferenceWrapsAndSinglePartsLeaveIt) {
  sendtest::SendRig rig;
  rig.state->concat_ref = 255;
  for (size_t chars : {71, 70, 71}) SendMessage(rig.ctx(), MakeRequest("4477", Text(chars)).data());
  std::vector<std::string> headers;
  for (const sendtest::SentPart& part : rig.modem.parts) headers.push_back(Fields(part.pdu).header);
  const std::vector<std::string> want = {"050003FF0201", "050003FF0202", "", "050003000201",
                                         "050003000202"};
  EXPECT_EQ(headers, want);
  EXPECT_EQ(rig.state->concat_ref, 1);
}

}  // namespace
}  // namespace smstag

namespace smstag {
namespace {

TEST(SendParts, AStopAskedForLeavesTheRestOfTheRequestUnsent) {
  // The close is asked for in the pause after the first part: the parts and
  // recipients after it are not sent, as a request still queued is not, and
  // the call ends without a pause for any of them.
  struct Case {
    const char* what;
    std::string recipients;
    size_t chars;
  } cases[] = {{"between parts", "4477", 135}, {"between recipients", "4477*1*12345", 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sendtest::SendRig rig;
    static DriverState* stopping;
    static int pauses;
    stopping = rig.state;
    pauses = 0;
    platform::SetSleepHook([](uint32_t) {
      stopping->stop_requested = true;
      ++pauses;
    });
    SendMessage(rig.ctx(), MakeRequest(c.recipients, Text(c.chars)).data());
    EXPECT_EQ(rig.modem.log, "CPZ");
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(rig.modem.parts.size(), 1u);
  }
}

}  // namespace
}  // namespace smstag
