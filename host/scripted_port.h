// A port that plays a transcript: each step says what the driver must do next
// and what the "modem" answers. The first call that departs from the script is
// recorded as an error, and every later call is answered with nothing.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host_records.h"

namespace host {

struct Step {
  enum Kind { kClear, kSet, kWrite, kRead, kSilent, kSleep, kPark } kind;
  std::string bytes;  // kWrite: expected bytes; kRead: the reply
  int32_t n = -1;     // kWrite: count to report (-1: all); kSilent: number of empty
                      // reads; kSleep: milliseconds
  int32_t max = -1;   // kRead, kSilent: the count the driver must ask for (-1: any)
};

inline Step Clear() { return {Step::kClear, {}, -1, -1}; }
inline Step Set() { return {Step::kSet, {}, -1, -1}; }
// The driver writes exactly these bytes (and this count); the port reports `accept`.
inline Step Write(std::string bytes, int32_t accept = -1) {
  return {Step::kWrite, std::move(bytes), accept, -1};
}
// The driver reads (asking for `max` bytes if given); the port hands over `reply`.
inline Step Read(std::string reply, int32_t max = -1) {
  return {Step::kRead, std::move(reply), -1, max};
}
// The driver reads `count` times and gets nothing each time.
inline Step Silent(int32_t count, int32_t max = -1) { return {Step::kSilent, {}, count, max}; }
// The driver sleeps this long (recorded through the platform's sleep seam).
inline Step Sleep(int32_t ms) { return {Step::kSleep, {}, ms, -1}; }
// After the sleep before it, the driver's thread waits here until the test lets it go.
inline Step Park() { return {Step::kPark, {}, -1, -1}; }
// The framed write of the initialisation commands: clear, set, write.
std::vector<Step> Framed(std::string bytes, int32_t accept = -1);

// The one way to join scripts: a + b, a += b.
inline std::vector<Step>& operator+=(std::vector<Step>& a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  return a += b;
}

class ScriptedPort : public PortBackend {
 public:
  explicit ScriptedPort(std::vector<Step> script);
  void Append(const std::vector<Step>& steps);
  void Reset();  // an empty script, no errors: for the next case of a table

  void Clear() override;
  void Set() override;
  int32_t Read(void* buf, int32_t max) override;
  int32_t Write(const void* data, int32_t count) override;
  void OnSleep(uint32_t ms);  // called by tests' sleep hook
  // True (and the park step is passed) when the script parks here.
  bool TakePark();
  bool parked() const;

  // Empty when every call so far matched the script.
  std::string errors() const;
  // True when the whole script was played.
  bool done() const;
  std::string Describe() const;  // position in the script, for failure messages

 private:
  struct Pos {
    size_t step = 0;
    int32_t silent_used = 0;
  };
  const Step* Next();
  void Advance();
  void Fail(const std::string& what);

  mutable std::mutex mu_;
  std::vector<Step> script_;
  Pos pos_;
  std::string errors_;
  bool parked_ = false;
};

// Escapes \r, \n, Ctrl-Z and other control bytes for messages.
std::string Escape(const std::string& bytes);

}  // namespace host
