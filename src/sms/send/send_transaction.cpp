#include "sms/send/send_transaction.h"

#include <algorithm>
#include <cstring>

#include "codec/part_split.h"
#include "codec/request.h"
#include "codec/submit_pdu.h"
#include "modem/exchange.h"
#include "modem/reply.h"
#include "platform/platform.h"
#include "state/driver_state.h"
#include "state/host_abi.h"

namespace smstag {

namespace {

constexpr int32_t kCommandBufferSize = 32;
// TS 27.005 3.5.1: the PDU text is ended by Ctrl-Z.
constexpr uint8_t kCtrlZ = 0x1A;
// The prompt usually follows at once; a modem just back from the network
// may take a moment.
constexpr int32_t kPromptEmptyReads = 5;
constexpr uint32_t kPromptFloorMs = 1000;
// The network's answer takes 1 to 10 s; TS 27.005 lets a modem take up to a
// minute. While nothing at all has come from the network a part waits at
// least kNetworkFloorMs, in steps of a pause and a read; a reply that came
// after it would meet the next part's command.
constexpr int32_t kReplyEmptyReads = 30;
constexpr uint32_t kNetworkFloorMs = 20000;
constexpr uint32_t kNetworkStepMs = 250;
constexpr uint32_t kNetworkCeilingMs = 60000;
constexpr uint32_t kPromptCeilingMs = 10000;
// Text the prompt's wait reads at most: the echo and a few unsolicited
// lines take well under this.
constexpr int32_t kPromptMaxBytes = 512;
// Noise on the line does not end the network's wait while the network has
// not answered (the modem takes no input until it has): only this much, or
// the ceiling, does.
constexpr int32_t kReplyMaxBytes = 16384;
// Lets the modem finish with one part before the next command.
constexpr uint32_t kPartPauseMs = 500;

// kCutShort: the PDU text or its Ctrl-Z did not go out whole; kCutAndEnded:
// the text was cut, but its Ctrl-Z went out.
enum Attempt { kFailed = 0, kWritten = 1, kNoPrompt = 2, kCutShort = 3, kCutAndEnded = 4 };

// "AT+CMGS=<octets>\r" and a zero byte; returns the bytes to write.
int32_t FormatCmgs(char* buf, int32_t octets) {
  static constexpr char kPrefix[] = "AT+CMGS=";
  std::memcpy(buf, kPrefix, sizeof kPrefix - 1);
  int32_t len = sizeof kPrefix - 1;
  char digits[10];
  int32_t count = 0;
  do {
    digits[count++] = char('0' + octets % 10);
    octets /= 10;
  } while (octets > 0);
  while (count > 0) buf[len++] = digits[--count];
  buf[len++] = '\r';
  buf[len] = 0;
  return len;
}

Attempt WritePdu(PlcContext* ctx, const char* pdu, int32_t pdu_len) {
  const int32_t wrote = PortWritePlain(ctx, pdu, pdu_len);
  const int32_t ended = PortWritePlain(ctx, &kCtrlZ, 1);
  if (wrote + ended == pdu_len + 1) return kWritten;
  // A cut PDU text ended by Ctrl-Z is refused by the modem, once the
  // network has been asked: that answer is waited for like any other.
  return ended == 1 ? kCutAndEnded : kCutShort;
}

Attempt AwaitPromptAndWrite(PlcContext* ctx, const char* pdu, int32_t pdu_len) {
  WaitRule rule;
  rule.budget = kPromptMaxBytes;
  rule.empty_reads = kPromptEmptyReads + 1;
  rule.floor_ms = kPromptFloorMs;
  rule.ceiling_ms = kPromptCeilingMs;
  Reply reply(ctx, rule);
  for (;;) {
    const int32_t got = reply.Read();
    AtLine line;
    while (reply.Next(&line)) {
      if (line.cls == LineClass::kPrompt) return WritePdu(ctx, pdu, pdu_len);
      // The modem has refused the command; it waits for no text. An "OK" is
      // no answer to it: one still in the port is another command's.
      if (line.cls == LineClass::kError) return kFailed;
    }
    if (reply.lines().PromptPending()) return WritePdu(ctx, pdu, pdu_len);
    if (!reply.GoOn(got)) return kNoPrompt;
  }
}

// "+CMGS: <mr>" and "OK" may come in separate reads; only "OK" confirms, and
// any other final result ends the wait at once. A wait that ends without a
// final result keeps the outcome before it when "+CMGS:" came, and sets
// *behind when nothing at all came from the network.
int32_t AwaitFinalReply(PlcContext* ctx, int32_t result, bool* behind) {
  WaitRule rule;
  rule.budget = kReplyMaxBytes;
  rule.empty_reads = kReplyEmptyReads + 1;
  rule.floor_ms = kNetworkFloorMs;
  rule.ceiling_ms = kNetworkCeilingMs;
  rule.pace_ms = kNetworkStepMs;
  Reply reply(ctx, rule, "+CMGS:");
  bool answered = false;
  const Final final = AwaitFinal(reply, [&](const AtLine&) {
    answered = true;
    reply.DropFloor();
  });
  if (final == Final::kOk) return 1;
  if (final == Final::kError) return 0;
  *behind = *behind || !answered;
  return answered ? result : 0;
}

// The fields every part of a request shares; the reference of a
// concatenated request is taken here, once for all its recipients.
void SetUpParams(DriverState* state, int32_t text_bytes, SubmitParams* params) {
  params->first_octet = kFirstOctetSubmit;
  params->message_ref = 0;
  params->protocol_id = 0;
  params->coding_scheme = kCodingUcs2;
  if (text_bytes > kMaxUserDataBytes) {
    params->first_octet |= kFirstOctetUdhi;
    params->udh_iei = kIeiConcat8;
    params->udh_ref = state->concat_ref;
    state->concat_ref = uint8_t(state->concat_ref + 1);
  }
}

// One part by AT+CMGS, attempted again while the call's failures allow:
// its outcome, 1 when "OK" confirmed it (a lone "+CMGS:" keeps `result`).
// Once its text went out whole the part is done: it is never written twice.
int32_t SendPart(PlcContext* ctx, const char* pdu, int32_t result, int32_t* failures,
                 bool* behind) {
  const DriverState* state = abi::State(ctx);
  char cmd[kCommandBufferSize] = {};
  const int32_t pdu_len = int32_t(std::strlen(pdu));
  for (;;) {
    // A late answer to what came before would pass for this command's.
    ResyncIfOutOfStep(ctx);
    if (*behind) AwaitQuiet(ctx);
    *behind = false;
    // A close asked for between attempts leaves the part unsent.
    if (state->stop_requested) return 0;
    // TS 27.005 3.5.1: the length counts TPDU octets, not the SMSC octet.
    PortWritePlain(ctx, cmd, FormatCmgs(cmd, pdu_len / 2 - 1));
    const Attempt attempt = AwaitPromptAndWrite(ctx, pdu, pdu_len);
    if (attempt == kWritten) return AwaitFinalReply(ctx, result, behind);
    // A modem left waiting for the PDU text would take every later command
    // for part of it.
    if (attempt == kCutAndEnded) {
      AwaitFinalReply(ctx, 0, behind);
    } else if (attempt != kFailed) {
      *behind = !EscapeTextMode(ctx);
    }
    if (++*failures > kMaxFailures) return 0;
  }
}

}  // namespace

int32_t SendMessage(PlcContext* ctx, const uint8_t* request) {
  if (!ctx || !request) return 0;
  DriverState* state = abi::State(ctx);
  if (!state) return 0;

  SubmitParams params = {};
  const int32_t text_bytes = ExtractMessageText(request, params.text);
  // Without a "#" the recipient loop would never end.
  if (text_bytes < 0) return 0;
  SetUpParams(state, text_bytes, &params);
  PartSpan spans[kMaxParts];
  const int32_t parts = SplitText(params.text, text_bytes / 2, spans);
  params.udh_total = uint8_t(parts);

  char pdu[kPduBufferSize];
  int32_t failures = 0;
  int32_t result = 0;
  bool behind = false;  // the last wait ended without its answer
  // A close asked for between parts or recipients leaves the rest unsent.
  for (const uint8_t* cursor = request; cursor && !state->stop_requested;) {
    const uint8_t* next = nullptr;
    // No separator left: number still holds the previous recipient.
    if (NextRecipient(cursor, &next, params.number) == 0 && !next) break;
    cursor = next;
    if (!IsValidRecipient(params.number)) continue;
    params.address_type = AddressTypeFor(params.number);
    for (int32_t i = 0; i < parts && !state->stop_requested; ++i) {
      params.udh_seq = uint8_t(i + 1);
      std::memset(pdu, 0, sizeof pdu);
      // Cannot fail for a checked recipient and text; never announce an empty PDU.
      if (!EncodeSubmitPdu(&params, pdu, i, 2 * spans[i].units)) continue;
      result = SendPart(ctx, pdu, result, &failures, &behind);
      platform::SleepMs(kPartPauseMs);
    }
  }
  return result;
}

}  // namespace smstag
