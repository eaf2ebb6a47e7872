#include "modem/modem_init.h"

#include <cstdint>
#include <cstring>

#include "modem/exchange.h"
#include "modem/reply.h"
#include "state/device.h"
#include "state/driver_state.h"

namespace smstag {

namespace {

constexpr int32_t kInitReplySize = 256;
constexpr int32_t kStatusReplySize = 128;
// Signal values above this are not a measurement (TS 27.007 8.5: 99 = unknown).
constexpr int32_t kMaxSignal = 40;

struct OperatorName {
  const char* stored;
  const char* matches[6];  // names as modems spell them, and MCC+MNC codes
};
constexpr OperatorName kOperators[] = {
    {"China Mobile", {"China Mobile", "CHINA MOBILE", "china mobile", "46000", "46002", "41004"}},
    {"China Unicom",
     {"China Unicom", "CHINA UNICOM", "china unicom", "46001", "CHN-UNICOM", nullptr}},
};

template <size_t N>
int32_t SendFramed(PlcContext* ctx, const char (&command)[N]) {
  return PortWriteFramed(ctx, command, int32_t(N - 1));
}

void RecordOperator(DriverState* s, const char* reply) {
  for (const OperatorName& op : kOperators) {
    for (const char* m : op.matches) {
      if (m && std::strstr(reply, m)) {
        std::strcpy(s->operator_name, op.stored);
        return;
      }
    }
  }
}

void RecordServiceCentre(DriverState* s, const char* reply) {
  const char* plus = std::strstr(reply, "\"+");
  if (!plus) return;
  const char* digits = plus + 2;
  const char* quote = std::strchr(digits, '"');
  if (!quote) return;
  const size_t len = size_t(quote - digits);
  // A cut number would be a wrong number: one that does not fit is not stored.
  if (len >= sizeof s->smsc_number) return;
  std::memcpy(s->smsc_number, digits, len);
  s->smsc_number[len] = 0;
}

}  // namespace

int32_t ParseFirstNumber(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p && (*p < '0' || *p > '9')) ++p;
  // Outside input: a run of digits too long for an int saturates instead of overflowing.
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) value = INT32_MAX;
  }
  return int32_t(value);
}

namespace {

// The first answer: `attempts` reads for the reply to begin (the worker's
// cycle gives a modem a floor in time as well; the open and the baud-rate
// command keep to their one read), then reads up to its final result.
WaitRule FirstAnswerRule(int32_t budget, int32_t attempts) {
  WaitRule r;
  r.chunk = kMaxReadChunk;
  r.budget = budget;
  r.start_reads = attempts > 0 ? attempts : 1;
  r.start_floor_ms = attempts > 1 ? kStartFloorMs : 0;
  r.empty_reads = kAnswerGapReads;
  r.floor_ms = kAnswerFloorMs;
  r.ceiling_ms = kAnswerCeilingMs;
  return r;
}

template <class OnOwn>
Final FirstAnswer(PlcContext* ctx, int32_t budget, int32_t attempts, const char* own,
                  OnOwn&& on_own) {
  Reply reply(ctx, FirstAnswerRule(budget, attempts), own);
  return AwaitFinal(reply, on_own);
}
Final FirstAnswer(PlcContext* ctx, int32_t budget, int32_t attempts) {
  return FirstAnswer(ctx, budget, attempts, nullptr, [](const AtLine&) {});
}

// Exactly `attempts` reads whatever they bring (a reply that comes whole
// costs them all); a reply begun and not yet at its final result is then
// read on to it, so that its lines are whole.
template <class OnOwn>
void Collecting(PlcContext* ctx, int32_t attempts, const char* own, OnOwn&& on_own) {
  WaitRule rule = FirstAnswerRule(kStatusReplySize - 1, attempts);
  rule.start_floor_ms = 0;
  Reply reply(ctx, rule, own);
  for (int32_t i = 0; i < attempts && reply.bytes() < rule.budget; ++i) reply.Read();
  AtLine line;
  while (reply.Next(&line)) {
    if (line.cls == LineClass::kOk || line.cls == LineClass::kError) return;
    if (line.cls == LineClass::kOwn) on_own(line);
  }
  if (reply.begun() && reply.bytes() < rule.budget) AwaitFinal(reply, on_own);
}

// The text of a line, terminated, for the substring tests of the records.
struct LineText {
  explicit LineText(const AtLine& line) { CopyLine(line, text, sizeof text); }
  char text[kStatusReplySize];
};

}  // namespace

int32_t QueryNetworkStatus(PlcContext* ctx, int32_t attempts) {
  DriverState* s = device::State(ctx);

  if (SendFramed(ctx, "AT+COPS?\r\n") == 10) {
    FirstAnswer(ctx, kStatusReplySize - 1, attempts,
                "+COPS:", [s](const AtLine& line) { RecordOperator(s, LineText(line).text); });
  }
  s->status_known = 1;

  SendFramed(ctx, "AT+CSCS=\"GSM\"\r\n");
  Collecting(ctx, attempts, nullptr, [](const AtLine&) {});

  // The modem's line parser is given the command with its terminating zero.
  static const char kCsca[11] = {'A', 'T', '+', 'C', 'S', 'C', 'A', '?', '\r', '\n', 0};
  PortWriteFramed(ctx, kCsca, sizeof kCsca);
  Collecting(ctx, attempts,
             "+CSCA:", [s](const AtLine& line) { RecordServiceCentre(s, LineText(line).text); });

  SendFramed(ctx, "AT+CSQ\r\n");
  Collecting(ctx, attempts, "+CSQ:", [s](const AtLine& line) {
    const int32_t value = ParseFirstNumber(LineText(line).text);
    s->signal_quality = uint8_t(value <= kMaxSignal ? value : 0);
  });
  return 1;
}

int32_t ModemInit(PlcContext* ctx, int32_t attempts, bool recover) {
  DriverState* s = device::State(ctx);

  SendFramed(ctx, "AT\r\n");
  Final answer = FirstAnswer(ctx, kInitReplySize - 1, attempts);
  // A modem left waiting for PDU text takes "AT" for part of it.
  if (answer == Final::kNone && recover && EscapeTextMode(ctx)) {
    SendFramed(ctx, "AT\r\n");
    answer = FirstAnswer(ctx, kInitReplySize - 1, attempts);
  }
  if (answer != Final::kOk) {
    s->modem_ok = 0;
    return 0;
  }
  s->modem_ok = 1;
  s->figures.modem_answered = true;

  SendFramed(ctx, "ATE0\r\n");
  FirstAnswer(ctx, kInitReplySize - 1, attempts);
  SendFramed(ctx, "AT+CMGF=0\r\n");
  FirstAnswer(ctx, kInitReplySize - 1, attempts);
  QueryNetworkStatus(ctx, attempts);
  return 1;
}

}  // namespace smstag
