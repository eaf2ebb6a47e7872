// Outgoing message requests: "recipient*recipient#" then a UCS-2 text, as the
// host writes them into the SEND tag's buffer of 16-bit words.
#pragma once
#include <cstdint>

#include "codec/submit_pdu.h"

namespace smstag {

// A request's length travels in a list node's 16-bit length.
constexpr int32_t kMaxRequestBytes = 65535;

// The request length L (bytes before the text's 16-bit zero) when data holds a
// request that can be sent as written, else 0: no "#", no valid recipient, a
// text of more than kMaxTextChars characters, or L above kMaxRequestBytes.
// Reads data byte by byte, never past the text's terminator nor the filler
// byte, and never beyond kMaxRequestBytes + 2 bytes.
int32_t SendableRequestLength(const void* data);

// Copies the request's text into text_out (kMaxTextChars units, zero-filled by
// the caller) without a terminator, or the terminator alone for an empty text.
// Returns the text's byte length; -1 when there is no "#" or the text would not
// fit; 0 for a null argument.
int32_t ExtractMessageText(const uint8_t* request, uint16_t* text_out);

// Takes the recipient at cursor into number_out (kNumberField bytes) and sets
// *next_out to the following recipient, or null after the last. Returns 1 when
// "#" ended it, 0 when "*" did. A recipient too long for the field comes out
// empty, never cut. Returns 0 and changes nothing for a null pointer or when no
// separator follows.
int32_t NextRecipient(const uint8_t* cursor, const uint8_t** next_out, char* number_out);

// 1 to kMaxAddressDigits decimal digits after an optional "+": anything else
// (a carriage return, Ctrl-Z, a letter) would end the PDU text early or reach
// the modem as a command.
bool IsValidRecipient(const char* number);

// The valid recipients of a request, counted as the send walks them; 0 for a
// null request.
int32_t CountValidRecipients(const uint8_t* request);

}  // namespace smstag
