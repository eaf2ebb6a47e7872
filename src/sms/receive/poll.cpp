#include "sms/receive/poll.h"

#include <cstring>

#include "codec/cmgl.h"
#include "codec/cmgl_frame.h"
#include "modem/exchange.h"
#include "platform/platform.h"
#include "sms/receive/inbox.h"
#include "state/driver_state.h"
#include "state/host_abi.h"
#include "util/key_set.h"

namespace smstag {

namespace {

constexpr char kListCommand[] = "AT+CMGL=4\r\n";
constexpr uint32_t kReplyWaitMs = 100;

// Moves the text from `from` on to the front of the reception buffer.
void Cut(char* buf, const char* from) { CutFront(buf, from, kPollTextMax); }

// One listed entry with its PDU line (len characters) handed over to the
// storage entries. False for a line cut short and not taken.
bool HandOver(DriverState* state, const char* header, uint16_t key, const char* pdu, int32_t len,
              bool line_ended) {
  const bool cut = line_ended && ShorterThanListed(header, pdu, len);
  const bool room =
      StoreRoom(&state->raw_list, &state->inbox, &state->part_list, state->inbox_guard) > 0;
  return state->entries.Listed(key, pdu, len, cut, room, &state->raw_list);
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

  state->entries.ListingBegins();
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

    const char* header = std::strstr(buf, kCmglHeader);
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
      if (!reply_begun) break;          // the modem is away: the poll ends at once
      KeepLastLine(buf, kPollTextMax);  // a header may be arriving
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
    if (pdu && (IsCmglHeader(pdu) || StartsFinalLine(pdu))) {
      // Nothing is known of this entry: the next poll lists it again.
      const int32_t index_key = ParseCmglIndex(header);
      if (IsFetchableIndexKey(index_key)) {
        listed.Add(uint16_t(index_key));
        state->entries.ListedNoText(uint16_t(index_key));
      }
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
      if (len >= 0) {
        bool taken = true;
        if (usable) {
          listed.Add(key);
          taken = HandOver(state, header, key, pdu, len, pdu_end != nullptr);
          if (taken) last_key = key;
        }
        if (taken) stalled = 0;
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
  if (listing_complete) state->entries.CompleteListingEnds(listed);
  StoreMessages(state);
  return result;
}

}  // namespace smstag
