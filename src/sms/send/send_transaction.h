// One queued request handed to the network: every valid recipient, every
// part, each part by one AT+CMGS exchange in PDU mode (TS 27.005 3.5.1).
#pragma once
#include <cstdint>

namespace smstag {

struct PlcContext;

// Failed attempts one call tolerates before it gives parts up at once.
constexpr int32_t kMaxFailures = 5;

// Sends request (a queued copy, see QueueSendRequest) to each of its valid
// recipients and returns the outcome of the last part: 1 when "OK" confirmed
// it, 0 when it was given up or answered otherwise (a lone "+CMGS:" keeps the
// outcome before it). Recipients that are not valid numbers are skipped
// without any modem traffic. Runs on the worker while it holds busy; allocates
// nothing and touches no list.
int32_t SendMessage(PlcContext* ctx, const uint8_t* request);

}  // namespace smstag
