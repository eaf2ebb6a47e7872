/*
 * Carries messages between the host's buffers and the driver's two lists, each call working on its
 * list under that list's guard.
 */
#include "driver/queues.h"

#include <algorithm>
#include <cstring>

#include "codec/message_store.h"
#include "codec/request.h"
#include "platform/platform.h"
#include "state/device.h"
#include "state/driver_state.h"
#include "util/msg_list.h"

namespace smstag {

int32_t QueueSendRequest(PlcContext* ctx, const void* data) {
  if (!ctx || !data) return 0;
  DriverState* state = device::State(ctx);
  if (!state) return 0;
  // Measured before locking, so a long scan does not keep the worker waiting for queue_guard.
  const int32_t length = SendableRequestLength(data);
  if (length == 0) return 0;
  platform::LockGuard guard(state->queue_guard);
  if (state->send_queue.count >= kMaxQueuedRequests) return 0;
  // This count is not a unique number: after 0, 1 and 2, one removal makes the next request 2
  // again.
  MsgNode* node = MsgNode_New(uint16_t(state->send_queue.count), data, uint16_t(length));
  if (!node) return 0;
  MsgList_Append(&state->send_queue, node);
  return 1;
}

int32_t FetchMessage(PlcContext* ctx, void* dest, uint16_t key) {
  if (!ctx || !dest) return 0;
  DriverState* state = device::State(ctx);
  if (!state || !state->inbox_guard) return 0;
  platform::LockGuard hold(state->inbox_guard);
  MsgNode* node = MsgList_Find(&state->inbox, key);
  if (!node) return 0;
  // An empty message leaves dest untouched but is still removed and reported as found.
  if (node->data && node->len > 0)
    std::memcpy(dest, node->data, size_t(std::min<int32_t>(node->len, kFetchMax)));
  MsgList_Remove(&state->inbox, node);
  return 1;
}

}  // namespace smstag
