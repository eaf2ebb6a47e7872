/*
 * Builds each log line in the caller's buffer, without allocating. Both line formatters turn away
 * a zero cap, start with the same time and device prefix, append through a bounded writer and end
 * by writing the terminator. Payload bytes bypass that writer: they are escaped straight into the
 * buffer's tail, and the length is advanced by what was written.
 */
#include "util/wire_line.h"

#include <cstring>

namespace smstag::wire {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Appends within a fixed buffer, keeping room for the terminator; what does
// not fit is dropped whole.
struct Out {
  char* buf;
  size_t cap;
  size_t len;

  // Needs cap >= 1 and len <= cap - 1, or the unsigned subtraction wraps; Put keeps the second by
  // refusing what does not fit.
  size_t Room() const { return cap - 1 - len; }
  bool Put(const char* s, size_t n) {
    if (n > Room()) return false;
    std::memcpy(buf + len, s, n);
    len += n;
    return true;
  }
  bool Put(const char* s) { return Put(s, std::strlen(s)); }
  // Decimal, at least width digits.
  void Number(uint32_t v, int width) {
    char digits[10];
    int n = 0;
    do {
      // Digits come out lowest first and are reversed below: 7 with width 3 is held as "700" and
      // written "007". Ten places hold the largest uint32_t.
      digits[n++] = char('0' + v % 10);
      v /= 10;
    } while (v);
    while (n < width && n < 10) digits[n++] = '0';
    char text[10];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    Put(text, size_t(n));
  }
  size_t End() {
    buf[len] = 0;
    return len;
  }
};

void Prefix(Out* o, const Stamp& t, uintptr_t device) {
  o->Number(t.year, 4);
  o->Put("-");
  o->Number(t.month, 2);
  o->Put("-");
  o->Number(t.day, 2);
  o->Put(" ");
  o->Number(t.hour, 2);
  o->Put(":");
  o->Number(t.minute, 2);
  o->Put(":");
  o->Number(t.second, 2);
  o->Put(".");
  o->Number(t.millis, 3);
  char addr[2 + 2 * sizeof(uintptr_t)];
  size_t n = sizeof addr;
  // Filled from the right down to index 2, so leading zeros stay and the width is fixed: 8 digits
  // for a 4-byte pointer.
  for (uintptr_t v = device; n > 2; v >>= 4) addr[--n] = "0123456789abcdef"[v & 0xF];
  addr[0] = '0';
  addr[1] = 'x';
  o->Put(" ");
  o->Put(addr, sizeof addr);
}

}  // namespace

size_t EscapeBytes(char* out, size_t cap, const uint8_t* bytes, size_t n, size_t* used) {
  size_t len = 0, i = 0;
  if (cap == 0) {
    if (used) *used = 0;
    return 0;
  }
  for (; i < n; ++i) {
    const uint8_t c = bytes[i];
    char esc[4];
    size_t k = 0;
    if (c == '\r' || c == '\n' || c == '\\') {
      esc[k++] = '\\';
      esc[k++] = c == '\r' ? 'r' : c == '\n' ? 'n' : '\\';
    } else if (c >= 0x20 && c < 0x7F) {
      esc[k++] = char(c);
    } else {
      esc[k++] = '\\';
      esc[k++] = 'x';
      esc[k++] = kHex[c >> 4];
      esc[k++] = kHex[c & 0xF];
    }
    // Stopping before i advances makes *used count only bytes whose whole escape fits.
    if (k > cap - 1 - len) break;
    std::memcpy(out + len, esc, k);
    len += k;
  }
  out[len] = 0;
  if (used) *used = i;
  return len;
}

size_t FormatLine(char* out, size_t cap, const Stamp& t, uintptr_t device, Direction d,
                  const uint8_t* bytes, int32_t count, int32_t result) {
  if (cap == 0) return 0;
  Out o{out, cap, 0};
  Prefix(&o, t, device);
  if (d == Direction::kClear) {
    o.Put(" -- clear");
    return o.End();
  }
  o.Put(d == Direction::kWrite ? " -> " : " <- ");
  const size_t n = count > 0 ? size_t(count) : 0;
  // Room kept for the longest notes: "... (4294967295 more bytes)" and
  // " (the port took -2147483648 of 2147483647 bytes)".
  constexpr size_t kNotes = 28 + 48;
  // With cap 1024 and a 4-byte pointer the prefix and arrow take 38 characters, leaving 985, of
  // which 909 go to the bytes. In a buffer too small for the notes room is 0, and the call below
  // writes only a terminator.
  const size_t room = o.Room() > kNotes ? o.Room() - kNotes : 0;
  size_t used = 0;
  o.len += EscapeBytes(out + o.len, room + 1, bytes, n, &used);
  if (used < n) {
    o.Put("... (");
    o.Number(uint32_t(n - used), 1);
    o.Put(" more bytes)");
  }
  if (d == Direction::kWrite && result != count) {
    o.Put(" (the port took ");
    if (result < 0) o.Put("-");
    // Negated as unsigned because -2147483648 has no positive int32_t; this way it prints
    // 2147483648 after the sign.
    o.Number(result < 0 ? uint32_t(0) - uint32_t(result) : uint32_t(result), 1);
    o.Put(" of ");
    o.Number(uint32_t(n), 1);
    o.Put(" bytes)");
  }
  return o.End();
}

size_t FormatEmptyReads(char* out, size_t cap, const Stamp& t, uintptr_t device, int32_t reads) {
  if (cap == 0) return 0;
  Out o{out, cap, 0};
  Prefix(&o, t, device);
  o.Put(" <- (nothing: ");
  o.Number(reads > 0 ? uint32_t(reads) : 0, 1);
  o.Put(reads == 1 ? " empty read)" : " empty reads)");
  return o.End();
}

}  // namespace smstag::wire
