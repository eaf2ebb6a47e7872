// Tags: how the host names the driver's data, what reading or writing each
// does, and the two lists behind SEND and RECV that the host's thread reaches.
#include "driver/tags.h"

#include <algorithm>
#include <cstring>

#include "codec/message_store.h"
#include "codec/request.h"
#include "modem/commands.h"
#include "modem/modem_init.h"
#include "platform/platform.h"
#include "state/device.h"
#include "state/driver_state.h"
#include "util/msg_list.h"

namespace smstag {
namespace {

enum Request : uint64_t {
  kNone = 0,
  kSend = 1,
  kRecv = 2,
  kReadIds = 3,
  kSetBaud = 4,
  kSignal = 5,
  kStatus = 6
};

// A tag's address is its request times this plus, for RECV, the message key.
constexpr uint32_t kAddressDivisor = 1000;
// "RECV" addresses carry the message key above this base.
constexpr uint32_t kRecvBase = uint32_t(kRecv) * kAddressDivisor;

struct Keyword {
  const char* name;
  size_t len;
  Request request;
};
// Matched in this order over each keyword's own length; the first match decides.
constexpr Keyword kKeywords[] = {
    {"SEND", 4, kSend},      {"RECV", 4, kRecv},     {"READID", 6, kReadIds},
    {"SETIPR", 6, kSetBaud}, {"Signal", 6, kSignal}, {"STATUS", 6, kStatus},
};

// The STATUS tag's words, in the order the host reads them.
enum StatusWord {
  kWordModem,
  kWordSignal,
  kWordWaiting,
  kWordSent,
  kWordGivenUp,
  kWordRefusal,
  kWordForHost,
  kWordLeftInModem,
  kWordIncomplete,
  kWordRetries,
  kStatusWords
};
// Word kWordModem.
constexpr uint16_t kModemNeverAnswered = 0;
constexpr uint16_t kModemAnswers = 1;
constexpr uint16_t kModemStoppedAnswering = 2;

// Answers from the state alone, whatever the modem does: each list's guard is
// held for one read of its count, as the other tags hold it, and busy is never
// looked at, so the worker's exchanges do not hold it up.
uint32_t WriteStatus(DriverState* s, void* data) {
  int32_t queued, for_host;
  {
    platform::LockGuard g(s->queue_guard);
    queued = s->send_queue.count;
  }
  {
    platform::LockGuard g(s->inbox_guard);
    for_host = s->inbox.count < kInboxMax ? s->inbox.count : kInboxMax;  // what READID lists
  }
  const StatusFigures& f = s->figures;
  uint16_t words[kStatusWords];
  words[kWordModem] = s->modem_ok        ? kModemAnswers
                      : f.modem_answered ? kModemStoppedAnswering
                                         : kModemNeverAnswered;
  words[kWordSignal] = s->signal_quality;
  words[kWordWaiting] = HeldFigure(queued);
  words[kWordSent] = f.requests_sent;
  words[kWordGivenUp] = f.requests_given_up;
  words[kWordRefusal] = f.latest_refusal;
  words[kWordForHost] = HeldFigure(for_host);
  words[kWordLeftInModem] = f.left_in_modem;
  words[kWordIncomplete] = f.incomplete_delivered;
  words[kWordRetries] = f.retries;
  std::memcpy(data, words, sizeof words);
  return 1;
}

// At most kInboxMax words, whatever inbox holds: a host sizes its buffer by it.
uint32_t ListKeys(DriverState* s, void* data) {
  platform::LockGuard g(s->inbox_guard);
  auto* out = static_cast<uint8_t*>(data);
  int32_t written = 0;
  for (MsgNode* n = s->inbox.head; n && written < kInboxMax; n = n->next, out += 2, ++written)
    std::memcpy(out, &n->key, 2);
  return 1;
}

uint32_t SetBaud(PlcContext* ctx, DriverState* s, void* data) {
  if (!TryTakeBusy(s)) return 0;  // the worker is on the modem
  ModemInit(ctx, 1);
  const uint32_t result = uint32_t(SetBaudRate(ctx, static_cast<const char*>(data)));
  ReleaseBusy(s);
  return result;
}

}  // namespace

uint64_t TagAddress(const uint8_t* name, int32_t number) {
  for (const Keyword& k : kKeywords) {
    if (std::memcmp(name, k.name, k.len) != 0) continue;
    if (k.request == kRecv) return uint32_t(number) + kRecvBase;
    return k.request;
  }
  return kNone;
}

uint32_t AccessTag(PlcContext* ctx, DriverState* s, uint64_t passed, void* data) {
  if (passed == 0) return 0;
  // Before the modem's checks: a panel needs the figures most when the modem
  // is silent. The address itself only: 6000 and above stay refused.
  if (passed == kStatus) return WriteStatus(s, data);
  if (s->modem_ok == 0 || s->status_known == 0) return 0;

  const uint64_t request = passed > kRecvBase ? passed / kAddressDivisor : passed;
  switch (request) {
    case kSend:
      return uint32_t(QueueSendRequest(ctx, data));
    case kRecv: {
      const auto key = uint16_t(uint32_t(passed) % kAddressDivisor);
      return uint32_t(FetchMessage(ctx, data, key));
    }
    case kReadIds:
      return ListKeys(s, data);
    case kSetBaud:
      return SetBaud(ctx, s, data);
    case kSignal: {
      const uint16_t word = s->signal_quality;
      std::memcpy(data, &word, 2);
      return 1;
    }
    default:
      return 0;
  }
}

int32_t QueueSendRequest(PlcContext* ctx, const void* data) {
  if (!ctx || !data) return 0;
  DriverState* state = device::State(ctx);
  if (!state) return 0;
  const int32_t length = SendableRequestLength(data);
  if (length == 0) return 0;
  platform::LockGuard guard(state->queue_guard);
  if (state->send_queue.count >= kMaxQueuedRequests) return 0;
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
  if (node->data && node->len > 0)
    std::memcpy(dest, node->data, size_t(std::min<int32_t>(node->len, kFetchMax)));
  MsgList_Remove(&state->inbox, node);
  return 1;
}

}  // namespace smstag
