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
  return StoreRoom(held, raw_list, part_list);
}

void StoreMessages(MsgList* raw_list, MsgList* inbox, MsgList* part_list,
                   platform::Lock* inbox_guard) {
  if (!raw_list || !inbox || !part_list) return;
  MsgList fresh;
  MsgList_Init(&fresh);
  StoreMessages(raw_list, &fresh, part_list, platform::MonotonicMs());
  if (inbox_guard) {
    platform::LockGuard hold(inbox_guard);
    MsgList_AppendAll(inbox, &fresh);
  } else {
    MsgList_AppendAll(inbox, &fresh);
  }
}

}  // namespace smstag
