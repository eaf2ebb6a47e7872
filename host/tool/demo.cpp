// "smstag demo": the driver against the embedded virtual modem, end to end.
#include <cstdio>

#include "commands.h"
#include "message_file.h"
#include "text_codec.h"

namespace tool {

namespace {

// The flush puts the heading out before the step under it starts to wait or writes to stderr,
// which is not held back by stdout's buffer.
void Heading(const char* title) {
  std::printf("\n== %s\n", title);
  std::fflush(stdout);
}

// What the modem holds before the driver opens: the four kinds of message a
// panel meets, one of them in parts stored out of order.
bool LoadDemoMessages(host::VirtualModem* modem, std::string* error) {
  host::DeliverFields gsm;
  gsm.sender = "+8613912345678";
  gsm.scts = {2024, 3, 18, 9, 15, 2, 32};
  // "@" is code 0 in the GSM 7-bit alphabet and "€" takes two septets, an escape and a code, so
  // this text exercises both cases.
  gsm.text = "Shift report: pump 2 back @ full speed, spare parts cost 48€.";
  gsm.coding = host::Coding::kGsm7;
  if (modem->LoadMessage(gsm) < 0) {
    *error = "cannot store the GSM 7-bit message";
    return false;
  }

  host::DeliverFields ucs2;
  ucs2.sender = "+8613700001111";
  ucs2.scts = {2024, 3, 18, 9, 20, 45, 32};
  ucs2.text = "二号泵压力过高，请尽快检查。";
  ucs2.coding = host::Coding::kUcs2;
  if (modem->LoadMessage(ucs2) < 0) {
    *error = "cannot store the UCS-2 message";
    return false;
  }

  host::DeliverFields joined;
  joined.sender = "+8613612345678";
  joined.scts = {2024, 3, 18, 10, 2, 11, 32};
  joined.coding = host::Coding::kGsm7;
  joined.text =
      "Maintenance plan for week 12. Monday: replace the filter cartridges on lines 1 and 2, "
      "check the seals of the main valve and log the pressure every hour. Tuesday: calibrate "
      "the level sensors in tanks A to D against the reference gauge; expect each tank to be "
      "offline for about forty minutes. Wednesday: firmware update of the panel in hall 3, "
      "to be done after the late shift. Thursday and Friday: normal operation, but keep the "
      "spare motor ready. Questions to the control room, extension 2210.";
  // The pieces serve only for their count, here and in the summary below; LoadConcatenated is
  // given the whole text.
  std::vector<std::string> pieces = host::SplitText(joined.text, joined.coding);
  std::vector<int> order;
  // Part numbers start at 1: three pieces would give the order 3, 2, 1. The unsigned i stops at 0
  // before it can wrap.
  for (size_t i = pieces.size(); i > 0; i--) order.push_back(int(i));  // last part first
  for (int index : modem->LoadConcatenated(joined, 0x2A, false, order)) {
    if (index < 0) {
      *error = "cannot store the concatenated message";
      return false;
    }
  }

  host::DeliverFields flash;
  flash.sender = "+8610086";
  flash.scts = {2024, 3, 18, 10, 30, 0, 32};
  flash.text = "FLASH: line 3 stopped, operator needed.";
  flash.flash = true;
  if (modem->LoadMessage(flash) < 0) {
    *error = "cannot store the flash message";
    return false;
  }
  // Entries outnumber messages, because the parts are stored separately; RunDemo later counts
  // messages, not entries.
  std::printf(
      "the virtual modem holds %zu stored entries: a GSM 7-bit message with \"@\" and "
      "\"€\", a UCS-2 message in Chinese, a message of %zu parts stored last "
      "part first, and a flash message\n",
      modem->Stored().size(), pieces.size());
  return true;
}

// A text of three parts to two recipients; the status of the send.
int DemoSend(Session* s, const Options& o, const Backend& b) {
  // The Chinese characters force UCS-2, which leaves 67 units for each joined part: 175 units make
  // three parts, so six for the two recipients.
  const std::vector<std::string> to = {"+8613812345678", "13987654321"};
  const std::string text =
      "Alarm summary 18.03: line 1 ok, line 2 pressure high since 09:12 (peak 8.4 bar), line 3 "
      "stopped 10:30. 二号线压力过高，三号线停机。 Please acknowledge on the panel or call the "
      "control room.";
  std::u16string units;
  Utf8ToUtf16(text, &units);
  std::printf("a text of %zu characters to %s and %s\n", units.size(), to[0].c_str(),
              to[1].c_str());
  TellCost(to, units, PartCount(units), false);
  int send_status = SendAndFollow(s, o, to, units, false);
  std::vector<host::SentPdu> sent = b.modem->Sent();
  int accepted = 0;
  // Refused PDUs are in the record too, so the total can exceed the accepted count.
  for (const host::SentPdu& p : sent) accepted += p.accepted ? 1 : 0;
  std::printf("the virtual modem recorded %zu PDUs, %d of them accepted\n", sent.size(), accepted);
  return send_status;
}

// The stored messages as the driver hands them out; false when the driver
// never polled the storage.
bool DemoReceive(Session* s, const Options& o, const Backend& b, int* status, int* count) {
  // By now the worker has polled the modem's storage at least once.
  if (!s->log().WaitCycles(s->log().cycles() + 1, Quiet(o))) {
    // The wait asks for one cycle more than already counted, say 4 when 3 are done. DialogueLog
    // counts a cycle at the plain "AT" written after a listing, so that listing has been stored by
    // then. It fails once the port has been without activity for the time Quiet gave.
    Error("the driver did not poll the modem's storage");
    return false;
  }
  *status = ReceiveOnce(s, false, count);
  std::printf("%d messages received; the modem's storage now holds %zu entries\n", *count,
              b.modem->Stored().size());
  // True says only that the storage was polled; a failure of ReceiveOnce travels in *status.
  return true;
}

}  // namespace

int RunDemo(const Options& given) {
  Options o = given;
  // An empty port selects the embedded modem, which the steps below reach through b.modem.
  // Clearing load as well keeps other messages out of the final count.
  o.port.clear();
  o.load.clear();
  // Declared before the session, so it is destroyed after it on every return: the driver works on
  // this backend's port.
  Backend b;
  std::string error;
  if (!MakeBackend(o, &b, &error)) {
    Error(error);
    return kExitFailure;
  }
  std::printf("smstag demo: the driver against the embedded virtual modem\n");
  // Loading comes before OpenSession, so the messages are already there at the driver's first
  // listing.
  if (!LoadDemoMessages(b.modem.get(), &error)) {
    Error(error);
    return kExitFailure;
  }
  std::printf("driver: %s\n",
              o.driver.empty() ? host::DriverLibrary::DefaultPath().c_str() : o.driver.c_str());

  Heading("open");
  int status = kExitOk;
  SimState sim;
  std::unique_ptr<Session> s = OpenSession(o, &b, &status, nullptr, &sim);
  // OpenSession has already reported the failure and set status.
  if (!s) return status;
  std::printf("PLC_Init returned 1; the modem answered and the driver serves requests\n");

  Heading("status");
  status = PrintStatus(s.get(), b, false, sim);
  if (status != kExitOk) return status;

  Heading("send");
  // A failed send does not end the demo; its status is kept for the final verdict, and receiving
  // is still shown.
  const int send_status = DemoSend(s.get(), o, b);

  Heading("receive");
  int count = 0;
  int receive_status = kExitFailure;
  if (!DemoReceive(s.get(), o, b, &receive_status, &count)) return kExitFailure;

  Heading("close");
  s->Close();
  std::printf("PLC_Close returned; the worker has stopped\n");
  // Four messages were loaded, and the one in parts must come back as one. Other failures end as 1
  // here, even a send that returned 130.
  if (send_status != kExitOk || receive_status != kExitOk || count != 4) return kExitFailure;
  return kExitOk;
}

}  // namespace tool
