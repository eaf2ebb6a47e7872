// The one syntax of a modem's replies (V.25ter 5.7, TS 27.005 3.5.1): bytes in,
// whole classified lines out, however the bytes were split and whichever line
// ends the modem uses. Pure: no port, no clock.
#pragma once
#include <cstdint>

namespace smstag {

enum class LineClass : uint8_t {
  kOk,           // final result: success
  kError,        // final result: "ERROR", "+CMS ERROR: n", "+CME ERROR: n" or a vendor word
  kPrompt,       // "> ": the modem waits for the PDU text
  kOwn,          // an information line of the command being answered
  kData,         // hex digits alone: a PDU line
  kEcho,         // the echo of a command ("AT...")
  kUnsolicited,  // anything else: set aside
};

// A final result's code: the number of "+CMS ERROR: n" / "+CME ERROR: n";
// kCodeNone for "OK", a bare "ERROR", a vendor word or a code in words.
constexpr int32_t kCodeNone = -1;

struct AtLine {
  const char* text = nullptr;  // not terminated; valid until the next Feed
  int32_t len = 0;
  LineClass cls = LineClass::kUnsolicited;
  int32_t code = kCodeNone;
};

// Classifies one trimmed line; bytes with the high bit set before its text
// are line noise, and the line's text starts after them. own_prefix
// ("+CSQ:", "+CMGL:"...) names the command's own information lines; null
// when the command has none.
AtLine ClassifyLine(const char* text, int32_t len, const char* own_prefix);
// The line starts with prefix (case as given).
bool LineStartsWith(const AtLine& line, const char* prefix);

// Gathers the bytes of one reply and hands out its whole lines. A line ends
// at CR or LF, alone or in any run; blank lines are passed over, trailing
// and leading spaces and tabs trimmed, zero bytes dropped (line noise, which
// would otherwise end or hide a text). A line longer than the buffer is
// noise: it is dropped up to its line end. Allocates nothing.
class LineSplitter {
 public:
  static constexpr int32_t kCapacity = 1024;

  explicit LineSplitter(const char* own_prefix = nullptr) : own_(own_prefix) {}

  // Appends n bytes; returns how many were kept (zero bytes are not).
  int32_t Feed(const char* data, int32_t n);
  // The next whole line, or false while none has ended.
  bool Next(AtLine* line);
  // The text after the last whole line, trimmed: a prompt, or a PDU line
  // whose line end has not come yet. Empty when there is none.
  AtLine Partial() const;
  // Drops the partial line (a prompt taken, a PDU taken by its length).
  void TakePartial();
  // A partial line that is the prompt.
  bool PromptPending() const { return Partial().cls == LineClass::kPrompt; }
  // Bytes kept and not yet handed out as lines, line ends included.
  int32_t Unread() const { return len_ - pos_; }

 private:
  void Compact();

  const char* own_;
  char buf_[kCapacity] = {};
  int32_t len_ = 0;
  int32_t pos_ = 0;        // the first byte not handed out
  bool skipping_ = false;  // inside a line too long to keep
};

}  // namespace smstag
