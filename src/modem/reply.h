// The one reader of the modem's replies: every exchange writes its command,
// then reads the answer through a Reply, which hands out whole classified
// lines (codec/at_reply.h) and bounds the wait in reads, bytes and time.
// Nothing read before a Reply was made can answer its command.
#pragma once
#include <cstdint>

#include "codec/at_reply.h"

namespace smstag {

struct PlcContext;

// The bounds of one wait. A read asks for at most `chunk` bytes and never
// more than is left of `budget`. Until the reply begins, `start_reads` reads
// may bring nothing (0: no such phase, every empty read counts below); once
// it has begun, the wait may end at its `empty_reads`th empty read. A wait whose reads come
// back at once is paced (a sleep of `pace_ms` before each further read) until
// its floor has passed, so that a host whose reads wait 2 ms gives the modem
// the same time as one whose reads wait 50 ms; `ceiling_ms` ends any wait.
// A close asked for ends it too, once the wait has had kStopGraceMs: the
// deletions of the close still get their answers.
constexpr uint32_t kStopGraceMs = 250;
struct WaitRule {
  int32_t chunk = 128;
  int32_t budget = 512;
  int32_t start_reads = 0;
  uint32_t start_floor_ms = 0;
  int32_t empty_reads = 5;
  uint32_t floor_ms = 0;
  uint32_t ceiling_ms = 10000;
  uint32_t pace_ms = 100;
};

enum class Final : uint8_t { kNone, kOk, kError };

class Reply {
 public:
  Reply(PlcContext* ctx, const WaitRule& rule, const char* own_prefix = nullptr);

  // One read of at most max bytes (and the rule's chunk and budget left).
  // Returns the bytes kept; 0 when nothing came.
  int32_t Read(int32_t max = 1 << 30);
  // After a read that brought `got`: whether the wait may read again.
  bool GoOn(int32_t got);
  // The wait's floor no longer holds (the network has answered).
  void DropFloor() { rule_.floor_ms = 0; }

  bool Next(AtLine* line) { return lines_.Next(line); }
  LineSplitter& lines() { return lines_; }

  bool begun() const { return bytes_ > 0; }
  int32_t bytes() const { return bytes_; }
  // The wait ended at its byte budget, its ceiling or a close, not for
  // want of an answer.
  bool cut() const { return cut_; }

 private:
  uint64_t Elapsed() const;

  PlcContext* ctx_;
  WaitRule rule_;
  LineSplitter lines_;
  uint64_t start_ms_;
  uint64_t paced_ms_ = 0;
  int32_t bytes_ = 0;
  int32_t start_empty_ = 0;
  int32_t empty_ = 0;
  bool cut_ = false;
};

// Reads until a final result line, handing each own line to on_own (may be
// null). At the end of a wait that saw no final line, a final result still
// arriving without its line end counts ("OK" and then silence).
template <class OnOwn>
Final AwaitFinal(Reply& reply, OnOwn&& on_own, AtLine* final_line = nullptr);

// Same, without own lines.
Final AwaitFinal(Reply& reply, AtLine* final_line = nullptr);

// The text of a line as a zero-terminated copy, cut to fit.
void CopyLine(const AtLine& line, char* out, int32_t size);

// ---------------------------------------------------------------------------

template <class OnOwn>
Final AwaitFinal(Reply& reply, OnOwn&& on_own, AtLine* final_line) {
  for (;;) {
    const int32_t got = reply.Read();
    AtLine line;
    while (reply.Next(&line)) {
      if (line.cls == LineClass::kOk || line.cls == LineClass::kError) {
        if (final_line) *final_line = line;
        return line.cls == LineClass::kOk ? Final::kOk : Final::kError;
      }
      if (line.cls == LineClass::kOwn) on_own(line);
    }
    if (reply.GoOn(got)) continue;
    const AtLine rest = reply.lines().Partial();
    if (rest.cls == LineClass::kOk || rest.cls == LineClass::kError) {
      if (final_line) *final_line = rest;
      return rest.cls == LineClass::kOk ? Final::kOk : Final::kError;
    }
    if (rest.cls == LineClass::kOwn) on_own(rest);
    return Final::kNone;
  }
}

}  // namespace smstag
