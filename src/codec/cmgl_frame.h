// The framing of a PDU-mode listing as it arrives (TS 27.005 3.4.2): where
// an entry's PDU line is, whether it is whole, and how the reply ends. Text
// only, read up to its terminator; nothing here touches the port.
#pragma once
#include <cstddef>
#include <cstdint>

namespace smstag {

constexpr char kCmglHeader[] = "+CMGL:";

// Every character in [from, to) is a hex digit.
bool IsHexLine(const char* from, const char* to);
bool IsCmglHeader(const char* line);
// OK, ERROR, +CMS ERROR: or +CME ERROR: from line to its end (its "\r\n").
bool IsFinalLine(const char* line, const char* end);
// The text starts with a whole final result line.
bool StartsFinalLine(const char* line);

// The PDU line of the header ending at header_end: the first line after it
// that is empty or hex. Whole lines of anything else are noise on the line
// and passed over; a next header or the final result says that this entry
// has no PDU line. Null while the header's line end has not arrived.
const char* FindPdu(const char* header_end);

// The hex characters of a whole PDU: the service-centre part, whose length
// octet starts the PDU (when two characters are there), and the length the
// header lists, which leaves that part out.
int32_t ListedHexLength(const char* header, const char* pdu, int32_t len);
// Fewer characters than the header says: the line was cut (a modem that lost
// power mid-line says "RDY" next).
bool ShorterThanListed(const char* header, const char* pdu, int32_t len);
// The length of a PDU whose line end has not come yet, when every character
// of it is there: 2 x (the service-centre part and the listed length), all
// hex. Otherwise -1: the entry is waited for.
int32_t WholeByLength(const char* header, const char* pdu);

enum class Outcome { kNone, kOk, kError };
// The final result among the text's whole lines.
Outcome FinalResult(const char* text);

// Moves the text from `from` on to the front of buf (size bytes of text);
// the rest is zero.
void CutFront(char* buf, const char* from, size_t size);
// Whole lines without a header are noise; only a line still arriving is kept.
void KeepLastLine(char* buf, size_t size);

}  // namespace smstag
