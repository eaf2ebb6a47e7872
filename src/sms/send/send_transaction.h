// One queued request handed to the network: every valid recipient, every
// part, each part by one AT+CMGS exchange in PDU mode (TS 27.005 3.5.1).
#pragma once
#include <cstdint>

namespace smstag {

struct PlcContext;

// Failed attempts one call tolerates before it gives parts up at once.
constexpr int32_t kMaxFailures = 5;

// What a request's attempts have left to do, kept with it while it waits for
// a retry: a retry sends only the parts still due, each exactly as first
// written (same reference, sequence number and total). The caller owns todo.
struct SendProgress {
  int32_t attempts = 0;  // made at the request so far
  uint64_t due_ms = 0;   // when the next attempt may start (monotonic)
  bool ref_taken = false;
  uint8_t concat_ref = 0;         // the request's, once taken
  bool refused_for_good = false;  // some part will never go out
  int32_t recipients = 0;         // entries of todo: CountValidRecipients
  uint8_t* todo = nullptr;        // per valid recipient, bit i while part i + 1 is due
  const void* request = nullptr;  // whose progress this is (the worker's lookup)
};

// Whether any part of any recipient is still due.
bool HasPartsDue(const SendProgress& progress);

// Sends request (a queued copy, see QueueSendRequest) to each of its valid
// recipients and returns 1 when the last part sent was confirmed (see
// DecidePart), else 0. With progress, sends only the parts its todo holds
// due, and records each part's fate there (a first attempt fills todo); the
// attempt is counted in it. Recipients that are not valid numbers are skipped
// without any modem traffic. Runs on the worker while it holds busy;
// allocates nothing and touches no list.
int32_t SendMessage(PlcContext* ctx, const uint8_t* request, SendProgress* progress = nullptr);

}  // namespace smstag
