#include "scripted_port.h"

#include <cstdio>
#include <cstring>

namespace host {

namespace {
const char* KindName(Step::Kind k) {
  switch (k) {
    case Step::kClear:
      return "PortClear";
    case Step::kSet:
      return "PortSet";
    case Step::kWrite:
      return "PortWrite";
    case Step::kRead:
      return "PortRead";
    case Step::kSilent:
      return "PortRead (silent)";
    case Step::kSleep:
      return "Sleep";
    case Step::kPark:
      return "Park";
  }
  return "?";
}
}  // namespace

std::string Escape(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == 0x1A)
      out += "^Z";
    else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else
      out += char(c);
  }
  return out;
}

std::vector<Step> Framed(std::string bytes, int32_t accept) {
  return {Clear(), Set(), Write(std::move(bytes), accept)};
}

ScriptedPort::ScriptedPort(std::vector<Step> script) : script_(std::move(script)) {}

void ScriptedPort::Append(const std::vector<Step>& steps) {
  std::lock_guard<std::mutex> g(mu_);
  script_.insert(script_.end(), steps.begin(), steps.end());
}

void ScriptedPort::Reset() {
  std::lock_guard<std::mutex> g(mu_);
  script_.clear();
  pos_ = Pos{};
  errors_.clear();
  parked_ = false;
}

const Step* ScriptedPort::Next() {
  if (!errors_.empty() || pos_.step >= script_.size()) return nullptr;
  return &script_[pos_.step];
}

void ScriptedPort::Advance() {
  pos_.step++;
  pos_.silent_used = 0;
}

void ScriptedPort::Fail(const std::string& what) {
  if (!errors_.empty()) return;
  errors_ = "step " + std::to_string(pos_.step) + ": " + what;
  if (pos_.step < script_.size()) {
    const Step& s = script_[pos_.step];
    errors_ += " (script expects " + std::string(KindName(s.kind));
    if (s.kind == Step::kWrite) errors_ += " \"" + Escape(s.bytes) + "\"";
    errors_ += ")";
  } else {
    errors_ += " (script is over)";
  }
}

void ScriptedPort::Clear() {
  std::lock_guard<std::mutex> g(mu_);
  const Step* s = Next();
  if (!s || s->kind != Step::kClear) return Fail("unexpected PortClear");
  Advance();
}

void ScriptedPort::Set() {
  std::lock_guard<std::mutex> g(mu_);
  const Step* s = Next();
  if (!s || s->kind != Step::kSet) return Fail("unexpected PortSet");
  Advance();
}

int32_t ScriptedPort::Write(const void* data, int32_t count) {
  std::lock_guard<std::mutex> g(mu_);
  std::string got(static_cast<const char*>(data), size_t(count > 0 ? count : 0));
  const Step* s = Next();
  if (!s || s->kind != Step::kWrite) {
    Fail("unexpected PortWrite \"" + Escape(got) + "\"");
    return 0;
  }
  if (got != s->bytes) {
    Fail("PortWrite \"" + Escape(got) + "\" (count " + std::to_string(count) + ")");
    return 0;
  }
  int32_t accept = s->n < 0 ? count : s->n;
  Advance();
  return accept;
}

int32_t ScriptedPort::Read(void* buf, int32_t max) {
  std::lock_guard<std::mutex> g(mu_);
  const Step* s = Next();
  if (!s || (s->kind != Step::kRead && s->kind != Step::kSilent)) {
    Fail("unexpected PortRead(max " + std::to_string(max) + ")");
    return 0;
  }
  if (s->max >= 0 && max != s->max) {
    Fail("PortRead asks for " + std::to_string(max) + " bytes, script expects " +
         std::to_string(s->max));
    return 0;
  }
  if (s->kind == Step::kSilent) {
    if (++pos_.silent_used >= s->n) Advance();
    return 0;
  }
  if (int32_t(s->bytes.size()) > max) {
    Fail("PortRead(max " + std::to_string(max) + ") is too small for the scripted reply \"" +
         Escape(s->bytes) + "\"");
    return 0;
  }
  std::memcpy(buf, s->bytes.data(), s->bytes.size());
  int32_t n = int32_t(s->bytes.size());
  Advance();
  return n;
}

void ScriptedPort::OnSleep(uint32_t ms) {
  std::lock_guard<std::mutex> g(mu_);
  const Step* s = Next();
  if (!s || s->kind != Step::kSleep || s->n != int32_t(ms)) {
    Fail("unexpected Sleep(" + std::to_string(ms) + ")");
    return;
  }
  Advance();
}

bool ScriptedPort::TakePark() {
  std::lock_guard<std::mutex> g(mu_);
  const Step* s = Next();
  if (!s || s->kind != Step::kPark) return false;
  parked_ = true;
  Advance();
  return true;
}

bool ScriptedPort::parked() const {
  std::lock_guard<std::mutex> g(mu_);
  return parked_;
}

std::string ScriptedPort::errors() const {
  std::lock_guard<std::mutex> g(mu_);
  return errors_;
}

bool ScriptedPort::done() const {
  std::lock_guard<std::mutex> g(mu_);
  return errors_.empty() && pos_.step >= script_.size();
}

std::string ScriptedPort::Describe() const {
  std::lock_guard<std::mutex> g(mu_);
  return "at step " + std::to_string(pos_.step) + " of " + std::to_string(script_.size()) +
         (errors_.empty() ? "" : "; " + errors_);
}

}  // namespace host
