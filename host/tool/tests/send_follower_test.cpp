// The tool's account of a send transaction, taken from the bytes on the line,
// against the virtual modem's own record of what it was asked and what it
// answered, while the loaded driver meets the faults a modem has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogue.h"
#include "modem_port.h"
#include "session.h"
#include "text_codec.h"
#include "virtual_modem.h"

namespace {

// One part, in the order sent.
struct Part {
  bool accepted;
  int attempts;
  bool will_retry;  // refused for now
};

struct Case {
  const char* what;  // what the modem does
  std::vector<std::string> to;
  size_t text_units;
  void (*fault)(host::VirtualModem*);
  std::vector<Part> expected;
  const char* reason;  // in every part not accepted
};

const Case kCases[] = {
    {"accepts everything",
     {"+8613912345678", "10086"},
     100,
     [](host::VirtualModem*) {},
     {{true, 1, false}, {true, 1, false}, {true, 1, false}, {true, 1, false}},
     ""},
    {"refuses the first PDU with a passing network error",
     {"5551234"},
     100,
     [](host::VirtualModem* m) { m->FailSubmissions(1, "+CMS ERROR: 500"); },
     {{false, 1, true}, {true, 1, false}},
     "the modem answered +CMS ERROR: 500"},
    {"refuses the second PDU for good",
     {"5551234"},
     100,
     [](host::VirtualModem* m) {
       m->SetSubmissionJudge([n = 0](const std::string&) mutable -> std::string {
         return ++n == 2 ? "+CMS ERROR: 28" : "";
       });
     },
     {{true, 1, false}, {false, 1, false}},
     "the modem answered +CMS ERROR: 28"},
    {"answers ERROR to the first two AT+CMGS",
     {"5551234"},
     10,
     [](host::VirtualModem* m) { m->FailCommand("AT+CMGS", 2); },
     {{true, 3, false}},
     ""},
    // Five failures are tried again at once; the sixth gives its part up,
    // and so does every later failure of the same request: the request's
    // retry sends them later.
    {"answers ERROR to every AT+CMGS",
     {"5551234", "5556789"},
     100,
     [](host::VirtualModem* m) { m->FailCommand("AT+CMGS", 1000); },
     {{false, 6, true}, {false, 1, true}, {false, 1, true}, {false, 1, true}},
     "the driver gave the part up"},
};

TEST(SendFollower, AgreesWithTheModemsRecord) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    host::VirtualModem modem;
    host::ModemPort port(&modem);
    tool::Session session(&port);
    std::string error;
    ASSERT_TRUE(session.Open("", &error)) << error;
    ASSERT_TRUE(session.WaitReady(std::chrono::seconds(10)));
    c.fault(&modem);

    std::u16string text(c.text_units, u'\u4E2D');
    tool::SendFollower follower(c.to, tool::PartCount(text));
    int retries = 0;
    follower.on_retry = [&](const tool::PartOutcome&, const std::string&) { retries++; };
    int id = session.tap().AddObserver([&](const tool::PortEvent& e) { follower.OnEvent(e); });
    ASSERT_TRUE(session.Send(tool::BuildRequest(c.to, text)));
    ASSERT_TRUE(follower.Wait(std::chrono::seconds(30)));
    session.tap().RemoveObserver(id);
    EXPECT_FALSE(follower.left_early());
    session.Close();

    std::vector<tool::PartOutcome> got = follower.outcomes();
    ASSERT_EQ(got.size(), c.expected.size());
    int attempts = 0;
    std::vector<host::SentPdu> sent = modem.Sent();
    size_t next_sent = 0;
    for (size_t i = 0; i < got.size(); i++) {
      SCOPED_TRACE("part " + std::to_string(i + 1));
      const int parts = int(c.expected.size() / c.to.size());
      EXPECT_EQ(got[i].part, int(i) % parts + 1);
      EXPECT_EQ(got[i].number, c.to[i / size_t(parts)]);
      EXPECT_EQ(got[i].accepted, c.expected[i].accepted);
      EXPECT_EQ(got[i].attempts, c.expected[i].attempts);
      EXPECT_EQ(got[i].will_retry, c.expected[i].will_retry);
      attempts += got[i].attempts;
      if (!got[i].accepted) {
        EXPECT_NE(got[i].reason.find(c.reason), std::string::npos) << got[i].reason;
      }
      if (got[i].pdu.empty()) continue;
      // A PDU the follower saw is the next one the modem recorded, with its answer.
      ASSERT_LT(next_sent, sent.size());
      const host::SentPdu& s = sent[next_sent++];
      EXPECT_EQ(got[i].pdu, s.pdu);
      EXPECT_EQ(got[i].accepted, s.accepted);
      EXPECT_EQ(got[i].reference, s.accepted ? s.mr : -1);
    }
    EXPECT_EQ(next_sent, sent.size());
    int commands = 0;
    for (const std::string& line : modem.CommandLog()) commands += line.rfind("AT+CMGS=", 0) == 0;
    EXPECT_EQ(attempts, commands);
    EXPECT_EQ(retries, attempts - int(got.size()));
  }
}

}  // namespace
