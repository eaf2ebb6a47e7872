// What the tool learns by watching the modem dialogue through the port tap:
// the replies to the driver's commands, the end of each poll cycle, and the
// course of a send transaction. The driver reports none of this to a host.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "codec/part_outcome.h"
#include "port_tap.h"

namespace tool {

// The latest reply to each command line, and the count of finished poll cycles.
class DialogueLog {
 public:
  void OnEvent(const PortEvent& e);

  // The bytes read after the latest write of a command line starting with
  // prefix (e.g. "AT+CSCA?"), up to the next write; false if never written.
  bool LastReply(const std::string& prefix, std::string* reply) const;
  // Poll cycles (the listing command, its deletions and the initialisation
  // after them) finished so far.
  int cycles() const;
  // Waits until cycles() reaches n or nothing but empty reads happened on
  // the line for `quiet`; true when n was reached.
  bool WaitCycles(int n, std::chrono::milliseconds quiet) const;
  // Waits until the reply to the latest command starting with prefix holds
  // "OK" or "ERROR", or the line went quiet for `quiet`.
  bool WaitFinalReply(const std::string& prefix, std::chrono::milliseconds quiet) const;
  // Every entry the modem listed so far, oldest first: storage index and PDU hex.
  std::vector<std::pair<int, std::string>> Listed() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  struct Reply {
    uint64_t written = 0;  // order of the command's latest write
    std::string text;
  };
  const Reply* LatestLocked(const std::string& prefix) const;
  std::map<std::string, Reply> replies_;  // by command line, without its end
  uint64_t writes_ = 0;
  std::string current_;  // command line whose reply is being read
  bool in_poll_ = false;
  std::vector<std::string> listings_;  // replies to AT+CMGL that listed something
  int cycles_ = 0;
  std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
};

// One part of a request for one recipient, as the dialogue showed it.
struct PartOutcome {
  int part = 0, parts = 0;            // 1-based
  int recipient = 0, recipients = 0;  // 1-based
  std::string number;
  bool accepted = false;    // confirmed: the network may have it (see smstag::DecidePart)
  bool will_retry = false;  // refused for now: the driver's retry of the request sends it again
  int reference = -1;       // from "+CMGS: <mr>", when it came
  std::string reason;       // when not accepted: what went wrong
  std::string pdu;          // the PDU hex the driver wrote, if it got that far
  int attempts = 0;         // "AT+CMGS" commands written for this part
};

// Follows one send transaction from the bytes on the line: each "AT+CMGS"
// attempt, the prompt, the PDU, the final reply, the driver's retries and
// its giving up after the sixth failed attempt of a request.
// The entries of one AT+CMGL reply in PDU mode (TS 27.005 3.4.2):
// "+CMGL: <index>,<stat>,[<alpha>],<length>" and the PDU on the next line.
std::vector<std::pair<int, std::string>> ParseListing(const std::string& reply);

class SendFollower {
 public:
  SendFollower(std::vector<std::string> recipients, int parts);

  std::function<void(const PartOutcome&)> on_part_start;  // first attempt of a part
  std::function<void(const PartOutcome&, const std::string&)> on_retry;
  std::function<void(const PartOutcome&)> on_part_end;

  void OnEvent(const PortEvent& e);

  // Waits until every part of every recipient is over, the driver went on to
  // other commands, only empty reads came for `quiet`, or *stop (when given)
  // was set. True when over.
  bool Wait(std::chrono::milliseconds quiet, const std::atomic<bool>* stop = nullptr);
  std::vector<PartOutcome> outcomes() const;
  // The driver turned to other commands before every part was attempted.
  bool left_early() const;

 private:
  enum class State { kIdle, kPrompt, kPromptError, kPduWritten, kReply, kRetry, kBetween, kOver };
  void StartAttempt();
  void AttemptFailed(const std::string& why);
  void EndPart(const smstag::PartAnswer& answer, const std::string& why);
  void LeaveEarly();
  // One kind of event each, called with mu_ held.
  void CmgsWritten();
  void OtherCommandWritten(const std::string& bytes);
  void PduWritten(const PortEvent& e);
  void ReplyRead(const std::string& bytes);
  void TakeReference();

  std::vector<std::string> recipients_;
  int parts_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  State state_ = State::kIdle;
  PartOutcome current_;
  std::string reply_;
  int32_t pdu_taken_ = 0;
  int failures_ = 0;  // of the whole request: the driver gives parts up after kMaxFailures
  int part_index_ = 0, recipient_index_ = 0;
  bool left_early_ = false;
  int listings_while_idle_ = 0;
  std::string last_failure_;
  std::vector<PartOutcome> outcomes_;
  std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
};

}  // namespace tool
