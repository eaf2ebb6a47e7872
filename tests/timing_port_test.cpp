// The port of real timing around the virtual modem: what each knob does to
// the bytes a host's reads get.
#include "timing_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/clock.h"
#include "platform/platform.h"
#include "timed_rig.h"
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
  return p;
}

constexpr TimingPort::Time kVirtual = TimingPort::Time::kVirtual;

using smstag::EchoOff;

TEST(TimingPort, TheVirtualClockMovesOnlyWhenAReadWaitsOrTheDriverSleeps) {
  VirtualModem modem;
  EchoOff(&modem);
  TimingProfile p;
  p.read_wait_ms = 50;
  p.command_lo_ms = p.command_hi_ms = 40;
  p.scale = 1000;  // real time only: the virtual clock counts model time
  TimingPort port(&modem, p, 1, kVirtual);
  EXPECT_EQ(port.NowMs(), 0u);
  port.Write("AT\r", 3);
  EXPECT_EQ(port.NowMs(), 0u);
  EXPECT_EQ(Joined(ReadAll(port, 1)), "\r\nOK\r\n");
  EXPECT_EQ(port.NowMs(), 40u);  // to the reply, sooner than the read wait
  EXPECT_EQ(Joined(ReadAll(port, 1)), "");
  EXPECT_EQ(port.NowMs(), 90u);  // nothing on its way: the whole read wait
  port.Sleep(250);
  EXPECT_EQ(port.NowMs(), 340u);

  // What has arrived is given at once; at 9600 baud a byte takes 1.04 ms,
  // and a read returns with what has arrived when its first byte does.
  p.command_lo_ms = p.command_hi_ms = 0;
  p.baud = 9600;
  port.set_profile(p);
  port.Write("AT\r", 3);
  port.Sleep(10);
  EXPECT_EQ(Joined(ReadAll(port, 1)), "\r\nOK\r\n");
  EXPECT_EQ(port.NowMs(), 350u);
  port.Write("AT\r", 3);
  const std::vector<std::string> reads = ReadAll(port, 6);
  EXPECT_EQ(reads, (std::vector<std::string>{"\r", "\n", "O", "K", "\r", "\n"}));
  EXPECT_EQ(port.NowMs(), 356u);  // 6 x 1.04 ms
}

TEST(TimingPort, TheTimedRigGivesTheDriverThePortsClockForItsSleepsAndItsTime) {
  TimingProfile p;
  p.read_wait_ms = 50;
  smstag::TimedRig rig(p);
  smstag::platform::SleepMs(250);
  EXPECT_EQ(rig.port.NowMs(), 250u);
  EXPECT_EQ(smstag::platform::MonotonicMs(), 250u);
  char buf[8];
  EXPECT_EQ(rig.port.Read(buf, sizeof buf), 0);
  EXPECT_EQ(smstag::platform::MonotonicMs(), 300u);
}

TEST(TimingPort, InRealTimeNothingComesSoonerThanTheModelSays) {
  // Bounds that only say "no sooner than": a loaded machine makes every
  // wait longer, never shorter.
  using Real = std::chrono::steady_clock;
  VirtualModem modem;
  EchoOff(&modem);
  TimingProfile p;
  p.read_wait_ms = 200;
  p.command_lo_ms = p.command_hi_ms = 600;
  p.scale = 20;  // a read waits 10 ms, the reply comes 30 ms after its command
  TimingPort port(&modem, p);
  Real::time_point t0 = Real::now();
  EXPECT_EQ(Joined(ReadAll(port, 1)), "");
  EXPECT_GE(Real::now() - t0, std::chrono::milliseconds(10));

  t0 = Real::now();
  port.Write("AT\r", 3);
  std::string got;
  for (int i = 0; i < 1000 && got.empty(); ++i) got = Joined(ReadAll(port, 1));
  EXPECT_GE(Real::now() - t0, std::chrono::milliseconds(30));
  EXPECT_EQ(got, "\r\nOK\r\n");

  const uint64_t before = port.NowMs();
  t0 = Real::now();
  port.Sleep(400);  // 20 ms
  EXPECT_GE(Real::now() - t0, std::chrono::milliseconds(20));
  EXPECT_GE(port.NowMs(), before + 400);
}

TEST(TimingPort, TheEchoComesInAReadOfItsOwn) {
  VirtualModem modem;  // echo on, as after power-up
  TimingProfile p = Fast();
  p.echo_own_read = true;
  p.command_lo_ms = p.command_hi_ms = 40;
  TimingPort port(&modem, p, 1, kVirtual);
  port.Write("AT\r\n", 4);
  const std::vector<std::string> reads = ReadAll(port, 2);
  EXPECT_EQ(reads[0], "AT\r");
  EXPECT_EQ(reads[1], "\r\nOK\r\n");
}

TEST(TimingPort, ReadsAreCutAndTheFirstOnesAfterACommandAreEmpty) {
  VirtualModem modem;
  EchoOff(&modem);
  TimingProfile p = Fast();
  p.cut_lo = 1;
  p.cut_hi = 3;
  TimingPort port(&modem, p, 1, kVirtual);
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
  EchoOff(&modem);
  TimingProfile p = Fast();
  p.silent_to = {"AT+CMGD"};
  TimingPort port(&modem, p, 1, kVirtual);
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
  EchoOff(&modem);
  TimingProfile p = Fast();
  p.network_lo_ms = p.network_hi_ms = 4000;
  TimingPort port(&modem, p, 1, kVirtual);
  port.Write("AT+CMGS=14\r", 11);
  EXPECT_EQ(Joined(ReadAll(port, 1)), "\r\n> ");
  const std::string pdu = "00010005912143F500080400480069";
  port.Write(pdu.data(), int32_t(pdu.size()));
  port.Write("\x1a", 1);
  port.Write("AT\r", 3);
  EXPECT_EQ(Joined(ReadAll(port, 19)), "");  // 3.8 s: the network has not answered
  EXPECT_EQ(Joined(ReadAll(port, 1)), "\r\n+CMGS: 0\r\n\r\nOK\r\n\r\nOK\r\n");
  EXPECT_EQ(port.NowMs(), 4000u);
  EXPECT_EQ(port.stats().held_writes, 1u);
  EXPECT_EQ(port.stats().network_delays, 1u);
}

TEST(TimingPort, WritesHeldWhileTheNetworkAnswersReachTheModemOneByOne) {
  // An ESC and a new "AT+CMGS=" written while the modem is held: each is
  // its own write to the modem, so that the command opens an exchange of
  // its own in the modem's record (the soak counts a part's faults by it).
  VirtualModem modem;
  EchoOff(&modem);
  TimingProfile p = Fast();
  p.network_lo_ms = p.network_hi_ms = 4000;
  TimingPort port(&modem, p, 1, kVirtual);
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
