// The driver's private record, one per opened context.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "util/msg_list.h"
#include "util/storage_entries.h"

namespace smstag {

// A STATUS figure that is a count holds here instead of wrapping: a panel
// shows "at least this many".
constexpr uint16_t kFigureMax = 65535;
// The latest refusal's code before the first refusal.
constexpr uint16_t kNoRefusal = 65535;

// What the STATUS tag shows beside modem_ok, signal_quality and the lists.
// Counts run from PLC_Init; the worker writes them while the host's thread
// reads them.
struct StatusFigures {
  std::atomic<bool> modem_answered{false};  // an initialisation since PLC_Init found the modem
  std::atomic<uint16_t> requests_sent{0};   // every part to every recipient confirmed
  std::atomic<uint16_t> requests_given_up{0};
  std::atomic<uint16_t> latest_refusal{kNoRefusal};  // error number; 0 for a bare ERROR or silence
  std::atomic<uint16_t> left_in_modem{0};            // in the latest poll
  std::atomic<uint16_t> incomplete_delivered{0};     // multipart messages with the gap mark
  std::atomic<uint16_t> retries{0};                  // resends of a request's unconfirmed parts
};

// Adds n to a count, holding at kFigureMax.
inline void CountUp(std::atomic<uint16_t>* figure, int32_t n = 1) {
  if (n <= 0) return;
  uint16_t now = figure->load();
  uint16_t next;
  do {
    next = n >= kFigureMax - now ? kFigureMax : uint16_t(now + n);
  } while (!figure->compare_exchange_weak(now, next));
}

// A number as a figure's word shows it: 0 to kFigureMax.
inline uint16_t HeldFigure(int32_t value) {
  return uint16_t(value <= 0 ? 0 : value >= kFigureMax ? kFigureMax : value);
}

// Sets a figure that is not a count (a code, what the latest poll saw).
inline void SetFigure(std::atomic<uint16_t>* figure, int32_t value) {
  figure->store(HeldFigure(value));
}

struct DriverState {
  std::atomic<int32_t> modem_ok{0};
  std::atomic<uint8_t> signal_quality{0};
  std::atomic<int32_t> status_known{0};
  StatusFigures figures;
  char operator_name[32] = {};
  char smsc_number[20] = {};
  // The modem guard: taken with test_and_set, never waited for.
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  MsgList raw_list = {};
  // Requests to send, those waiting for a retry among them (each in its place).
  MsgList send_queue = {};
  // What each request's attempts have left to do, from its first attempt
  // until it leaves send_queue. Worker thread only.
  MsgList send_progress = {};
  // What is known of each storage index, and the deletions to make.
  StorageEntries entries;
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
  MsgList* lists[] = {&s->raw_list, &s->send_queue, &s->send_progress, &s->inbox, &s->part_list};
  for (MsgList* l : lists) MsgList_Clear(l);
  s->entries.Clear();
}

// The one way to make a device's state (PLC_Init, and every rig that stands
// in for it): guards and stop event made, lists empty. Null when any of them
// could not be made.
DriverState* CreateDriverState();
// Frees what CreateDriverState made, and every node left in the lists.
void DestroyDriverState(DriverState* s);

inline bool TryTakeBusy(DriverState* s) { return !s->busy.test_and_set(std::memory_order_acquire); }
inline void ReleaseBusy(DriverState* s) { s->busy.clear(std::memory_order_release); }

}  // namespace smstag
