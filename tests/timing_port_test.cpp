// The port of real timing around the virtual modem: what each knob does to
// the bytes a host's reads get.
#include "timing_port.h"

#include <gtest/gtest.h>

#include <string>

#include "virtual_modem.h"

namespace host {
namespace {

// Everything the port gives within `reads` reads, read by read.
std::vector<std::string> ReadAll(TimingPort& port, int reads) {
  std::vector<std::string> got;
  for (int i = 0; i < reads; ++i) {
    char buf[512];
    const int32_t n = port.Read(buf, sizeof buf);
    got.emplace_back(buf, size_t(n > 0 ? n : 0));
  }
  return got;
}

std::string Joined(const std::vector<std::string>& reads) {
  std::string s;
  for (const std::string& r : reads) s += r;
  return s;
}

TimingProfile Fast() {
  TimingProfile p;
  p.read_wait_ms = 200;
  p.scale = 20;  // 10 ms of waiting per read at most
  return p;
}

TEST(TimingPort, TheEchoComesInAReadOfItsOwn) {
  VirtualModem modem;  // echo on, as after power-up
  TimingProfile p = Fast();
  p.echo_own_read = true;
  p.command_lo_ms = p.command_hi_ms = 40;
  TimingPort port(&modem, p);
  port.Write("AT\r\n", 4);
  const std::vector<std::string> reads = ReadAll(port, 2);
  EXPECT_EQ(reads[0], "AT\r");
  EXPECT_EQ(reads[1], "\r\nOK\r\n");
}

TEST(TimingPort, ReadsAreCutAndTheFirstOnesAfterACommandAreEmpty) {
  VirtualModem modem;
  modem.Write("ATE0\r", 5);
  modem.DiscardPending();
  TimingProfile p = Fast();
  p.cut_lo = 1;
  p.cut_hi = 3;
  TimingPort port(&modem, p);
  port.Write("AT+CSQ\r", 7);
  const std::vector<std::string> reads = ReadAll(port, 30);
  for (const std::string& r : reads) EXPECT_LE(r.size(), 3u);
  EXPECT_EQ(Joined(reads), "\r\n+CSQ: 23,99\r\n\r\nOK\r\n");

  p.cut_hi = 0;
  p.empty_after_command = 2;  // drawn from 0 to 2 per command
  port.set_profile(p);
  for (int i = 0; i < 5; ++i) {
    port.Write("AT\r", 3);
    const std::vector<std::string> after = ReadAll(port, 3);
    EXPECT_EQ(Joined(after), "\r\nOK\r\n");
  }
}

TEST(TimingPort, ASilencedCommandAndNoiseWithoutEnd) {
  VirtualModem modem;
  modem.Write("ATE0\r", 5);
  modem.DiscardPending();
  TimingProfile p = Fast();
  p.silent_to = {"AT+CMGD"};
  TimingPort port(&modem, p);
  port.Write("AT+CMGD=0,4\r", 12);
  EXPECT_EQ(Joined(ReadAll(port, 2)), "");
  p.endless_noise = true;
  port.set_profile(p);
  std::string noise;
  for (int i = 0; i < 40; ++i) noise += Joined(ReadAll(port, 1));
  EXPECT_GT(noise.size(), 4096u);
  EXPECT_EQ(noise.find("OK"), std::string::npos);
}

TEST(TimingPort, TheModemTakesNoInputWhileTheNetworkAnswers) {
  // A PDU's Ctrl-Z: "+CMGS:" after the network delay, and a command written
  // meanwhile is answered only after it.
  VirtualModem modem;
  modem.Write("ATE0\r", 5);
  modem.DiscardPending();
  TimingProfile p = Fast();
  p.network_lo_ms = p.network_hi_ms = 4000;  // 200 ms at this scale
  TimingPort port(&modem, p);
  port.Write("AT+CMGS=14\r", 11);
  EXPECT_EQ(Joined(ReadAll(port, 1)), "\r\n> ");
  const std::string pdu = "00010005912143F500080400480069";
  port.Write(pdu.data(), int32_t(pdu.size()));
  port.Write("\x1a", 1);
  port.Write("AT\r", 3);
  EXPECT_EQ(Joined(ReadAll(port, 1)), "");  // 10 ms: the network has not answered
  EXPECT_EQ(Joined(ReadAll(port, 40)), "\r\n+CMGS: 0\r\n\r\nOK\r\n\r\nOK\r\n");
  EXPECT_EQ(port.stats().held_writes, 1u);
  EXPECT_EQ(port.stats().network_delays, 1u);
}

TEST(TimingPort, WritesHeldWhileTheNetworkAnswersReachTheModemOneByOne) {
  // An ESC and a new "AT+CMGS=" written while the modem is held: each is
  // its own write to the modem, so that the command opens an exchange of
  // its own in the modem's record (the soak counts a part's faults by it).
  VirtualModem modem;
  modem.Write("ATE0\r", 5);
  modem.DiscardPending();
  TimingProfile p = Fast();
  p.network_lo_ms = p.network_hi_ms = 4000;
  TimingPort port(&modem, p);
  port.Write("AT+CMGS=14\r", 11);
  ReadAll(port, 1);
  const std::string pdu = "00010005912143F500080400480069";
  port.Write(pdu.data(), int32_t(pdu.size()));
  port.Write("\x1a", 1);
  port.Write("\x1b", 1);
  port.Write("AT+CMGS=14\r", 11);
  ReadAll(port, 40);
  ASSERT_EQ(modem.Sent().size(), 1u);
  EXPECT_EQ(modem.Sent()[0].exchange, 1);
  const std::vector<std::string> log = modem.CommandLog();
  EXPECT_EQ(log.back(), "AT+CMGS=14");
  port.Write(pdu.data(), int32_t(pdu.size()));
  port.Write("\x1a", 1);
  ReadAll(port, 40);
  ASSERT_EQ(modem.Sent().size(), 2u);
  EXPECT_EQ(modem.Sent()[1].exchange, 2);
  EXPECT_EQ(port.stats().held_writes, 2u);
}

}  // namespace
}  // namespace host
