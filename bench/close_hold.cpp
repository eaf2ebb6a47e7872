// How long PLC_Close takes when the modem goes silent in the middle of a
// deletion (unplugged right after "AT+CMGD", or a modem that never answers
// it), in real time, for host read waits of 2, 20 and 50 ms: five messages
// stored, and the close asked for as soon as the first "AT+CMGD" is written.
//   close_hold
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "deliver_compose.h"
#include "host_records.h"
#include "modem_port.h"
#include "virtual_modem.h"

extern "C" uint32_t HOST_STDCALL PLC_Init(void* ctx, uint32_t spare);

namespace {

using Clock = std::chrono::steady_clock;

// The modem's line, cut at the first "AT+CMGD": from then on every read
// waits out its read wait and brings nothing.
class Unplugged : public host::PortBackend {
 public:
  Unplugged(host::PortBackend* port, int read_wait_ms) : port_(port), wait_ms_(read_wait_ms) {}
  void Clear() override { port_->Clear(); }
  int32_t Read(void* buf, int32_t max) override {
    if (!cut) return port_->Read(buf, max);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms_));
    return 0;
  }
  int32_t Write(const void* data, int32_t count) override {
    if (count >= 7 && std::memcmp(data, "AT+CMGD", 7) == 0) cut = true;
    return cut ? count : port_->Write(data, count);
  }
  std::atomic<bool> cut{false};

 private:
  host::PortBackend* port_;
  int wait_ms_;
};

// Seconds PLC_Close took; negative when the first deletion never came.
double CloseAfterCut(int read_wait_ms) {
  host::VirtualModem modem(30, 1);
  for (int i = 0; i < 5; ++i) {
    host::DeliverFields f;
    f.text = "close " + std::to_string(i);
    modem.LoadMessage(f);
  }
  host::ModemPort port(&modem, std::chrono::milliseconds(read_wait_ms));
  Unplugged line(&port, read_wait_ms);
  host::HostPort host_port;
  host::HostContext ctx;
  host::BindPort(&host_port, &line, &ctx);
  host::InitContext(&ctx, &host_port);
  if (PLC_Init(&ctx, 0) != 1) return -1;
  host::DriverCalls calls(&ctx);
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
  while (!line.cut && Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool cut = line.cut;
  const Clock::time_point start = Clock::now();
  calls.Close();
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  return cut ? s : -s;
}

}  // namespace

int main() {
  std::printf("PLC_Close after the line went silent at the first AT+CMGD, real time\n");
  int status = 0;
  for (int wait : {2, 20, 50}) {
    const double s = CloseAfterCut(wait);
    if (s < 0) {
      std::printf("read wait %2d ms  no deletion came\n", wait);
      status = 1;
    } else {
      std::printf("read wait %2d ms  PLC_Close %6.2f s\n", wait, s);
    }
  }
  return status;
}
