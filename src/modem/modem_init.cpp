#include "modem/modem_init.h"

#include <cstdint>
#include <cstring>

#include "modem/exchange.h"
#include "state/driver_state.h"
#include "state/host_abi.h"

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

int32_t QueryNetworkStatus(PlcContext* ctx, int32_t attempts) {
  DriverState* s = abi::State(ctx);
  char reply[kStatusReplySize] = {};

  if (SendFramed(ctx, "AT+COPS?\r\n") == 10) ReadFirstAnswer(ctx, reply, sizeof reply, attempts);
  RecordOperator(s, reply);
  s->status_known = 1;

  SendFramed(ctx, "AT+CSCS=\"GSM\"\r\n");
  ReadCollecting(ctx, reply, sizeof reply, attempts);

  // The modem's line parser is given the command with its terminating zero.
  static const char kCsca[11] = {'A', 'T', '+', 'C', 'S', 'C', 'A', '?', '\r', '\n', 0};
  PortWriteFramed(ctx, kCsca, sizeof kCsca);
  ReadCollecting(ctx, reply, sizeof reply, attempts);
  RecordServiceCentre(s, reply);

  SendFramed(ctx, "AT+CSQ\r\n");
  ReadCollecting(ctx, reply, sizeof reply, attempts);
  if (const char* csq = std::strstr(reply, "+CSQ:")) {
    const int32_t value = ParseFirstNumber(csq);
    s->signal_quality = uint8_t(value <= kMaxSignal ? value : 0);
  }
  return 1;
}

int32_t ModemInit(PlcContext* ctx, int32_t attempts) {
  DriverState* s = abi::State(ctx);
  char reply[kInitReplySize] = {};

  SendFramed(ctx, "AT\r\n");
  ReadFirstAnswer(ctx, reply, sizeof reply, attempts);
  if (!std::strstr(reply, "OK")) {
    s->modem_ok = 0;
    return 0;
  }
  s->modem_ok = 1;
  s->figures.modem_answered = true;

  SendFramed(ctx, "ATE0\r\n");
  ReadFirstAnswer(ctx, reply, sizeof reply, attempts);
  SendFramed(ctx, "AT+CMGF=0\r\n");
  ReadFirstAnswer(ctx, reply, sizeof reply, attempts);
  QueryNetworkStatus(ctx, attempts);
  return 1;
}

}  // namespace smstag
