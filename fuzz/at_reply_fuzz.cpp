// The reply splitter on any bytes, cut anywhere: it returns, reads and writes
// nothing outside its buffer, and the lines it gives do not depend on how the
// bytes were cut. Input byte 0 seeds the cuts; the rest is what the modem sent.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/at_reply.h"

using namespace smstag;

namespace {

struct Seen {
  std::vector<std::string> texts;
  std::vector<int> classes;
  std::vector<int32_t> codes;
  bool operator==(const Seen& o) const {
    return texts == o.texts && classes == o.classes && codes == o.codes;
  }
};

// One splitter fed in pieces; lines taken after each piece, as a wait does.
Seen Run(const uint8_t* data, size_t size, uint32_t cuts) {
  LineSplitter splitter("+CMGL:");
  Seen seen;
  size_t at = 0;
  while (at < size) {
    size_t piece = cuts ? 1 + (cuts % 7) : size - at;
    cuts = cuts * 1103515245u + 12345u;
    if (piece > size - at) piece = size - at;
    // A reader asks for no more than the buffer has room for.
    const size_t room = size_t(LineSplitter::kCapacity - splitter.Unread());
    if (piece > room) piece = room;
    splitter.Feed(reinterpret_cast<const char*>(data + at), int32_t(piece));
    at += piece;
    AtLine line;
    while (splitter.Next(&line)) {
      if (line.len <= 0 || line.len > LineSplitter::kCapacity) __builtin_trap();
      seen.texts.emplace_back(line.text, size_t(line.len));
      seen.classes.push_back(int(line.cls));
      seen.codes.push_back(line.code);
    }
    if (splitter.Unread() < 0 || splitter.Unread() > LineSplitter::kCapacity) __builtin_trap();
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t seed = data[0];
  ++data, --size;
  // A line longer than the buffer is dropped; the rest must agree however cut.
  for (size_t i = 0, run = 0; i < size; ++i) {
    run = (data[i] == '\r' || data[i] == '\n') ? 0 : run + 1;
    if (run >= size_t(LineSplitter::kCapacity) / 2) return 0;
  }
  const Seen whole = Run(data, size, 0);
  if (!(Run(data, size, seed + 1) == whole)) __builtin_trap();
  return 0;
}
