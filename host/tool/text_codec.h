// The two texts the host exchanges with the driver through tags, and the
// UTF-8 a person types and reads on either side of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/submit_pdu.h"

namespace tool {

// UTF-8 to UTF-16 (what the driver calls UCS-2: 16-bit units, a character
// outside the BMP takes a surrogate pair). False, with the offset of the first
// byte that is not part of a well-formed character in *bad when given, for
// anything the Unicode standard does not allow: overlong forms, surrogates,
// code points beyond U+10FFFF, cut sequences.
bool Utf8ToUtf16(const std::string& utf8, std::u16string* out, size_t* bad = nullptr);
// "" for well-formed UTF-8, else "<what> is not valid UTF-8 at byte offset N".
std::string Utf8Problem(const std::string& what, const std::string& utf8);
// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& units);

// The driver's limits on a request: a recipient is 1 to 20 digits after an
// optional "+" (an address value holds 20 digits), a text at most 256 units
// (four concatenated parts).
constexpr size_t kMaxRecipientDigits = size_t(smstag::kMaxAddressDigits);
constexpr size_t kMaxTextUnits = size_t(smstag::kMaxTextChars);

// "" when the number can be sent, else why not, as one clause.
std::string RecipientProblem(const std::string& number);
// "" when the driver would take the request, else why it would refuse it.
std::string RequestProblem(const std::vector<std::string>& recipients, const std::u16string& text);

// The SEND tag's data: recipients joined by "*", "#", a filler byte when the
// text would start at an odd offset, the text low byte first, a 16-bit zero.
std::vector<uint16_t> BuildRequest(const std::vector<std::string>& recipients,
                                   const std::u16string& text);

// Parts the driver cuts the text into (an empty text is one part), by the
// driver's own split.
int PartCount(const std::u16string& text);

// One RECV text: sender "#" time stamp "#" [pad byte] text. size is what the
// host's buffer holds; the text ends at its first zero unit or at the end.
struct Received {
  std::string sender;
  std::string timestamp;  // "20YY-MM-DD hh:mm:ss" as the driver wrote it
  std::u16string text;
  std::vector<uint8_t> bytes;  // the text's bytes as they came, up to the buffer's end
};
bool ParseReceived(const uint8_t* data, size_t size, Received* out);

// Octets as upper-case hex digits, two an octet.
std::string HexOf(const uint8_t* p, size_t n);

}  // namespace tool
