#include "sms/receive/poll.h"

#include <cstring>

#include "driver/driver_state.h"
#include "driver/host_abi.h"
#include "modem/exchange.h"
#include "platform/platform.h"
#include "sms/receive/cmgl.h"
#include "sms/receive/message_store.h"
#include "util/key_set.h"
#include "util/text.h"

namespace smstag {

namespace {

constexpr char kListCommand[] = "AT+CMGL=4\r\n";
constexpr uint32_t kReplyWaitMs = 100;

bool IsHexLine(const char* from, const char* to) {
  for (const char* p = from; p < to; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F') || (*p >= 'a' && *p <= 'f')))
      return false;
  return true;
}

constexpr char kHeader[] = "+CMGL:";

bool IsHeader(const char* line) { return std::strncmp(line, kHeader, sizeof kHeader - 1) == 0; }

bool IsFinalLine(const char* line, const char* end) {
  const size_t len = size_t(end - line);
  return (len == 2 && std::strncmp(line, "OK", 2) == 0) ||
         (len == 5 && std::strncmp(line, "ERROR", 5) == 0) ||
         std::strncmp(line, "+CMS ERROR:", 11) == 0 || std::strncmp(line, "+CME ERROR:", 11) == 0;
}

// The PDU line of the header ending at header_end: the first line after it
// that is empty or hex. Whole lines of anything else are noise on the line
// and passed over; a next header or the final result says that this entry
// has no PDU line. Null while the header's line end has not arrived.
const char* FindPdu(const char* header_end) {
  if (!header_end) return nullptr;
  const char* line = header_end + 2;
  for (;;) {
    const char* end = std::strstr(line, "\r\n");
    if (!end || IsHexLine(line, end) || IsHeader(line) || IsFinalLine(line, end)) return line;
    line = end + 2;
  }
}

bool StartsFinalLine(const char* line) {
  const char* end = std::strstr(line, "\r\n");
  return end && IsFinalLine(line, end);
}

bool SameText(const MsgNode* node, const char* pdu, int32_t len) {
  if (node->len != len) return false;
  return len == 0 || std::memcmp(node->data, pdu, size_t(len)) == 0;
}

// A listed entry. A deletion that failed leaves its node behind, and the
// entry is listed again: it was stored already.
void TakeEntry(DriverState* state, uint16_t key, const char* pdu, int32_t len) {
  // A full store takes nothing new: the entry waits in the modem, undeleted.
  const MsgNode* stored = MsgList_Find(&state->delete_list, key);
  if (len > 0 && !(stored && SameText(stored, pdu, len)) &&
      StoreRoom(&state->raw_list, &state->inbox, &state->part_list, state->inbox_guard) == 0)
    return;
  if (MsgNode* cut = MsgList_Find(&state->cut_list, key)) MsgList_Remove(&state->cut_list, cut);
  if (MsgNode* pending = MsgList_Find(&state->delete_list, key)) {
    if (SameText(pending, pdu, len)) {
      state->deletable.Add(key);
      return;
    }
    // The index holds another message now; the old one went after all.
    MsgList_Remove(&state->delete_list, pending);
  }
  // An empty PDU line has nothing to decode: it is only deleted. Otherwise
  // both nodes or neither: a message deleted unstored is lost, one stored
  // undeleted comes back with every poll.
  MsgNode* deletion = MsgNode_New(key, len > 0 ? pdu : nullptr, uint16_t(len));
  MsgNode* raw = len > 0 ? MsgNode_New(key, pdu, uint16_t(len)) : nullptr;
  if (!deletion || (len > 0 && !raw)) {
    MsgList discard;
    MsgList_Init(&discard);
    MsgList_Append(&discard, deletion);
    MsgList_Append(&discard, raw);
    MsgList_Clear(&discard);
    return;
  }
  MsgList_Append(&state->delete_list, deletion);
  state->deletable.Add(key);
  state->unlisted_once.Remove(key);
  if (raw) MsgList_Append(&state->raw_list, raw);
}

void DropVanished(MsgList* list, const KeySet& listed) {
  for (MsgNode* node = list->head; node;) {
    MsgNode* next = node->next;
    if (!listed.Has(node->key)) MsgList_Remove(list, node);
    node = next;
  }
}

// After a complete listing: a pending deletion whose index it did not show,
// for the second complete listing in a row, is gone from the modem.
void DropVanishedDeletions(DriverState* state, const KeySet& listed) {
  for (MsgNode* node = state->delete_list.head; node;) {
    MsgNode* next = node->next;
    const uint16_t key = node->key;
    if (listed.Has(key)) {
      state->unlisted_once.Remove(key);
    } else if (state->unlisted_once.Has(key)) {
      state->unlisted_once.Remove(key);
      MsgList_Remove(&state->delete_list, node);
    } else {
      state->unlisted_once.Add(key);
    }
    node = next;
  }
}

// The hex characters of a whole PDU: the service-centre part, whose length
// octet starts the PDU (when two characters are there), and the length the
// header lists, which leaves that part out.
int32_t ListedHexLength(const char* header, const char* pdu, int32_t len) {
  uint16_t smsc_len = 0;
  if (len >= 2) ParseHex(pdu, &smsc_len, 1, 2);
  return 2 * ParseCmglLength(header) + 2 * smsc_len + 2;
}

// Fewer characters than the header says: the line was cut (a modem that lost
// power mid-line says "RDY" next).
bool ShorterThanListed(const char* header, const char* pdu, int32_t len) {
  if (len == 0) return ParseCmglLength(header) > 0;
  return len < ListedHexLength(header, pdu, len);
}

// Whether a PDU line shorter than listed is taken now: only when this index
// showed the same text before. A cut line differs from the whole one the next
// listing brings; a modem whose lengths are wrong still gets its entries
// taken, one listing later.
bool SeenCutBefore(DriverState* state, uint16_t key, const char* pdu, int32_t len) {
  MsgNode* seen = MsgList_Find(&state->cut_list, key);
  const bool same = seen && SameText(seen, pdu, len);
  if (seen) MsgList_Remove(&state->cut_list, seen);
  if (!same)
    MsgList_Append(&state->cut_list, MsgNode_New(key, len > 0 ? pdu : nullptr, uint16_t(len)));
  return same;
}

// Moves the text from `from` on to the front of the buffer; the rest is zero.
void Cut(char* buf, const char* from) {
  const size_t rest = std::strlen(from);
  std::memmove(buf, from, rest);
  std::memset(buf + rest, 0, kPollTextMax - rest);
}

enum class Outcome { kNone, kOk, kError };

// The final result among the text's whole lines.
Outcome FinalResult(const char* text) {
  for (const char* line = text, *end; (end = std::strstr(line, "\r\n")); line = end + 2) {
    if (!IsFinalLine(line, end)) continue;
    return std::strncmp(line, "OK", 2) == 0 ? Outcome::kOk : Outcome::kError;
  }
  return Outcome::kNone;
}

// Whole lines without a header are noise; only a line still arriving is kept.
void KeepLastLine(char* buf) {
  const char* last = buf;
  for (const char* end; (end = std::strstr(last, "\r\n"));) last = end + 2;
  if (last != buf) Cut(buf, last);
}

// The length of a PDU whose line end has not come yet, when every character
// of it is there: 2 x (the service-centre part and the listed length), all
// hex. Otherwise -1: the entry is waited for.
int32_t WholeByLength(const char* header, const char* pdu) {
  const int32_t available = int32_t(std::strlen(pdu));
  if (available < 2 || !IsHexLine(pdu, pdu + available)) return -1;
  return available == ListedHexLength(header, pdu, available) ? available : -1;
}

}  // namespace

int32_t PollMessages(PlcContext* ctx) {
  if (!ctx) return 0;
  DriverState* state = abi::State(ctx);
  if (!state) return 0;

  char buf[kPollTextMax + 1] = {};
  KeySet listed;
  int32_t empty_reads = 0;
  uint16_t last_key = 0;
  int32_t result = 0;
  bool listing_complete = false;
  bool reply_begun = false;
  bool ended = false;  // at its final result

  state->deletable.Clear();
  // A stale "OK" would end the listing before it began, and make it look
  // complete and empty.
  DiscardPending(ctx);
  PortWritePlain(ctx, kListCommand, int32_t(sizeof kListCommand - 1));
  platform::SleepMs(kReplyWaitMs);

  // A modem may need a while to begin a long listing. One judged away gets
  // the same wait: a listing it begins later would be taken by the next
  // command for its answer, and the modem would be judged away again.
  int32_t start_waits = kListingStartWaits;
  int32_t bytes = 0, stalled = 0;
  // Whatever the line brings, a poll reads a bounded amount of it.
  while (bytes < kPollMaxBytes && stalled < kPollStallBytes) {
    const int32_t have = int32_t(std::strlen(buf));
    const int32_t n = PortReadText(ctx, buf + have, kPollTextMax - have);
    reply_begun = reply_begun || n > 0;
    bytes += n;
    stalled += n;
    if (!reply_begun && start_waits-- > 0) {
      platform::SleepMs(kReplyWaitMs);
      continue;
    }

    const char* header = std::strstr(buf, kHeader);
    if (!header) {
      // The reply ends with its final result; until then the rest is waited
      // for, or the next command would read it as its own answer.
      const Outcome outcome = FinalResult(buf);
      if (outcome != Outcome::kNone) {
        ended = true;
        listing_complete = outcome == Outcome::kOk;
        result = listing_complete ? 1 : 0;
        break;
      }
      if (!reply_begun) break;  // the modem is away: the poll ends at once
      KeepLastLine(buf);        // a header may be arriving
      if (n > 0) continue;
      if (++empty_reads >= kPollEmptyReads) break;
      continue;
    }
    // Whatever stands before the header (an unsolicited "+CMTI: ...", the
    // last entry's line end) is done with; the numbers come from the header.
    if (header != buf) {
      Cut(buf, header);
      header = buf;
    }

    const char* pdu = FindPdu(std::strstr(header, "\r\n"));
    if (pdu && (IsHeader(pdu) || StartsFinalLine(pdu))) {
      // Nothing is known of this entry: it is neither stored nor deleted, and
      // the next poll lists it again. Its pending deletion, if any, stays.
      const int32_t index_key = ParseCmglIndex(header);
      if (IsFetchableIndexKey(index_key)) listed.Add(uint16_t(index_key));
      Cut(buf, pdu);
      continue;
    }
    if (pdu && *pdu) {
      const char* pdu_end = std::strstr(pdu, "\r\n");
      const int32_t len = pdu_end ? int32_t(pdu_end - pdu) : WholeByLength(header, pdu);
      // An index that cannot be read, or whose key no RECV tag can fetch: the
      // entry is passed over, neither stored nor deleted.
      const int32_t index_key = ParseCmglIndex(header);
      const bool usable = IsFetchableIndexKey(index_key);
      const uint16_t key = uint16_t(usable ? index_key : 0);
      if (usable && pdu_end && ShorterThanListed(header, pdu, len) &&
          !SeenCutBefore(state, key, pdu, len)) {
        // Neither stored nor deleted: the next poll lists it again.
        listed.Add(key);
        Cut(buf, pdu_end);
        continue;
      }
      if (len >= 0) {
        if (usable) {
          last_key = key;
          listed.Add(key);
          TakeEntry(state, key, pdu, len);
        }
        stalled = 0;
        if (pdu_end) {
          Cut(buf, pdu_end);  // keeps the line end before the next header
        } else {
          std::memset(buf, 0, kPollTextMax);
        }
        continue;  // the next entry is looked at after the next read
      }
    }

    if (n > 0) continue;
    if (++empty_reads >= kPollEmptyReads) break;
  }

  // A listing cut off by its bounds goes on arriving.
  if (reply_begun && !ended) MarkOutOfStep(ctx);
  if (last_key != 0) result = 1;
  if (listing_complete) {
    DropVanishedDeletions(state, listed);
    DropVanished(&state->cut_list, listed);
  }
  StoreMessages(&state->raw_list, &state->inbox, &state->part_list, state->inbox_guard);
  return result;
}

}  // namespace smstag
