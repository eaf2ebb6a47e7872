// The driver's private record, one per opened context.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "state/storage_entries.h"
#include "util/msg_list.h"

namespace smstag {

struct DriverState {
  std::atomic<int32_t> modem_ok{0};
  std::atomic<uint8_t> signal_quality{0};
  std::atomic<int32_t> status_known{0};
  char operator_name[32] = {};
  char smsc_number[20] = {};
  // The modem guard: taken with test_and_set, never waited for.
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  MsgList raw_list = {};
  MsgList send_queue = {};
  // Deletions to make (key, the PDU text each was made for).
  MsgList delete_list = {};
  // What is known of each storage index: which deletions may be made now.
  StorageEntries entries{&delete_list};
  MsgList inbox = {};
  MsgList part_list = {};
  uint8_t concat_ref = 0;
  // A wait ended at its bounds without its final result: the answer may
  // still be on its way. Worker thread only.
  bool out_of_step = false;
  platform::Lock* queue_guard = nullptr;
  std::atomic<bool> stop_requested{false};
  platform::Lock* inbox_guard = nullptr;
  platform::Event* stop_event = nullptr;
  platform::Thread* worker = nullptr;  // joined by the close
};

// Frees every node of every list: the close, and any rig that makes a state.
inline void ClearLists(DriverState* s) {
  MsgList* lists[] = {&s->raw_list, &s->send_queue, &s->delete_list, &s->inbox, &s->part_list};
  for (MsgList* l : lists) MsgList_Clear(l);
  s->entries.Clear();
}

inline bool TryTakeBusy(DriverState* s) { return !s->busy.test_and_set(std::memory_order_acquire); }
inline void ReleaseBusy(DriverState* s) { s->busy.clear(std::memory_order_release); }

}  // namespace smstag
