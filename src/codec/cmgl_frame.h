// The framing of a PDU-mode listing's entries (TS 27.005 3.4.2): whether a
// PDU line holds every character its header announces. Text only, read up to
// its terminator; the lines themselves come from codec/at_reply.h.
#pragma once
#include <cstddef>
#include <cstdint>

namespace smstag {

constexpr char kCmglHeader[] = "+CMGL:";

// Every character in [from, to) is a hex digit.
bool IsHexLine(const char* from, const char* to);

// The hex characters of a whole PDU: the service-centre part, whose length
// octet starts the PDU (when two hex digits are there), and the length the
// header lists, which leaves that part out.
int32_t ListedHexLength(const char* header, const char* pdu, int32_t len);
// Fewer characters than the header says: the line was cut (a modem that lost
// power mid-line says "RDY" next).
bool ShorterThanListed(const char* header, const char* pdu, int32_t len);
// The length of a PDU whose line end has not come yet, when every character
// of it is there: 2 x (the service-centre part and the listed length), all
// hex. Otherwise -1: the entry is waited for.
int32_t WholeByLength(const char* header, const char* pdu);

}  // namespace smstag
