/*
 * Makes and frees a device's record as a unit: a creation that fails partway hands the partial
 * record to the destroyer, which therefore skips null handles.
 */
#include "state/driver_state.h"

#include <new>

namespace smstag {

DriverState* CreateDriverState() {
  auto* s = new (std::nothrow) DriverState{};
  if (!s) return nullptr;
  s->queue_guard = platform::LockCreate();
  s->inbox_guard = platform::LockCreate();
  s->stop_event = platform::EventCreate();
  if (!s->queue_guard || !s->inbox_guard || !s->stop_event) {
    DestroyDriverState(s);
    return nullptr;
  }
  return s;
}

void DestroyDriverState(DriverState* s) {
  if (!s) return;
  // Deleting the record would not free these nodes: MsgList has no destructor.
  ClearLists(s);
  if (s->queue_guard) platform::LockDestroy(s->queue_guard);
  if (s->inbox_guard) platform::LockDestroy(s->inbox_guard);
  if (s->stop_event) platform::EventClose(s->stop_event);
  delete s;
}

}  // namespace smstag
