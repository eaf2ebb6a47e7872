// PollMessages against a port whose replies and their chunking come from the
// input: the first 16 bytes are read sizes taken in turn (0: an empty read),
// the rest is what the modem says. Two polls share the input, so that the
// second meets the first one's pending deletions.
#include <cstdint>
#include <cstring>

#include "fuzz_rig.h"
#include "sms/receive/poll.h"

namespace {

class ChunkedPort : public host::PortBackend {
 public:
  ChunkedPort(const uint8_t* data, size_t size) {
    const size_t table = size < sizeof sizes_ ? size : sizeof sizes_;
    std::memcpy(sizes_, data, table);
    for (size_t i = table; i < sizeof sizes_; ++i) sizes_[i] = 64;
    p_ = data + table;
    end_ = data + size;
  }
  int32_t Read(void* buf, int32_t max) override {
    if (max < 0) __builtin_trap();  // a negative count is a driver bug
    int32_t n = sizes_[turn_++ % sizeof sizes_] % 65;
    if (n > max) n = max;
    if (n > end_ - p_) n = int32_t(end_ - p_);
    std::memcpy(buf, p_, size_t(n));
    p_ += n;
    return n;
  }
  int32_t Write(const void*, int32_t count) override { return count; }
  void Half() { end_ = p_ + (end_ - p_) / 2; }
  void Rest(const uint8_t* end) { end_ = end; }

 private:
  uint8_t sizes_[16];
  const uint8_t* p_;
  const uint8_t* end_;
  uint32_t turn_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ChunkedPort port(data, size);
  fuzz::Rig rig(&port);
  port.Half();
  smstag::PollMessages(rig.ctx());
  port.Rest(data + size);
  smstag::PollMessages(rig.ctx());
  smstag::DriverState* s = rig.state();
  if (s->raw_list.count != 0) __builtin_trap();  // the store ran at the end
  for (const smstag::MsgNode* n = s->entries.Deletions().head; n; n = n->next)
    if (n->len > smstag::kPollTextMax) __builtin_trap();
  return 0;
}
