// What became of one part of a request for one recipient, decided from the
// modem's answer alone, and when a request with parts refused for now is
// tried again. Pure: the driver's send and the tool's follower both read it.
#pragma once
#include <cstdint>

#include "codec/at_reply.h"

namespace smstag {

enum class PartFate : uint8_t {
  kConfirmed,       // the PDU went out and the network may have it: never sent again
  kRefusedForNow,   // a passing cause: the part goes out again with the request's retry
  kRefusedForGood,  // the network or the SIM will not take it
};

// How the part's final wait ended.
enum class PartEnd : uint8_t { kNone, kOk, kError };

// The part's answer. `written`: its PDU text and Ctrl-Z went out whole after a
// prompt (false when the attempts ran out first). `cmgs`: "+CMGS: <mr>" came.
// `code`: the final result's "+CMS ERROR"/"+CME ERROR" number, or kCodeNone.
struct PartAnswer {
  bool written = false;
  bool cmgs = false;
  PartEnd end = PartEnd::kNone;
  int32_t code = kCodeNone;
};

// "OK", or "+CMGS:" whose "OK" never came, confirm: the network may have the
// message, and sending it again could deliver it twice. A passing cause
// (IsPassingCause), a bare "ERROR", no answer at all, or no prompt is refused
// for now; every other error number for good.
PartFate DecidePart(const PartAnswer& answer);

// TS 27.005 3.2.5 and TS 24.011 8.2.5.4 causes that a later attempt may get
// past: 38 network out of order, 41 temporary failure, 42 congestion, 47
// resources unavailable, 314 SIM busy, 331 no network service, 332 network
// timeout, 500 unknown error.
bool IsPassingCause(int32_t code);

// What a refusal shows as the latest refusal code: the error number, or 0 for
// a bare "ERROR", no answer or no prompt.
uint16_t RefusalCode(const PartAnswer& answer);

// A request is attempted at most this many times, the first included.
constexpr int32_t kMaxRequestAttempts = 4;

// The wait after the attempt numbered `made` (1 for the first) before the next
// one: 10 s, 60 s, 300 s; 0 once the attempts are spent.
uint32_t RetryDelayMs(int32_t made);

}  // namespace smstag
