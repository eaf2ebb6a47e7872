/*
 * Applies the store's rules to the driver's lists, holding inbox_guard only while inbox itself is
 * read or extended.
 */
#include "sms/receive/inbox.h"

#include "platform/clock.h"

namespace smstag {

int32_t StoreRoom(const MsgList* raw_list, const MsgList* inbox, const MsgList* part_list,
                  platform::Lock* inbox_guard) {
  if (!inbox) return 0;
  int32_t held;
  if (inbox_guard) {
    platform::LockGuard hold(inbox_guard);
    held = inbox->count;
  } else {
    held = inbox->count;
  }
  // The guard is already released, so the result reflects inbox as it was when counted.
  return StoreRoom(held, raw_list, part_list);
}

void StoreMessages(DriverState* state) {
  if (!state) return;
  // Decoding and joining fill this private list without the guard.
  MsgList fresh;
  MsgList_Init(&fresh);
  CountUp(&state->figures.incomplete_delivered,
          StoreMessages(&state->raw_list, &fresh, &state->part_list, platform::MonotonicMs()));
  if (state->inbox_guard) {
    platform::LockGuard hold(state->inbox_guard);
    MsgList_AppendAll(&state->inbox, &fresh);
  } else {
    MsgList_AppendAll(&state->inbox, &fresh);
  }
}

}  // namespace smstag
