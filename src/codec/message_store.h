// From decoded PDUs to the received-message texts the host fetches:
//   sender "#" time stamp "#" [pad to an even offset] text (16-bit, low byte first)
// Single messages go to the inbox at once; parts wait in part_list until
// their message is whole.
#pragma once
#include <cstdint>

#include "codec/deliver_pdu.h"
#include "util/msg_list.h"

namespace smstag {

// A single message's text never passes this many bytes; a joined one never
// passes kJoinedTextMax; the host takes at most kFetchMax of either.
constexpr int32_t kSingleTextMax = 512;
constexpr int32_t kJoinedTextMax = 2048;
constexpr int32_t kFetchMax = 1024;
// A joined message's inbox key: this plus its reference modulo 256.
constexpr uint16_t kJoinedKeyBase = 500;

// The messages inbox holds at most, and so the keys READID writes: room for a
// busy panel that fetches now and then. While the store is full the poll takes
// nothing more from the modem; the messages wait there.
constexpr int32_t kInboxMax = 200;
constexpr int32_t kReadIdMaxBytes = 2 * kInboxMax;

// A concatenated message still incomplete this long after its first part
// arrived goes to inbox as it stands (other peers wait 10 to 30 minutes). A
// part whose time stamp lies further than this from its group's first part
// belongs to another message.
constexpr uint64_t kIncompleteMs = 10 * 60 * 1000;
// The parts part_list holds after a pass: eight times the parts of the
// longest text a host can fetch (1024 bytes, 8 UCS-2 parts). Beyond it the
// group that has waited longest goes out incomplete.
constexpr int32_t kPartListMax = 64;
// Stands in a delivered text, as UCS-2, in the place of each missing part.
constexpr char16_t kMissingPartMark[] = u"[...]";

// A part_list entry's data: the part and when it arrived (MonotonicMs).
struct WaitingPart {
  DecodedPdu pdu;
  uint64_t arrived_ms;
};

// The parts of one concatenated message found in part_list: same sender,
// reference and total, no sequence number twice, time stamps close together.
struct PartGroup {
  uint8_t total;
  uint8_t seen;              // distinct sequence numbers held
  MsgList parts;             // keyed by part_seq; each node borrows a part_list record
  const WaitingPart* first;  // the group's first record: its sender, reference, arrival
  bool superseded;           // a later message took its identity: it goes out now
};

// How many more messages the store may take from the modem: each raw entry
// and each waiting part becomes at most one inbox message, so inbox never
// holds more than kInboxMax. inbox_count: what inbox holds now.
int32_t StoreRoom(int32_t inbox_count, const MsgList* raw_list, const MsgList* part_list);

// Decodes every raw_list entry (key: storage index + 1, data: PDU hex) and
// empties raw_list. SMS-DELIVER single messages go to inbox under the same
// key, parts to part_list (key: reference, data: a WaitingPart that arrived
// at now_ms); anything else is dropped. Then runs AssembleParts, and returns
// its count. No other thread may reach the lists during the call.
int32_t StoreMessages(MsgList* raw_list, MsgList* inbox, MsgList* part_list, uint64_t now_ms);

// Joins every complete group of part_list into one inbox entry (key 500 + the
// reference modulo 256) in sequence order, with part 1's sender and time
// stamp, and removes its parts. A group still incomplete kIncompleteMs after
// its first part arrived, one that a later message superseded, and, while
// more than kPartListMax parts wait, the oldest groups go out as they stand:
// kMissingPartMark in the place of each missing part, the sender and time
// stamp of the lowest part there. Drops parts that can never be joined (a
// total of 0, a sequence number of 0 or above the total) and a part identical
// to one its group holds. Returns how many of the messages it put in inbox
// lack a part.
int32_t AssembleParts(MsgList* part_list, MsgList* inbox, uint64_t now_ms);

}  // namespace smstag
