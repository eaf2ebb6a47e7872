// One poll of the modem's message storage: "AT+CMGL=4" (TS 27.005 3.4.2,
// all messages, PDU mode), each listed entry queued for decoding and for
// deletion, then the store.
#pragma once
#include <cstdint>

namespace smstag {

struct PlcContext;

// The reception buffer: this much text and one zero byte that is never written.
constexpr int32_t kPollTextMax = 512;
// Empty reads allowed in one poll while an entry is incomplete.
constexpr int32_t kPollEmptyReads = 300;
// Reads, each after a 100 ms pause, that wait for a listing to begin.
constexpr int32_t kListingStartWaits = 10;
// PDU text one poll takes at most: a listing of 170 entries of the longest
// PDU (TS 23.040: 164 TPDU octets, 12 of service centre, as hex, and a
// header) fits. Entries beyond it are read over and wait in the modem for
// the next poll.
constexpr int32_t kPollMaxBytes = 65536;
// A listing is read to its final result, up to this much text or this long.
constexpr int32_t kListingMaxBytes = 1 << 20;
constexpr uint32_t kListingCeilingMs = 120000;
// Text read without an entry taken: a whole entry with a few unsolicited
// lines around it is well under this, so only a line in trouble reaches it.
constexpr int32_t kPollStallBytes = 2048;

// Lists the storage and, per entry (key = storage index + 1), appends the
// PDU hex to raw_list and queues with the storage entries a deletion whose
// data is that same hex. A PDU is the next line of hex after its header, read whole: ended by
// its line end, or with every character the header announces (service-centre
// part included). The reply is read up to its final result, whatever the
// modem's line ends; unsolicited lines anywhere are set aside. Entries are
// handed over only when the listing did not end in an error result. A listing
// that has not begun after kListingStartWaits more reads ends the poll; 300
// empty reads in all, kListingMaxBytes, kListingCeilingMs, kPollStallBytes
// without an entry taken, or a close, end it. An entry already waiting for
// deletion with the same hex is neither stored nor queued again; one whose
// hex changed replaces its deletion. A deletion whose index two listings in a
// row that ended with "OK" no longer show is dropped. StoreMessages runs at
// the end whatever happened. Returns 1 when an entry was taken or the listing
// ended with "OK", else 0.
int32_t PollMessages(PlcContext* ctx);

}  // namespace smstag
