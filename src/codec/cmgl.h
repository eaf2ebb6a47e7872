// The header line of one entry of the PDU-mode listing (TS 27.005 3.4.2):
//   +CMGL: <index>,<stat>,[<alpha>],<length>\r\n
// Both readers look at the first line of text alone and read nothing after
// its end or the terminator. Characters other than digits inside the length
// are passed over; an index must be digits alone.
#pragma once
#include <cstdint>

namespace smstag {

// Storage indices from this one on are left in the modem: their keys would
// pass 999, the highest a RECV tag fetches (1000 to 3999 address other tags).
constexpr int32_t kStorageIndexLimit = 999;

// The number between the line's first space and the next comma, plus 1: the
// storage index + 1, never wrapped (an index beyond 99999 reads as 100000).
// -1 for null text or no space; 0 when the index cannot be read: no comma
// follows, or anything but digits (and spaces around them) stands before it.
int32_t ParseCmglIndex(const char* text);

// Whether an entry with this ParseCmglIndex result may be stored and deleted.
inline bool IsFetchableIndexKey(int32_t key) { return key >= 1 && key <= kStorageIndexLimit; }

// The <length> field: the octets of the PDU after its service-centre part.
// It is the number after the line's last comma, once the line's "\r\n" has
// arrived: the third comma with an empty or plain <alpha>, the second on
// modems that leave <alpha> out. -1 for null text or no space; 0 while the
// line end is missing, or with fewer than two commas.
int32_t ParseCmglLength(const char* text);

}  // namespace smstag
