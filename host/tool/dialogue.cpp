#include "dialogue.h"

#include <cctype>

#include "sms/send/send_transaction.h"

namespace tool {

namespace {

using Clock = std::chrono::steady_clock;

// The command line of a write: its bytes up to the line end.
std::string CommandLine(const std::string& bytes) {
  size_t end = bytes.find_first_of(std::string("\r\n\0", 3));
  return bytes.substr(0, end);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool Meaningful(const PortEvent& e) { return e.kind == PortEvent::kWrite || e.result > 0; }

// The line of text that holds `word`, without its line end.
std::string LineWith(const std::string& text, const std::string& word) {
  size_t at = text.find(word);
  if (at == std::string::npos) return "";
  size_t start = text.find_last_of("\r\n", at);
  start = start == std::string::npos ? 0 : start + 1;
  size_t end = text.find_first_of("\r\n", at);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The answer to a written PDU as the driver's line reader takes the bytes
// after it; `over` when the driver went on, so that a final result still
// without its line end counts.
smstag::PartAnswer AnswerOf(const std::string& reply, bool over) {
  using smstag::LineClass;
  smstag::PartAnswer answer;
  answer.written = true;
  auto take = [&answer](const smstag::AtLine& l) {
    if (l.cls == LineClass::kOwn) answer.cmgs = true;
    if (l.cls != LineClass::kOk && l.cls != LineClass::kError) return false;
    answer.end = l.cls == LineClass::kOk ? smstag::PartEnd::kOk : smstag::PartEnd::kError;
    answer.code = l.code;
    return true;
  };
  smstag::LineSplitter lines("+CMGS:");
  lines.Feed(reply.data(), int32_t(reply.size()));
  smstag::AtLine line;
  while (lines.Next(&line))
    if (take(line)) return answer;
  if (over) take(lines.Partial());
  return answer;
}

// Waits on cv until done() or no meaningful event for `quiet`.
template <class Done>
bool WaitQuietly(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                 const Clock::time_point& last_activity, std::chrono::milliseconds quiet, Done done,
                 const std::atomic<bool>* stop = nullptr) {
  while (!done()) {
    if (Clock::now() - last_activity >= quiet || (stop && stop->load())) return false;
    cv.wait_for(lk, std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------------ DialogueLog

void DialogueLog::OnEvent(const PortEvent& e) {
  std::lock_guard<std::mutex> g(mu_);
  if (Meaningful(e)) last_activity_ = Clock::now();
  if (e.kind == PortEvent::kWrite) {
    if (!StartsWith(e.bytes, "AT") && !StartsWith(e.bytes, "at")) {
      current_.clear();  // a PDU: what follows is its reply, not a command's
      return;
    }
    if (StartsWith(current_, "AT+CMGL") && !listings_.empty() &&
        listings_.back().find("+CMGL:") == std::string::npos)
      listings_.pop_back();  // nothing listed: not worth keeping
    current_ = CommandLine(e.bytes);
    replies_[current_] = Reply{++writes_, ""};
    if (StartsWith(current_, "AT+CMGL")) listings_.emplace_back();
    if (StartsWith(current_, "AT+CMGL")) {
      in_poll_ = true;
    } else if (current_ == "AT" && in_poll_) {
      // The initialisation after a poll: the listing has been stored by now.
      in_poll_ = false;
      cycles_++;
    }
  } else if (e.kind == PortEvent::kRead && e.result > 0 && !current_.empty()) {
    replies_[current_].text += e.bytes;
    if (StartsWith(current_, "AT+CMGL") && !listings_.empty()) listings_.back() += e.bytes;
  }
  changed_.notify_all();
}

const DialogueLog::Reply* DialogueLog::LatestLocked(const std::string& prefix) const {
  const Reply* latest = nullptr;
  for (auto it = replies_.lower_bound(prefix);
       it != replies_.end() && StartsWith(it->first, prefix.c_str()); ++it) {
    if (!latest || it->second.written > latest->written) latest = &it->second;
  }
  return latest;
}

bool DialogueLog::LastReply(const std::string& prefix, std::string* reply) const {
  std::lock_guard<std::mutex> g(mu_);
  const Reply* r = LatestLocked(prefix);
  if (!r) return false;
  *reply = r->text;
  return true;
}

std::vector<std::pair<int, std::string>> ParseListing(const std::string& reply) {
  std::vector<std::pair<int, std::string>> out;
  for (size_t at = reply.find("+CMGL:"); at != std::string::npos;
       at = reply.find("+CMGL:", at + 1)) {
    const size_t eol = reply.find('\n', at);
    if (eol == std::string::npos) break;
    const size_t start = reply.find_first_not_of("\r\n", eol);
    if (start == std::string::npos) break;
    const size_t end = reply.find_first_of("\r\n", start);
    std::string pdu =
        reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (StartsWith(pdu, "+CMGL:")) continue;
    int index = 0;
    bool digits = false;
    for (size_t i = at + 6;
         i < reply.size() && (reply[i] == ' ' || std::isdigit(uint8_t(reply[i]))); i++) {
      if (reply[i] == ' ') continue;
      index = index * 10 + (reply[i] - '0');
      digits = true;
    }
    if (digits) out.emplace_back(index, pdu);
  }
  return out;
}

std::vector<std::pair<int, std::string>> DialogueLog::Listed() const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::pair<int, std::string>> out;
  for (const std::string& listing : listings_) {
    for (auto& entry : ParseListing(listing)) out.push_back(std::move(entry));
  }
  return out;
}

int DialogueLog::cycles() const {
  std::lock_guard<std::mutex> g(mu_);
  return cycles_;
}

bool DialogueLog::WaitCycles(int n, std::chrono::milliseconds quiet) const {
  std::unique_lock<std::mutex> lk(mu_);
  return WaitQuietly(lk, changed_, last_activity_, quiet, [&] { return cycles_ >= n; });
}

bool DialogueLog::WaitFinalReply(const std::string& prefix, std::chrono::milliseconds quiet) const {
  std::unique_lock<std::mutex> lk(mu_);
  return WaitQuietly(lk, changed_, last_activity_, quiet, [&] {
    const Reply* r = LatestLocked(prefix);
    return r &&
           (r->text.find("OK") != std::string::npos || r->text.find("ERROR") != std::string::npos);
  });
}

// ----------------------------------------------------------------- SendFollower

SendFollower::SendFollower(std::vector<std::string> recipients, int parts)
    : recipients_(std::move(recipients)), parts_(parts) {}

void SendFollower::StartAttempt() {
  if (state_ == State::kRetry) {
    current_.attempts++;
  } else {
    current_ = PartOutcome{};
    current_.part = part_index_ + 1;
    current_.parts = parts_;
    current_.recipient = recipient_index_ + 1;
    current_.recipients = int(recipients_.size());
    current_.number = recipients_[size_t(recipient_index_)];
    current_.attempts = 1;
    if (on_part_start) on_part_start(current_);
  }
  state_ = State::kPrompt;
  reply_.clear();
  pdu_taken_ = 0;
}

void SendFollower::AttemptFailed(const std::string& why) {
  // The driver's rule: a request tolerates kMaxFailures failed attempts;
  // from the next on, each failure gives its part up.
  if (++failures_ > smstag::kMaxFailures)
    return EndPart(smstag::PartAnswer{}, why + "; the driver gave the part up");
  last_failure_ = why;
  state_ = State::kRetry;
  if (on_retry) on_retry(current_, why);
}

void SendFollower::EndPart(const smstag::PartAnswer& answer, const std::string& why) {
  const smstag::PartFate fate = smstag::DecidePart(answer);
  current_.accepted = fate == smstag::PartFate::kConfirmed;
  current_.will_retry = fate == smstag::PartFate::kRefusedForNow;
  current_.reason = current_.accepted ? "" : why;
  outcomes_.push_back(current_);
  if (on_part_end) on_part_end(current_);
  if (++part_index_ == parts_) {
    part_index_ = 0;
    recipient_index_++;
  }
  state_ = recipient_index_ == int(recipients_.size()) ? State::kOver : State::kBetween;
  changed_.notify_all();
}

void SendFollower::LeaveEarly() {
  left_early_ = true;
  state_ = State::kOver;
  changed_.notify_all();
}

// An "AT+CMGS=" ends the attempt before it (the driver tries again or goes
// on to the next part) and starts one.
void SendFollower::CmgsWritten() {
  if (state_ == State::kPrompt) {
    AttemptFailed("no prompt from the modem");
  } else if (state_ == State::kPromptError) {
    AttemptFailed("the modem answered " + LineWith(reply_, "ERROR"));
  } else if (state_ == State::kReply) {
    EndPart(AnswerOf(reply_, true), "no final reply from the modem");
  }
  if (state_ != State::kOver) StartAttempt();
}

// Any other command: the driver is done with the request, whether or not
// every part was attempted.
void SendFollower::OtherCommandWritten(const std::string& bytes) {
  if (state_ == State::kIdle) {
    // A listing can be under way when the request is queued; the worker
    // takes the request at its next pass, so a second listing means it
    // dropped the request unsent.
    if (StartsWith(bytes, "AT+CMGL") && ++listings_while_idle_ >= 2) LeaveEarly();
    return;
  }
  if (state_ == State::kReply) {
    EndPart(AnswerOf(reply_, true), "no final reply from the modem");
  } else if (state_ == State::kPrompt || state_ == State::kPromptError) {
    // The last attempt of a part failed and the driver did not try again.
    std::string why = state_ == State::kPrompt ? "no prompt from the modem"
                                               : "the modem answered " + LineWith(reply_, "ERROR");
    if (++failures_ > smstag::kMaxFailures) why += "; the driver gave the part up";
    EndPart(smstag::PartAnswer{}, why);
  } else if (state_ == State::kRetry) {
    EndPart(smstag::PartAnswer{}, last_failure_);
  }
  if (state_ != State::kOver) LeaveEarly();
}

// The PDU after the prompt, then Ctrl-Z: the attempt waits for its reply
// only when the port took every byte.
void SendFollower::PduWritten(const PortEvent& e) {
  if (state_ == State::kPrompt || state_ == State::kPromptError) {
    if (e.bytes == "\x1A") return;
    current_.pdu = e.bytes;
    pdu_taken_ = e.result;
    state_ = State::kPduWritten;
  } else if (state_ == State::kPduWritten && e.bytes == "\x1A") {
    if (pdu_taken_ + e.result == int32_t(current_.pdu.size()) + 1) {
      state_ = State::kReply;
      reply_.clear();
    } else {
      AttemptFailed("the port took only part of the PDU");
    }
  }
}

// "+CMGS: <mr>" in the reply so far, when its digits came.
void SendFollower::TakeReference() {
  size_t at = reply_.find("+CMGS:");
  if (at == std::string::npos) return;
  int mr = 0, digits = 0;
  for (size_t i = at + 6; i < reply_.size(); i++) {
    if (reply_[i] == ' ' && digits == 0) continue;
    if (reply_[i] < '0' || reply_[i] > '9') break;
    mr = mr * 10 + (reply_[i] - '0');
    digits++;
  }
  if (digits) current_.reference = mr;
}

void SendFollower::ReplyRead(const std::string& bytes) {
  if (state_ == State::kPrompt) {
    reply_ += bytes;
    if (reply_.find('>') == std::string::npos && reply_.find("ERROR") != std::string::npos)
      state_ = State::kPromptError;
  } else if (state_ == State::kReply) {
    reply_ += bytes;
    TakeReference();
    // The driver's own decision, from the same lines.
    const smstag::PartAnswer answer = AnswerOf(reply_, false);
    if (answer.end != smstag::PartEnd::kNone)
      EndPart(answer, "the modem answered " + LineWith(reply_, "ERROR"));
  }
}

void SendFollower::OnEvent(const PortEvent& e) {
  std::lock_guard<std::mutex> g(mu_);
  if (Meaningful(e)) last_activity_ = Clock::now();
  if (state_ == State::kOver) return;

  if (e.kind == PortEvent::kWrite) {
    const bool command = StartsWith(e.bytes, "AT") || StartsWith(e.bytes, "at");
    if (command && StartsWith(e.bytes, "AT+CMGS="))
      CmgsWritten();
    else if (command)
      OtherCommandWritten(e.bytes);
    else
      PduWritten(e);
    return;
  }
  if (e.kind == PortEvent::kRead && e.result > 0) ReplyRead(e.bytes);
}

bool SendFollower::Wait(std::chrono::milliseconds quiet, const std::atomic<bool>* stop) {
  std::unique_lock<std::mutex> lk(mu_);
  return WaitQuietly(
      lk, changed_, last_activity_, quiet, [&] { return state_ == State::kOver; }, stop);
}

std::vector<PartOutcome> SendFollower::outcomes() const {
  std::lock_guard<std::mutex> g(mu_);
  return outcomes_;
}

bool SendFollower::left_early() const {
  std::lock_guard<std::mutex> g(mu_);
  return left_early_;
}

}  // namespace tool
