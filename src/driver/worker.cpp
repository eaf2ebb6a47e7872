#include "driver/worker.h"

#include <new>

#include "codec/part_outcome.h"
#include "codec/request.h"
#include "modem/commands.h"
#include "modem/exchange.h"
#include "modem/modem_init.h"
#include "platform/clock.h"
#include "sms/receive/poll.h"
#include "sms/send/send_transaction.h"
#include "state/device.h"
#include "state/driver_state.h"

namespace smstag {
namespace {

constexpr uint32_t kBusyRetryMs = 100;
constexpr uint32_t kCycleSleepMs = 500;
constexpr int32_t kCycleInitAttempts = 3;

// Each deletion the storage entries hand out gets kDeleteTries in a row
// while the modem refuses; one that still fails waits for the next cycle
// without holding up the entries behind it. A deletion left unanswered ends
// the drain: a modem that stopped answering would cost every entry behind it
// the whole wait. Returns true when that happened.
bool DrainDeletions(PlcContext* ctx, DriverState* s) {
  s->entries.DrainBegins();
  uint16_t key = 0;
  while (s->entries.NextDeletion(&key)) {
    bool deleted = false, unsure = false;
    for (int i = 0; i < kDeleteTries && !deleted && !unsure; ++i)
      deleted = DeleteMessage(ctx, key, &unsure) == 1;
    s->entries.DeletionAnswered(key, unsure    ? DeleteOutcome::kUnanswered
                                     : deleted ? DeleteOutcome::kConfirmed
                                               : DeleteOutcome::kRefused);
    if (unsure) return true;
  }
  return false;
}

// The progress of a queued request, from its first attempt on: one block of
// the record and its todo in send_progress.
SendProgress* ProgressOf(DriverState* s, const MsgNode* request) {
  for (MsgNode* n = s->send_progress.head; n; n = n->next) {
    auto* p = reinterpret_cast<SendProgress*>(n->data);
    if (p->request == request) return p;
  }
  return nullptr;
}

SendProgress* NewProgress(DriverState* s, const MsgNode* request) {
  // A valid recipient takes at least two bytes of a request: the block fits a node.
  const int32_t recipients = CountValidRecipients(request->data);
  const int32_t bytes = int32_t(sizeof(SendProgress)) + recipients;
  if (bytes > 65535) return nullptr;
  MsgNode* node = MsgNode_New(0, nullptr, uint16_t(bytes));
  if (!node) return nullptr;
  auto* p = new (node->data) SendProgress;
  p->recipients = recipients;
  p->todo = node->data + sizeof(SendProgress);
  p->request = request;
  MsgList_Append(&s->send_progress, node);
  return p;
}

// The first queued request that may go out now: a fresh one, or one whose
// retry is due. Those waiting keep their places.
MsgNode* NextDue(DriverState* s) {
  const uint64_t now = platform::MonotonicMs();
  platform::LockGuard g(s->queue_guard);
  for (MsgNode* n = s->send_queue.head; n; n = n->next) {
    const SendProgress* p = ProgressOf(s, n);
    if (!p || p->due_ms <= now) return n;
  }
  return nullptr;
}

// After an attempt: the request waits for its retry while parts refused for
// now are left and attempts remain; otherwise it leaves the queue, counted
// once as sent or as given up.
void Settle(DriverState* s, MsgNode* head, SendProgress* p) {
  const bool due = HasPartsDue(*p);
  if (due && p->attempts < kMaxRequestAttempts) {
    p->due_ms = platform::MonotonicMs() + RetryDelayMs(p->attempts);
    return;
  }
  CountUp(due || p->refused_for_good ? &s->figures.requests_given_up : &s->figures.requests_sent);
  for (MsgNode* n = s->send_progress.head; n; n = n->next) {
    if (reinterpret_cast<SendProgress*>(n->data) != p) continue;
    MsgList_Remove(&s->send_progress, n);
    break;
  }
  platform::LockGuard g(s->queue_guard);
  MsgList_Remove(&s->send_queue, head);
}

// The request stays in the queue while it is sent: only this thread removes
// nodes. Returns whether an attempt was made.
bool SendStep(PlcContext* ctx, DriverState* s, MsgNode* head) {
  SendProgress* p = ProgressOf(s, head);
  if (!p) p = NewProgress(s, head);
  // The host's thread is setting the baud rate, or no memory for the
  // progress: keep the request for a later pass.
  if (!p || !TryTakeBusy(s)) {
    platform::SleepMs(kBusyRetryMs);
    return false;
  }
  if (p->attempts > 0) CountUp(&s->figures.retries);
  SendMessage(ctx, head->data, p);
  ReleaseBusy(s);
  // The close drops the request with the queue.
  if (!s->stop_requested) Settle(s, head, p);
  return true;
}

// True when a deletion went unanswered, or none could be asked: the tail of
// a listing cut short may still be arriving, and its "OK" would pass for a
// deletion's.
bool PollCycle(PlcContext* ctx, DriverState* s) {
  PollMessages(ctx);
  const bool unanswered = !ResyncIfOutOfStep(ctx) || DrainDeletions(ctx, s);
  ModemInit(ctx, kCycleInitAttempts, true);
  return unanswered;
}

}  // namespace

void WorkerLoop(void* arg) {
  auto* ctx = static_cast<PlcContext*>(arg);
  DriverState* s = device::State(ctx);
  // Fair turns: a poll cycle follows every sent request, so that a steady
  // stream of requests holds reception up by one request at most.
  bool just_sent = false;
  bool unanswered = false;  // in the last poll cycle's drain
  while (!s->stop_requested) {
    MsgNode* head = NextDue(s);
    if (head && !just_sent) {
      just_sent = SendStep(ctx, s, head);
      continue;
    }
    if (!TryTakeBusy(s)) {
      platform::SleepMs(kBusyRetryMs);
      continue;
    }
    unanswered = PollCycle(ctx, s);
    ReleaseBusy(s);
    // A cycle taken between two requests does not wait before the next one.
    const bool turn = just_sent;
    just_sent = false;
    if (turn && NextDue(s)) continue;
    platform::SleepMs(kCycleSleepMs);
  }
  // The close waits for this, and frees what is left undeleted: a modem that
  // just left a deletion unanswered is not given another one.
  if (!unanswered) DrainDeletions(ctx, s);
  // Nothing of the state may be touched after this: the close frees it.
  platform::EventSignal(s->stop_event);
}

}  // namespace smstag
