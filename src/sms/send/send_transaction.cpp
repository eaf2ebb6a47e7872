#include "sms/send/send_transaction.h"

#include <algorithm>
#include <cstring>

#include "codec/part_split.h"
#include "codec/request.h"
#include "codec/submit_pdu.h"
#include "modem/exchange.h"
#include "platform/platform.h"
#include "state/driver_state.h"
#include "state/host_abi.h"

namespace smstag {

namespace {

constexpr int32_t kCommandBufferSize = 128;
// TS 27.005 3.5.1: the PDU text is ended by Ctrl-Z, or abandoned by ESC.
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kEsc = 0x1B;
// The prompt usually follows at once; the network's answer may take seconds.
constexpr int32_t kPromptEmptyReads = 5;
constexpr int32_t kReplyEmptyReads = 30;
// After those empty reads, while nothing at all has come from the network, a
// part waits on in steps of a pause and a read: 80 x 250 ms, at least 20 s
// (networks take 1 to 10 s; TS 27.005 lets a modem take up to a minute).
constexpr int32_t kNetworkWaitSteps = 80;
constexpr uint32_t kNetworkStepMs = 250;
// Text either wait reads at most: the reply, an echo and a few unsolicited
// lines take well under this; a line that never stops sending ends the wait.
constexpr int32_t kWaitMaxBytes = 512;
constexpr int32_t kEscEmptyReads = 2;
constexpr int32_t kEscWriteRepeats = 3;
// Lets the modem finish with one part before the next command.
constexpr uint32_t kPartPauseMs = 500;

// kCutShort: the PDU text or its Ctrl-Z did not go out whole; kCutAndEnded:
// the text was cut, but its Ctrl-Z went out.
enum Attempt { kFailed = 0, kWritten = 1, kNoPrompt = 2, kCutShort = 3, kCutAndEnded = 4 };

// A search sees the buffer up to its first zero byte and never beyond it.
bool Holds(const char* buf, const char* text) {
  const size_t want = std::strlen(text);
  const void* zero = std::memchr(buf, 0, kCommandBufferSize);
  const size_t have = zero ? size_t(static_cast<const char*>(zero) - buf) : kCommandBufferSize;
  for (size_t i = 0; i + want <= have; ++i)
    if (std::memcmp(buf + i, text, want) == 0) return true;
  return false;
}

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

// One read into the command buffer. An empty read leaves the last reply in
// place; a reply is ended by a zero byte, so that the tail of a longer reply
// before it (an "OK", a ">") is never taken for part of it.
int32_t ReadReply(PlcContext* ctx, char* cmd) {
  const int32_t got = PortReadRaw(ctx, cmd, kCommandBufferSize);
  if (got > 0 && got < kCommandBufferSize) cmd[got] = 0;
  return got;
}

// What one wait has read, searched across its reads: a port may hand "OK"
// over as "O" and "K". Only the end of the earlier reads of the same wait is
// kept, so nothing from before the wait is ever seen. Zero bytes (line noise)
// are left out, as they would end the text.
class ReplyWindow {
 public:
  void Take(const char* cmd, int32_t got) {
    if (got <= 0) return;
    const size_t keep = std::min(len_, kTail);
    std::memmove(text_, text_ + len_ - keep, keep);
    len_ = keep;
    for (int32_t i = 0; i < got && i < kCommandBufferSize; ++i)
      if (cmd[i]) text_[len_++] = cmd[i];
    text_[len_] = 0;
    bytes_ += got;
  }
  bool Has(const char* text) const { return std::strstr(text_, text) != nullptr; }
  int32_t bytes() const { return bytes_; }

 private:
  static constexpr size_t kTail = 5;  // one less than "+CMGS:"
  char text_[kTail + kCommandBufferSize + 1] = {};
  size_t len_ = 0;
  int32_t bytes_ = 0;
};

Attempt AwaitPromptAndWrite(PlcContext* ctx, char* cmd, const char* pdu, int32_t pdu_len) {
  ReplyWindow seen;
  int32_t empty = 0;
  for (;;) {
    const int32_t got = ReadReply(ctx, cmd);
    seen.Take(cmd, got);
    if (Holds(cmd, ">") || seen.Has(">")) {
      const int32_t wrote = PortWritePlain(ctx, pdu, pdu_len);
      const int32_t ended = PortWritePlain(ctx, &kCtrlZ, 1);
      if (wrote + ended == pdu_len + 1) return kWritten;
      // A cut PDU text ended by Ctrl-Z is refused by the modem, once the
      // network has been asked: that answer is waited for like any other.
      return ended == 1 ? kCutAndEnded : kCutShort;
    }
    if (Holds(cmd, "ERROR") || seen.Has("ERROR")) return kFailed;
    if (seen.bytes() >= kWaitMaxBytes) return kNoPrompt;
    if (got <= 0 && ++empty > kPromptEmptyReads) return kNoPrompt;
  }
}

// A modem that was waiting for the PDU text answers ESC with a final result,
// and a prompt that came too late may stand before it: both are read here,
// or the next attempt would take them, the "OK" for its own confirmation.
// A modem that was not waiting says nothing: kEscEmptyReads end the wait.
// Returns whether the ESC's answer came.
bool AwaitEscReply(PlcContext* ctx, char* cmd) {
  ReplyWindow seen;
  for (int32_t empty = 0; empty < kEscEmptyReads && seen.bytes() < kWaitMaxBytes;) {
    const int32_t got = ReadReply(ctx, cmd);
    seen.Take(cmd, got);
    if (seen.Has("OK") || seen.Has("ERROR")) return true;
    if (got <= 0) ++empty;
  }
  return false;
}

// "+CMGS: <mr>" and "OK" may come in separate reads; only "OK" confirms.
// While the network has said nothing at all, the wait goes on past its empty
// reads: a reply that came after it would meet the next part's command.
// Noise on the line does not end the wait while the network has not
// answered: the modem takes no input until it has, and a next command would
// meet that answer. Each kWaitMaxBytes of text then costs a step of the wait.
// *behind is set when the wait ended with nothing from the network.
int32_t AwaitFinalReply(PlcContext* ctx, char* cmd, int32_t result, bool* behind) {
  const DriverState* state = abi::State(ctx);
  ReplyWindow seen;
  bool answered = false;  // "+CMGS:" or an error came
  int32_t empty = 0;
  int32_t steps = 0;
  int32_t step_bytes = 0;
  for (;;) {
    const int32_t got = ReadReply(ctx, cmd);
    seen.Take(cmd, got);
    if (Holds(cmd, "OK") || seen.Has("OK")) return 1;
    if (!Holds(cmd, "+CMGS:")) result = 0;
    answered = answered || seen.Has("+CMGS:") || seen.Has("ERROR");
    if (got > 0) step_bytes += got;
    const bool noisy = step_bytes >= kWaitMaxBytes;
    if (!noisy && (got > 0 || ++empty <= kReplyEmptyReads)) continue;
    if (answered || steps++ >= kNetworkWaitSteps || (state && state->stop_requested)) {
      *behind = *behind || !answered;
      return result;
    }
    step_bytes = 0;
    platform::SleepMs(kNetworkStepMs);
  }
}

}  // namespace

int32_t SendMessage(PlcContext* ctx, const uint8_t* request) {
  if (!ctx || !request) return 0;
  DriverState* state = abi::State(ctx);
  if (!state) return 0;

  SubmitParams params = {};
  params.first_octet = kFirstOctetSubmit;
  params.message_ref = 0;
  params.protocol_id = 0;
  params.coding_scheme = kCodingUcs2;
  const int32_t text_bytes = ExtractMessageText(request, params.text);
  // Without a "#" the recipient loop would never end.
  if (text_bytes < 0) return 0;

  if (text_bytes > kMaxUserDataBytes) {
    params.first_octet |= kFirstOctetUdhi;
    params.udh_iei = kIeiConcat8;
    // Every recipient of one request gets the same reference.
    params.udh_ref = state->concat_ref;
    state->concat_ref = uint8_t(state->concat_ref + 1);
  }
  PartSpan spans[kMaxParts];
  const int32_t parts = SplitText(params.text, text_bytes / 2, spans);
  params.udh_total = uint8_t(parts);

  char pdu[kPduBufferSize];
  char cmd[kCommandBufferSize] = {};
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
      const int32_t part_bytes = 2 * spans[i].units;
      // Cannot fail for a checked recipient and text; never announce an empty PDU.
      if (!EncodeSubmitPdu(&params, pdu, i, part_bytes)) continue;
      const int32_t pdu_len = int32_t(std::strlen(pdu));

      for (;;) {
        // A late answer to what came before would pass for this command's.
        ResyncIfOutOfStep(ctx);
        if (behind) AwaitQuiet(ctx);
        behind = false;
        // A close asked for between attempts leaves the part unsent.
        if (state->stop_requested) {
          result = 0;
          break;
        }
        // TS 27.005 3.5.1: the length counts TPDU octets, not the SMSC octet.
        const int32_t cmd_len = FormatCmgs(cmd, pdu_len / 2 - 1);
        PortWritePlain(ctx, cmd, cmd_len);
        const Attempt attempt = AwaitPromptAndWrite(ctx, cmd, pdu, pdu_len);
        if (attempt == kWritten) {
          // Written means done: a part is never sent twice.
          result = AwaitFinalReply(ctx, cmd, result, &behind);
          break;
        }
        // A modem left waiting for the PDU text would take every later
        // command for part of it.
        if (attempt == kCutAndEnded) {
          AwaitFinalReply(ctx, cmd, 0, &behind);
        } else if (attempt != kFailed) {
          // An ESC the port did not take leaves the modem waiting for text.
          for (int32_t w = 0; w <= kEscWriteRepeats && PortWritePlain(ctx, &kEsc, 1) != 1; ++w) {
          }
          behind = !AwaitEscReply(ctx, cmd);
        }
        if (++failures > kMaxFailures) {
          result = 0;
          break;
        }
      }
      platform::SleepMs(kPartPauseMs);
    }
  }
  return result;
}

}  // namespace smstag
