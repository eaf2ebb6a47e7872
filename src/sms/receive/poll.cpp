#include "sms/receive/poll.h"

#include <cstring>

#include "driver/driver_state.h"
#include "driver/host_abi.h"
#include "modem/exchange.h"
#include "platform/platform.h"
#include "sms/receive/cmgl.h"
#include "sms/receive/message_store.h"
#include "util/text.h"

namespace smstag {

namespace {

constexpr char kListCommand[] = "AT+CMGL=4\r\n";
constexpr uint32_t kReplyWaitMs = 100;

// One bit per key: which storage indices this listing showed.
class KeySet {
 public:
  void Add(uint16_t key) { bits_[key / 32] |= 1u << (key % 32); }
  bool Has(uint16_t key) const { return (bits_[key / 32] >> (key % 32)) & 1u; }

 private:
  uint32_t bits_[65536 / 32] = {};
};

bool IsHexLine(const char* from, const char* to) {
  for (const char* p = from; p < to; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F') || (*p >= 'a' && *p <= 'f')))
      return false;
  return true;
}

constexpr char kHeader[] = "+CMGL:";

bool IsHeader(const char* line) { return std::strncmp(line, kHeader, sizeof kHeader - 1) == 0; }

// The PDU line of the header ending at header_end: the first line after it
// that is empty or hex. Whole lines of anything else are noise on the line
// and passed over; a next header says that this entry has no PDU line.
// Null while the header's line end has not arrived.
const char* FindPdu(const char* header_end) {
  if (!header_end) return nullptr;
  const char* line = header_end + 2;
  for (;;) {
    const char* end = std::strstr(line, "\r\n");
    if (!end || IsHexLine(line, end) || IsHeader(line)) return line;
    line = end + 2;
  }
}

bool SameText(const MsgNode* node, const char* pdu, int32_t len) {
  if (node->len != len) return false;
  return len == 0 || std::memcmp(node->data, pdu, size_t(len)) == 0;
}

// A listed entry. A deletion that failed leaves its node behind, and the
// entry is listed again: it was stored already.
void TakeEntry(DriverState* state, uint16_t key, const char* pdu, int32_t len) {
  if (MsgNode* pending = MsgList_Find(&state->delete_list, key)) {
    if (SameText(pending, pdu, len)) return;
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
  if (raw) MsgList_Append(&state->raw_list, raw);
}

void DropVanished(DriverState* state, const KeySet& listed) {
  for (MsgNode* node = state->delete_list.head; node;) {
    MsgNode* next = node->next;
    if (!listed.Has(node->key)) MsgList_Remove(&state->delete_list, node);
    node = next;
  }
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

  PortWritePlain(ctx, kListCommand, int32_t(sizeof kListCommand - 1));
  platform::SleepMs(kReplyWaitMs);

  for (;;) {
    const int32_t have = int32_t(std::strlen(buf));
    const int32_t n = PortReadRaw(ctx, buf + have, kPollTextMax - have);
    buf[kPollTextMax] = 0;

    const char* header = std::strstr(buf, kHeader);
    if (!header) {
      listing_complete = std::strstr(buf, "OK") != nullptr;
      result = listing_complete ? 1 : 0;
      break;
    }

    // Every number comes from the header found: an unsolicited line
    // ("+CMTI: ...") may stand before it.
    const char* pdu = FindPdu(std::strstr(header, "\r\n"));
    if (pdu && IsHeader(pdu)) {
      // Nothing is known of this entry: it is neither stored nor deleted, and
      // the next poll lists it again. Its pending deletion, if any, stays.
      listed.Add(uint16_t(ParseCmglIndex(header)));
      const size_t rest = std::strlen(pdu);
      std::memmove(buf, pdu, rest);
      std::memset(buf + rest, 0, sizeof buf - rest);
      continue;
    }
    if (pdu && *pdu) {
      const int32_t available = int32_t(std::strlen(pdu));
      int32_t expected = 2 * ParseCmglLength(header);
      if (available > expected) {
        // The length leaves out the service-centre part: its length octet
        // and the octets it counts.
        uint16_t smsc_len = 0;
        ParseHex(pdu, &smsc_len, 1, 2);
        expected += 2 * smsc_len + 2;
      }
      const char* pdu_end = std::strstr(pdu, "\r\n");
      if (pdu_end || available == expected) {
        const uint16_t key = uint16_t(ParseCmglIndex(header));
        last_key = key;
        listed.Add(key);
        const int32_t len = pdu_end ? int32_t(pdu_end - pdu) : expected;
        TakeEntry(state, key, pdu, len);
        if (pdu_end) {
          // Keep the line end: the next header is searched from there.
          const size_t rest = std::strlen(pdu_end);
          std::memmove(buf, pdu_end, rest);
          std::memset(buf + rest, 0, sizeof buf - rest);
        } else {
          std::memset(buf, 0, sizeof buf);
        }
        continue;  // the next entry is looked at after the next read
      }
    }

    if (n > 0) continue;
    if (++empty_reads >= kPollEmptyReads) break;
  }

  if (last_key != 0) result = 1;
  if (listing_complete) DropVanished(state, listed);
  StoreMessages(&state->raw_list, &state->inbox, &state->part_list, state->inbox_guard);
  return result;
}

}  // namespace smstag
