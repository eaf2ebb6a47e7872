// The whole driver through the host boundary against the virtual modem: the
// host's thread calls the entry points while the worker runs. Sleeps are cut
// to a tenth through the sleep seam; everything else is real.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "deliver_compose.h"
#include "host_records.h"
#include "modem_port.h"
#include "platform/platform.h"
#include "state/driver_state.h"  // white-box: only the stop flag a held worker waits for
#include "virtual_modem.h"

extern "C" uint32_t HOST_STDCALL PLC_Init(void* ctx, uint32_t spare);

namespace {

using namespace std::chrono_literals;

std::string Utf16Le(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out.push_back(char(c & 0xFF));
    out.push_back(char(c >> 8));
  }
  return out;
}

class EndToEndTest : public ::testing::Test {
 protected:
  EndToEndTest() : port_(&modem_, 2ms) {
    host::BindPort(&host_port_, &port_, &ctx_);
    host::InitContext(&ctx_, &host_port_);
    current_ = this;
    smstag::platform::SetSleepHook(&EndToEndTest::OnSleep);
  }
  ~EndToEndTest() override {
    if (ctx_.opened()) calls().Close();
    smstag::platform::SetSleepHook(nullptr);
    current_ = nullptr;
  }

  // A tenth of each sleep; with hold_after_part_, the first sleep after the
  // modem took a PDU lasts until the close asks the worker to stop.
  static void OnSleep(uint32_t ms) {
    EndToEndTest* t = current_;
    if (t->hold_after_part_ && !t->modem_.Sent().empty()) {
      const auto* s = reinterpret_cast<smstag::DriverState*>(uintptr_t(t->ctx_.driver_state()));
      while (!s->stop_requested) std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10));
    t->sleeps_++;
  }

  // Waits for something the worker does in its own time. The bound counts
  // the driver's sleeps, never the clock, so a loaded machine only makes the
  // wait longer: 200 sleeps are a dozen poll cycles or more.
  template <class Pred>
  bool Eventually(Pred pred, int sleeps = 200) {
    const int until = sleeps_ + sleeps;
    while (!pred()) {
      if (sleeps_ >= until) return pred();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Once the worker has polled again after the last "AT+CMGS": a request it
  // took before is done with.
  bool PolledAfterSending() const {
    const std::vector<std::string> log = modem_.CommandLog();
    size_t last_send = 0, last_list = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].rfind("AT+CMGS=", 0) == 0) last_send = i + 1;
      if (log[i].rfind("AT+CMGL", 0) == 0) last_list = i + 1;
    }
    return last_send > 0 && last_list > last_send;
  }

  host::DriverCalls calls() { return host::DriverCalls(&ctx_); }
  void Open() {
    ASSERT_EQ(PLC_Init(&ctx_, 0), 1u);
    ASSERT_TRUE(Eventually([&] { return Signal() >= 0; })) << "requests never served";
  }
  uint64_t Tag(const char* name, int32_t number = 0) {
    host::TagRecord t(name, number);
    return calls().ParseTag(t.bytes);
  }
  int Signal() {
    uint16_t word = 0xFFFF;
    return calls().Access(Tag("Signal"), &word) ? int(word) : -1;
  }
  std::vector<uint16_t> ReadIds() {
    std::vector<uint16_t> words(64, 0xFFFF);
    if (!calls().Access(Tag("READID"), words.data())) return {};
    words.erase(std::find(words.begin(), words.end(), 0xFFFF), words.end());
    return words;
  }
  bool Recv(uint16_t key, std::string* text) {
    std::vector<uint8_t> buf(1024, 0);
    if (!calls().Access(Tag("RECV", key), buf.data())) return false;
    text->assign(reinterpret_cast<char*>(buf.data()), buf.size());
    return true;
  }
  // "recipients#" (a filler byte when the text would start odd), the UCS-2 text, 16-bit zero.
  uint32_t Send(const std::string& recipients, const std::u16string& text) {
    std::string req = recipients + "#";
    if (req.size() % 2) req.push_back('\0');
    req += Utf16Le(text);
    req.append(2, '\0');
    return calls().Access(Tag("SEND"), req.data());
  }

  host::VirtualModem modem_;
  host::ModemPort port_;
  host::HostPort host_port_;
  host::HostContext ctx_;
  std::atomic<bool> hold_after_part_{false};
  std::atomic<int> sleeps_{0};
  static inline EndToEndTest* current_ = nullptr;
};

// The expected received-message text: prefix, pad byte, UCS-2 text.
std::string Received(const std::string& sender, const std::string& stamp,
                     const std::u16string& text) {
  std::string s = sender + "#" + stamp + "#";
  if (s.size() % 2) s.push_back('\0');
  return s + Utf16Le(text);
}

TEST_F(EndToEndTest, StoredMessagesReachTheHostInEachCodingAndLeaveTheModem) {
  host::DeliverFields gsm;
  gsm.sender = "+8613912345678";
  gsm.scts = {2024, 3, 9, 14, 5, 59, 32};
  gsm.text = "@ costs 5\xE2\x82\xAC {ok}";  // "@" and "€" (escape table)
  host::DeliverFields ucs2 = gsm;
  ucs2.coding = host::Coding::kUcs2;
  ucs2.text = "\xE4\xBD\xA0\xE5\xA5\xBD";  // 你好
  host::DeliverFields flash = gsm;
  flash.flash = true;
  flash.text = "Alarm";
  const int i_gsm = modem_.LoadMessage(gsm);
  const int i_ucs2 = modem_.LoadMessage(ucs2);
  const int i_flash = modem_.LoadMessage(flash);
  ASSERT_GE(i_flash, 0);

  Open();
  ASSERT_TRUE(Eventually([&] { return ReadIds().size() == 3; }));
  EXPECT_TRUE(Eventually([&] { return modem_.Stored().empty(); })) << "not deleted from storage";

  const std::string stamp = "2024-03-09 14:05:59";
  struct Want {
    int index;
    std::u16string text;
  } wants[] = {{i_gsm, u"@ costs 5€ {ok}"}, {i_ucs2, u"你好"}, {i_flash, u"Alarm"}};
  for (const Want& w : wants) {
    std::string got;
    ASSERT_TRUE(Recv(uint16_t(w.index + 1), &got)) << w.index;
    const std::string want = Received("8613912345678", stamp, w.text);
    EXPECT_EQ(got.substr(0, want.size()), want) << w.index;
    EXPECT_FALSE(Recv(uint16_t(w.index + 1), &got)) << "fetched twice";
  }
  EXPECT_TRUE(ReadIds().empty());
}

TEST_F(EndToEndTest, ConcatenatedPartsOverSeveralPollsAndOutOfOrderAreJoined) {
  host::DeliverFields f;
  f.sender = "+8613912345678";
  f.scts = {2024, 5, 1, 8, 0, 0, 0};
  f.coding = host::Coding::kUcs2;
  std::u16string text;
  for (int i = 0; i < 150; ++i) text.push_back(char16_t(u'A' + i % 26));
  std::string utf8;
  for (char16_t c : text) utf8.push_back(char(c));
  f.text = utf8;
  ASSERT_EQ(modem_.LoadConcatenated(f, 0x2A, false, {3, 1}).size(), 2u);
  Open();
  ASSERT_TRUE(Eventually([&] { return modem_.Stored().empty(); }));
  EXPECT_TRUE(ReadIds().empty()) << "joined before every part was there";
  ASSERT_EQ(modem_.LoadConcatenated(f, 0x2A, false, {2}).size(), 1u);
  ASSERT_TRUE(Eventually([&] { return ReadIds().size() == 1; }));
  EXPECT_EQ(ReadIds()[0], 500 + 0x2A);
  std::string got;
  ASSERT_TRUE(Recv(500 + 0x2A, &got));
  const std::string want = Received("8613912345678", "2024-05-01 08:00:00", text);
  EXPECT_EQ(got.substr(0, want.size()), want);
}

TEST_F(EndToEndTest, SendToSeveralRecipientsLeavesExactlyTheirPartsWithTheModem) {
  Open();
  std::u16string text;
  for (int i = 0; i < 100; ++i) text.push_back(char16_t(0x4E00 + i));
  ASSERT_EQ(Send("+8613800000001*13800000002", text), 1u);
  ASSERT_TRUE(Eventually([&] { return PolledAfterSending(); }));
  const auto sent = modem_.Sent();
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& s : sent) {
    EXPECT_TRUE(s.length_matched) << s.pdu;
    EXPECT_TRUE(s.accepted) << s.pdu;
  }
#if !defined(_WIN32)
  // An independent decoder reads every PDU back: recipient, text and parts.
  // Only a missing interpreter (the shell's 127) or module (77) skips; a PDU
  // the decoder refuses fails.
  std::string cmd =
      "/usr/bin/python3 -c 'import sys\n"
      "try:\n"
      "  import gammu\n"
      "except ImportError:\n"
      "  sys.exit(77)\n"
      "for h in sys.argv[1:]:\n"
      "  try:\n"
      "    d = gammu.DecodePDU(bytes.fromhex(h), SMSC=True)\n"
      "  except (ValueError, gammu.GSMError) as e:\n"
      "    print(\"cannot decode\", h, e)\n"
      "    sys.exit(1)\n"
      "  u = d[\"UDH\"]\n"
      "  print(d[\"Number\"], u[\"ID8bit\"], u[\"PartNumber\"], u[\"AllParts\"], "
      "d[\"Text\"].encode(\"utf-16-be\").hex())'";
  for (const auto& s : sent) cmd += " " + s.pdu;
  cmd += " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> lines;
  char line[2048];
  while (std::fgets(line, sizeof line, p)) lines.emplace_back(line);
  const int status = pclose(p);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 127) GTEST_SKIP() << "no /usr/bin/python3 to run the decoder";
  if (code == 77) GTEST_SKIP() << "python3 cannot import gammu (package python3-gammu)";
  std::string said;
  for (const std::string& l : lines) said += l;
  ASSERT_EQ(code, 0) << "the decoder failed on the PDUs sent:\n" << said;
  ASSERT_EQ(lines.size(), 4u);
  std::string joined[2];
  int ref = -1;
  for (size_t i = 0; i < 4; ++i) {
    char number[64], hex[1024];
    int id, seq, total;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "%63s %d %d %d %1023s", number, &id, &seq, &total, hex),
              5)
        << lines[i];
    EXPECT_STREQ(number, i < 2 ? "+8613800000001" : "+13800000002");
    EXPECT_EQ(seq, int(i % 2) + 1);
    EXPECT_EQ(total, 2);
    if (ref < 0) ref = id;
    EXPECT_EQ(id, ref) << "one reference for every recipient of a request";
    joined[i / 2] += hex;
  }
  std::string want;
  for (char16_t c : text) {
    char h[5];
    std::snprintf(h, sizeof h, "%04x", unsigned(c));
    want += h;
  }
  EXPECT_EQ(joined[0], want);
  EXPECT_EQ(joined[1], want);
#endif
}

TEST_F(EndToEndTest, ModemSwitchedOffIsRefusedUntilItAnswersAgain) {
  Open();
  modem_.PowerOff();
  EXPECT_TRUE(Eventually([&] { return Signal() < 0; }));
  EXPECT_EQ(Send("123", u"x"), 0u);
  modem_.PowerOn();
  EXPECT_TRUE(Eventually([&] { return Signal() >= 0; }));
  EXPECT_EQ(Send("123", u"x"), 1u);
}

TEST_F(EndToEndTest, BaudRateIsServedBetweenCycles) {
  Open();
  char baud[] = "9600";
  // Refused while the worker is on the modem, served while it sleeps.
  EXPECT_TRUE(Eventually([&] { return calls().Access(Tag("SETIPR"), baud) == 1; }));
  EXPECT_TRUE(Eventually([&] { return modem_.baud_rate() == 9600; }));
}

TEST_F(EndToEndTest, CloseReturnsWithRequestsQueuedOrDuringASend) {
  Open();
  std::u16string text(200, u'x');  // three parts
  hold_after_part_ = true;         // the close comes in the pause after the first part
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Send("+861390000000" + std::to_string(i), text), 1u);
  ASSERT_TRUE(Eventually([&] { return !modem_.Sent().empty(); }));
  EXPECT_EQ(calls().Close(), 1u);  // the part under way is finished, the rest dropped
  EXPECT_EQ(ctx_.driver_state(), 0u);
  ASSERT_EQ(modem_.Sent().size(), 1u);
  EXPECT_TRUE(modem_.Sent()[0].accepted);
}

}  // namespace
