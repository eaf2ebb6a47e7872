// The store's rules on the driver's own lists, with inbox shared with the
// host's thread: these take inbox_guard around each touch of inbox, and read
// the clock. A null guard means that no other thread can reach inbox.
#pragma once
#include <cstdint>

#include "codec/message_store.h"
#include "platform/platform.h"
#include "state/driver_state.h"
#include "util/msg_list.h"

namespace smstag {

// StoreRoom with inbox's count read under inbox_guard.
int32_t StoreRoom(const MsgList* raw_list, const MsgList* inbox, const MsgList* part_list,
                  platform::Lock* inbox_guard);

// StoreMessages on the state's lists at the clock's time. What it delivers is
// built aside and linked to inbox in one step under inbox_guard: the host's
// thread waits only for the link. Counts what went out with a part missing.
void StoreMessages(DriverState* state);

}  // namespace smstag
