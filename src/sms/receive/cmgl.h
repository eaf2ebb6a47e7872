// The header line of one entry of the PDU-mode listing (TS 27.005 3.4.2):
//   +CMGL: <index>,<stat>,[<alpha>],<length>\r\n
// Both readers look at the first line of text alone and read nothing after
// its end or the terminator. Characters other than digits inside a number are
// passed over.
#pragma once
#include <cstdint>

namespace smstag {

// The number between the line's first space and the next comma, plus 1: the
// storage index + 1. -1 for null text or no space; 1 when no comma follows.
int32_t ParseCmglIndex(const char* text);

// The <length> field: the octets of the PDU after its service-centre part.
// It is the number after the line's last comma, once the line's "\r\n" has
// arrived: the third comma with an empty or plain <alpha>, the second on
// modems that leave <alpha> out. -1 for null text or no space; 0 while the
// line end is missing, or with fewer than two commas.
int32_t ParseCmglLength(const char* text);

}  // namespace smstag
