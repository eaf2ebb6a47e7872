#include "driver/worker.h"

#include "modem/commands.h"
#include "modem/exchange.h"
#include "modem/modem_init.h"
#include "sms/receive/poll.h"
#include "sms/send/send_transaction.h"
#include "state/driver_state.h"
#include "state/host_abi.h"

namespace smstag {
namespace {

constexpr uint32_t kBusyRetryMs = 100;
constexpr uint32_t kCycleSleepMs = 500;
constexpr int32_t kCycleInitAttempts = 3;

// Each entry the storage entries let us delete gets kDeleteTries in a row
// while the modem refuses.
// One that still fails stays for the next cycle without holding up the
// entries behind it; while stopping it is dropped, so that the close that
// waits for us returns. A deletion left unanswered may have been done, and
// the index may then hold a new message: it waits until a listing shows the
// old text there again. It also ends the drain: a modem that stopped
// answering would cost every entry behind it the whole wait. Returns true
// when that happened.
bool DrainDeletions(PlcContext* ctx, DriverState* s, bool stopping) {
  MsgNode* node = s->delete_list.head;
  while (node) {
    MsgNode* next = node->next;
    bool deleted = false, unsure = false;
    const bool may = s->entries.MayDelete(node->key);
    for (int i = 0; i < kDeleteTries && !deleted && !unsure && may; ++i)
      deleted = DeleteMessage(ctx, node->key, &unsure) == 1;
    if (unsure) {
      s->entries.DeleteUnanswered(node->key);
    } else if (deleted) {
      s->entries.DeleteConfirmed(node->key);
    } else if (may) {
      s->entries.DeleteRefused(node->key);
    }
    if (deleted || stopping) MsgList_Remove(&s->delete_list, node);
    if (unsure) return true;
    node = next;
  }
  return false;
}

// The head stays in the queue while it is sent: only this thread removes nodes.
// Returns whether it was sent.
bool SendStep(PlcContext* ctx, DriverState* s, MsgNode* head) {
  if (!TryTakeBusy(s)) {
    // The host's thread is setting the baud rate: keep the request for a later pass.
    platform::SleepMs(kBusyRetryMs);
    return false;
  }
  SendMessage(ctx, head->data);
  ReleaseBusy(s);
  platform::LockGuard g(s->queue_guard);
  MsgList_Remove(&s->send_queue, head);  // one attempt, whatever the outcome
  return true;
}

bool QueueHolds(DriverState* s) {
  platform::LockGuard g(s->queue_guard);
  return s->send_queue.head != nullptr;
}

// True when a deletion went unanswered, or none could be asked: the tail of
// a listing cut short may still be arriving, and its "OK" would pass for a
// deletion's.
bool PollCycle(PlcContext* ctx, DriverState* s) {
  PollMessages(ctx);
  const bool unanswered = !ResyncIfOutOfStep(ctx) || DrainDeletions(ctx, s, false);
  ModemInit(ctx, kCycleInitAttempts, true);
  return unanswered;
}

}  // namespace

void WorkerLoop(void* arg) {
  auto* ctx = static_cast<PlcContext*>(arg);
  DriverState* s = abi::State(ctx);
  // Fair turns: a poll cycle follows every sent request, so that a steady
  // stream of requests holds reception up by one request at most.
  bool just_sent = false;
  bool unanswered = false;  // in the last poll cycle's drain
  while (!s->stop_requested) {
    MsgNode* head;
    {
      platform::LockGuard g(s->queue_guard);
      head = s->send_queue.head;
    }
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
    if (turn && QueueHolds(s)) continue;
    platform::SleepMs(kCycleSleepMs);
  }
  // The close waits for this: a modem that just left a deletion unanswered is
  // not given another one.
  if (!unanswered) DrainDeletions(ctx, s, true);
  // Nothing of the state may be touched after this: the close frees it.
  platform::EventSignal(s->stop_event);
}

}  // namespace smstag
