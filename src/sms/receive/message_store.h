// From decoded PDUs to the received-message texts the host fetches:
//   sender "#" time stamp "#" [pad to an even offset] text (16-bit, low byte first)
// Single messages go to the inbox at once; parts wait in part_list until
// their message is whole.
#pragma once
#include <cstdint>

#include "platform/platform.h"
#include "sms/receive/deliver_pdu.h"
#include "util/msg_list.h"

namespace smstag {

struct PlcContext;

// A single message's text never passes this many bytes; a joined one never
// passes kJoinedTextMax; the host takes at most kFetchMax of either.
constexpr int32_t kSingleTextMax = 512;
constexpr int32_t kJoinedTextMax = 2048;
constexpr int32_t kFetchMax = 1024;
// A joined message's inbox key: this plus its reference modulo 256.
constexpr uint16_t kJoinedKeyBase = 500;

// The parts of one concatenated message found in part_list: same sender,
// reference and total.
struct PartGroup {
  uint8_t total;
  uint8_t seen;             // distinct sequence numbers held
  MsgList parts;            // keyed by part_seq; each node borrows a part_list record
  const DecodedPdu* first;  // the group's first record: its sender and reference
};

// Decodes every raw_list entry (key: storage index + 1, data: PDU hex) and
// empties raw_list. SMS-DELIVER single messages go to inbox under the same
// key, parts to part_list (key: reference, data: the whole record); anything
// else is dropped. Then joins what is whole. inbox_guard is held for each
// inbox append alone; null means no other thread can reach inbox.
void StoreMessages(MsgList* raw_list, MsgList* inbox, MsgList* part_list,
                   platform::Lock* inbox_guard);

// Joins every complete group of part_list into one inbox entry (key 500 + the
// reference modulo 256) in sequence order, with part 1's sender and time
// stamp, and removes its parts. Drops parts that can never be joined: a
// sequence number the group already holds, a total of 0, a sequence number
// of 0 or above the total. Incomplete groups wait for a later pass.
void AssembleParts(MsgList* part_list, MsgList* inbox, platform::Lock* inbox_guard);

// Copies the oldest inbox message with this key to dest (at most kFetchMax
// bytes, no terminator) and removes it, all under inbox_guard. 1 when found;
// 0, with dest untouched, otherwise.
int32_t FetchMessage(PlcContext* ctx, void* dest, uint16_t key);

}  // namespace smstag
