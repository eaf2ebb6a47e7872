// One line of the wire log: what went over the port, readable and greppable.
// The driver's log file and the tool's --trace print exactly these lines.
//
//   2027-01-02 14:14:35.123 0x0804a1b0 -> AT+CMGS=18\r
//   2027-01-02 14:14:35.140 0x0804a1b0 <- \r\n>
//   2027-01-02 14:14:35.141 0x0804a1b0 -> 0011\x1A (the port took 4 of 5 bytes)
//   2027-01-02 14:14:36.000 0x0804a1b0 <- (nothing: 3 empty reads)
//   2027-01-02 14:14:36.001 0x0804a1b0 -- clear
//
// The time is UTC; the device is the port object's address, so that the
// lines of several devices in one file can be told apart.
#pragma once
#include <cstddef>
#include <cstdint>

namespace smstag::wire {

struct Stamp {
  uint16_t year;
  uint8_t month, day, hour, minute, second;
  uint16_t millis;
};

enum class Direction : uint8_t { kWrite, kRead, kClear };

// The longest line the formatters make: a cut write still shows enough of a
// PDU (a full one is about 330 characters) to find it.
constexpr size_t kMaxLine = 1024;

// Bytes as they travel on the line: "\r", "\n", "\\", any other byte below
// 0x20, 0x7F and above as "\xHH" (Ctrl-Z is "\x1A"). Writes at most cap - 1
// characters and a terminator, never an escape cut in half; *used (when not
// null) gets how many of the n bytes made it. Returns the length written.
size_t EscapeBytes(char* out, size_t cap, const uint8_t* bytes, size_t n, size_t* used);

// A write or read: count the bytes offered (write) or delivered (read),
// result what the port returned. A write the port did not take whole says so;
// a line that would exceed cap is cut and says how many bytes it left out.
// Returns the length, without a line end; out is zero-terminated.
size_t FormatLine(char* out, size_t cap, const Stamp& t, uintptr_t device, Direction d,
                  const uint8_t* bytes, int32_t count, int32_t result);

// A run of reads that brought nothing, stamped with the first of them.
size_t FormatEmptyReads(char* out, size_t cap, const Stamp& t, uintptr_t device, int32_t reads);

}  // namespace smstag::wire
