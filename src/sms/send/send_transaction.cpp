#include "sms/send/send_transaction.h"

#include <algorithm>
#include <cstring>

#include "codec/part_outcome.h"
#include "codec/part_split.h"
#include "codec/request.h"
#include "codec/submit_pdu.h"
#include "modem/exchange.h"
#include "modem/reply.h"
#include "platform/platform.h"
#include "state/device.h"
#include "state/driver_state.h"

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

// A refusal of the command itself is noted in *answer.
Attempt AwaitPromptAndWrite(PlcContext* ctx, const char* pdu, int32_t pdu_len, PartAnswer* answer) {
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
      if (line.cls == LineClass::kError) {
        answer->end = PartEnd::kError;
        answer->code = line.code;
        return kFailed;
      }
    }
    if (reply.lines().PromptPending()) return WritePdu(ctx, pdu, pdu_len);
    if (!reply.GoOn(got)) return kNoPrompt;
  }
}

// "+CMGS: <mr>" and "OK" may come in separate reads; any final result ends
// the wait at once. Sets *behind when nothing at all came from the network.
void AwaitFinalReply(PlcContext* ctx, bool* behind, PartAnswer* answer) {
  WaitRule rule;
  rule.budget = kReplyMaxBytes;
  rule.empty_reads = kReplyEmptyReads + 1;
  rule.floor_ms = kNetworkFloorMs;
  rule.ceiling_ms = kNetworkCeilingMs;
  rule.pace_ms = kNetworkStepMs;
  Reply reply(ctx, rule, "+CMGS:");
  bool answered = false;
  AtLine final_line;
  const Final final = AwaitFinal(
      reply,
      [&](const AtLine&) {
        answered = true;
        reply.DropFloor();
      },
      &final_line);
  answer->cmgs = answered;
  answer->end = final == Final::kOk      ? PartEnd::kOk
                : final == Final::kError ? PartEnd::kError
                                         : PartEnd::kNone;
  answer->code = final == Final::kError ? final_line.code : kCodeNone;
  *behind = *behind || (final == Final::kNone && !answered);
}

// The fields every part of a request shares; the reference of a
// concatenated request is taken here, once for all its recipients and
// attempts.
void SetUpParams(DriverState* state, int32_t text_bytes, SendProgress* progress,
                 SubmitParams* params) {
  params->first_octet = kFirstOctetSubmit;
  params->message_ref = 0;
  params->protocol_id = 0;
  params->coding_scheme = kCodingUcs2;
  if (text_bytes <= kMaxUserDataBytes) return;
  params->first_octet |= kFirstOctetUdhi;
  params->udh_iei = kIeiConcat8;
  if (progress && progress->ref_taken) {
    params->udh_ref = progress->concat_ref;
    return;
  }
  params->udh_ref = state->concat_ref;
  state->concat_ref = uint8_t(state->concat_ref + 1);
  if (progress) {
    progress->ref_taken = true;
    progress->concat_ref = params->udh_ref;
  }
}

// One part by AT+CMGS, attempted again while the call's failures allow.
// Once its text went out whole the part is done: it is never written twice
// in one call.
PartAnswer SendPart(PlcContext* ctx, const char* pdu, int32_t* failures, bool* behind) {
  const DriverState* state = device::State(ctx);
  char cmd[kCommandBufferSize] = {};
  const int32_t pdu_len = int32_t(std::strlen(pdu));
  PartAnswer answer;
  for (;;) {
    // A late answer to what came before would pass for this command's.
    ResyncIfOutOfStep(ctx);
    if (*behind) AwaitQuiet(ctx);
    *behind = false;
    // A close asked for between attempts leaves the part unsent.
    if (state->stop_requested) return answer;
    // TS 27.005 3.5.1: the length counts TPDU octets, not the SMSC octet.
    PortWritePlain(ctx, cmd, FormatCmgs(cmd, pdu_len / 2 - 1));
    const Attempt attempt = AwaitPromptAndWrite(ctx, pdu, pdu_len, &answer);
    if (attempt == kWritten) {
      answer.written = true;
      AwaitFinalReply(ctx, behind, &answer);
      return answer;
    }
    // A modem left waiting for the PDU text would take every later command
    // for part of it.
    if (attempt == kCutAndEnded) {
      PartAnswer cut;
      AwaitFinalReply(ctx, behind, &cut);
    } else if (attempt != kFailed) {
      *behind = !EscapeTextMode(ctx);
    }
    if (++*failures > kMaxFailures) return answer;
  }
}

// A request made ready for its parts.
struct Outgoing {
  SubmitParams params = {};
  PartSpan spans[kMaxParts] = {};
  int32_t parts = 0;
  char pdu[kPduBufferSize] = {};
};

// What one call has seen so far.
struct Run {
  int32_t failures = 0;
  bool behind = false;  // the last wait ended without its answer
  bool for_good = false;
  int32_t result = 0;
};

bool Prepare(DriverState* state, const uint8_t* request, SendProgress* progress, Outgoing* out) {
  const int32_t text_bytes = ExtractMessageText(request, out->params.text);
  // Without a "#" the recipient loop would never end.
  if (text_bytes < 0) return false;
  SetUpParams(state, text_bytes, progress, &out->params);
  out->parts = SplitText(out->params.text, text_bytes / 2, out->spans);
  out->params.udh_total = uint8_t(out->parts);
  if (progress && progress->attempts == 0 && progress->todo)
    std::memset(progress->todo, (1 << out->parts) - 1, size_t(progress->recipients));
  return true;
}

// A part's fate into the figures and the recipient's todo.
void Record(DriverState* state, const PartAnswer& answer, uint8_t bit, uint8_t* todo, Run* run) {
  const PartFate fate = DecidePart(answer);
  run->result = fate == PartFate::kConfirmed ? 1 : 0;
  // A part a close left unsent was not refused.
  if (!answer.written && state->stop_requested) return;
  if (fate != PartFate::kConfirmed) SetFigure(&state->figures.latest_refusal, RefusalCode(answer));
  if (fate == PartFate::kRefusedForNow) return;
  if (fate == PartFate::kRefusedForGood) run->for_good = true;
  if (todo) *todo = uint8_t(*todo & ~bit);
}

// The parts of one recipient; with a todo, only those it holds due.
void SendParts(PlcContext* ctx, Outgoing* out, uint8_t* todo, Run* run) {
  DriverState* state = device::State(ctx);
  // A close asked for between parts leaves the rest unsent.
  for (int32_t i = 0; i < out->parts && !state->stop_requested; ++i) {
    const uint8_t bit = uint8_t(1u << i);
    if (todo && !(*todo & bit)) continue;
    out->params.udh_seq = uint8_t(i + 1);
    std::memset(out->pdu, 0, sizeof out->pdu);
    // Cannot fail for a checked recipient and text; never announce an empty PDU.
    if (!EncodeSubmitPdu(&out->params, out->pdu, i, 2 * out->spans[i].units)) continue;
    Record(state, SendPart(ctx, out->pdu, &run->failures, &run->behind), bit, todo, run);
    platform::SleepMs(kPartPauseMs);
  }
}

}  // namespace

bool HasPartsDue(const SendProgress& progress) {
  for (int32_t r = 0; r < progress.recipients; ++r)
    if (progress.todo[r]) return true;
  return false;
}

int32_t SendMessage(PlcContext* ctx, const uint8_t* request, SendProgress* progress) {
  if (!ctx || !request) return 0;
  DriverState* state = device::State(ctx);
  if (!state) return 0;
  Outgoing out;
  if (!Prepare(state, request, progress, &out)) {
    if (progress) progress->refused_for_good = true;
    return 0;
  }
  Run run;
  int32_t valid = 0;
  // A close asked for between recipients leaves the rest unsent.
  for (const uint8_t* cursor = request; cursor && !state->stop_requested;) {
    const uint8_t* next = nullptr;
    // No separator left: number still holds the previous recipient.
    if (NextRecipient(cursor, &next, out.params.number) == 0 && !next) break;
    cursor = next;
    if (!IsValidRecipient(out.params.number)) continue;
    if (progress && valid >= progress->recipients) break;
    out.params.address_type = AddressTypeFor(out.params.number);
    SendParts(ctx, &out, progress ? &progress->todo[valid] : nullptr, &run);
    ++valid;
  }
  if (progress) {
    ++progress->attempts;
    progress->refused_for_good = progress->refused_for_good || run.for_good;
  }
  return run.result;
}

}  // namespace smstag
