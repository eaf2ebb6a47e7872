#include "codec/at_reply.h"

#include <cstring>

#include "util/text.h"

namespace smstag {

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool Equals(const char* text, int32_t len, const char* word) {
  const size_t n = std::strlen(word);
  return size_t(len) == n && std::memcmp(text, word, n) == 0;
}
bool StartsWith(const char* text, int32_t len, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return size_t(len) >= n && std::memcmp(text, prefix, n) == 0;
}

// Words some modems give where "ERROR" belongs (V.25ter 5.7.1 results that
// end a command, and vendor texts seen in the field).
constexpr const char* kErrorWords[] = {
    "ERROR",    "COMMAND NOT SUPPORT", "NO CARRIER", "TOO MANY PARAMETERS", "NO DIALTONE", "BUSY",
    "NO ANSWER"};
// TS 27.005 3.2.5 and TS 27.007 9.2: the code follows the colon.
constexpr const char* kCodedErrors[] = {"+CMS ERROR:", "+CME ERROR:"};

int32_t CodeAfter(const char* text, int32_t len, int32_t from) {
  int32_t at = from;
  while (at < len && IsBlank(text[at])) ++at;
  if (at >= len || text[at] < '0' || text[at] > '9') return kCodeNone;
  int32_t value = 0;
  for (; at < len && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > 65535) return 65535;
  }
  return value;
}

bool IsHexRun(const char* text, int32_t len) {
  if (len == 0) return false;
  for (int32_t i = 0; i < len; ++i)
    if (!IsHexDigit(text[i])) return false;
  return true;
}

}  // namespace

AtLine ClassifyLine(const char* text, int32_t len, const char* own_prefix) {
  // Line noise before a line's text (bytes with the high bit set: every
  // reply is ASCII) would hide a final result, and a refusal's code with it.
  // A line of noise alone stays what it is: a line that is nothing of ours.
  int32_t noise = 0;
  while (noise < len && (uint8_t(text[noise]) & 0x80)) ++noise;
  if (noise < len) {
    text += noise;
    len -= noise;
  }
  AtLine line;
  line.text = text;
  line.len = len;
  if (Equals(text, len, "OK")) {
    line.cls = LineClass::kOk;
    return line;
  }
  for (const char* word : kErrorWords) {
    if (Equals(text, len, word)) {
      line.cls = LineClass::kError;
      return line;
    }
  }
  for (const char* coded : kCodedErrors) {
    if (StartsWith(text, len, coded)) {
      line.cls = LineClass::kError;
      line.code = CodeAfter(text, len, int32_t(std::strlen(coded)));
      return line;
    }
  }
  if (Equals(text, len, ">")) {
    line.cls = LineClass::kPrompt;
  } else if (own_prefix && StartsWith(text, len, own_prefix)) {
    line.cls = LineClass::kOwn;
  } else if (IsHexRun(text, len)) {
    line.cls = LineClass::kData;
  } else if (len >= 2 && (text[0] == 'A' || text[0] == 'a') && (text[1] == 'T' || text[1] == 't')) {
    line.cls = LineClass::kEcho;
  } else {
    line.cls = LineClass::kUnsolicited;
  }
  return line;
}

bool LineStartsWith(const AtLine& line, const char* prefix) {
  return StartsWith(line.text, line.len, prefix);
}

int32_t LineSplitter::Feed(const char* data, int32_t n) {
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (c == 0) continue;
    if (skipping_) {
      if (!IsLineEnd(c)) continue;
      skipping_ = false;
    }
    if (len_ == kCapacity) Compact();
    if (len_ == kCapacity) {
      // No reply line is this long: the line still arriving is noise, and is
      // dropped up to its end. Whole lines not yet handed out stay.
      int32_t last = len_;
      while (last > pos_ && !IsLineEnd(buf_[last - 1])) --last;
      len_ = last;
      if (len_ == kCapacity || !IsLineEnd(c)) {
        skipping_ = !IsLineEnd(c);
        continue;
      }
    }
    buf_[len_++] = c;
    ++kept;
  }
  return kept;
}

void LineSplitter::Compact() {
  if (pos_ == 0) return;
  std::memmove(buf_, buf_ + pos_, size_t(len_ - pos_));
  len_ -= pos_;
  pos_ = 0;
}

bool LineSplitter::Next(AtLine* line) {
  for (;;) {
    int32_t from = pos_;
    while (from < len_ && IsLineEnd(buf_[from])) ++from;
    int32_t end = from;
    while (end < len_ && !IsLineEnd(buf_[end])) ++end;
    if (end == len_) return false;  // still arriving
    pos_ = end;                     // the line end stays: it is read on
    while (from < end && IsBlank(buf_[from])) ++from;
    int32_t to = end;
    while (to > from && IsBlank(buf_[to - 1])) --to;
    if (to == from) continue;  // a blank line
    *line = ClassifyLine(buf_ + from, to - from, own_);
    return true;
  }
}

AtLine LineSplitter::Partial() const {
  int32_t from = pos_;
  for (int32_t i = pos_; i < len_; ++i)
    if (IsLineEnd(buf_[i])) from = i + 1;
  while (from < len_ && IsBlank(buf_[from])) ++from;
  int32_t to = len_;
  while (to > from && IsBlank(buf_[to - 1])) --to;
  if (to == from) return AtLine{};
  return ClassifyLine(buf_ + from, to - from, own_);
}

void LineSplitter::TakePartial() { pos_ = len_; }

}  // namespace smstag
