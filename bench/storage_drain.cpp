// How long a full storage takes to empty, in real time: N long messages
// (160 GSM characters each) stored in the virtual modem before PLC_Init,
// the host asking READID every millisecond and fetching what it lists, until
// all N were fetched. The instant port with a 2 ms read wait. A listing longer
// than one poll takes is read to its end, so N = 200 should cost about twice
// N = 100, not a cycle per deletion.
//   storage_drain [N ...] (50 100 150 200 by default)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "deliver_compose.h"
#include "host_records.h"
#include "modem_port.h"
#include "text_codec.h"
#include "virtual_modem.h"

extern "C" uint32_t HOST_STDCALL PLC_Init(void* ctx, uint32_t spare);

namespace {

using Clock = std::chrono::steady_clock;

// Counts the listings the driver asked for.
class ListingCount : public host::PortBackend {
 public:
  explicit ListingCount(host::PortBackend* port) : port_(port) {}
  void Clear() override { port_->Clear(); }
  int32_t Read(void* buf, int32_t max) override { return port_->Read(buf, max); }
  int32_t Write(const void* data, int32_t count) override {
    if (count >= 7 && std::memcmp(data, "AT+CMGL", 7) == 0) ++listings;
    return port_->Write(data, count);
  }
  std::atomic<int> listings{0};

 private:
  host::PortBackend* port_;
};

// Seconds from PLC_Init to the last of n messages fetched, and the listings
// asked for until then; negative when they were not all fetched in time.
double Drain(int n, int* listings) {
  host::VirtualModem modem(n, 1);
  for (int i = 0; i < n; ++i) {
    host::DeliverFields f;
    f.sender = "+4915112345678";
    f.text = std::to_string(100000 + i);
    f.text += std::string(160 - f.text.size(), 'x');
    if (modem.LoadMessage(f) < 0) return -1;
  }
  host::ModemPort port(&modem, std::chrono::milliseconds(2));
  host::HostPort host_port;
  host::HostContext ctx;
  ListingCount counted(&port);
  host::BindPort(&host_port, &counted, &ctx);
  host::InitContext(&ctx, &host_port);
  const Clock::time_point start = Clock::now();
  if (PLC_Init(&ctx, 0) != 1) return -1;
  host::DriverCalls calls(&ctx);
  host::TagRecord readid("READID", 0);
  const uint64_t readid_tag = calls.ParseTag(readid.bytes);
  std::set<std::string> fetched;
  std::vector<uint16_t> keys(256);
  const Clock::time_point limit = start + std::chrono::seconds(120);
  while (int(fetched.size()) < n && Clock::now() < limit) {
    std::fill(keys.begin(), keys.end(), 0);
    calls.Access(readid_tag, keys.data());
    for (uint16_t key : keys) {
      if (!key) break;
      host::TagRecord recv("RECV", key);
      std::vector<uint8_t> buf(1024, 0);
      if (!calls.Access(calls.ParseTag(recv.bytes), buf.data())) continue;
      tool::Received got;
      if (!tool::ParseReceived(buf.data(), buf.size(), &got)) continue;
      // The six digits that open the text name the message.
      const std::string id = tool::Utf16ToUtf8(got.text.substr(0, 6));
      fetched.insert(id);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  *listings = counted.listings;
  calls.Close();
  return int(fetched.size()) == n ? seconds : -seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {50, 100, 150, 200};
  std::printf(
      "storage drain, real time, instant port, 2 ms read wait: N long messages stored\n"
      "before PLC_Init to the last of them fetched\n");
  int status = 0;
  for (int n : sizes) {
    int listings = 0;
    const double s = Drain(n, &listings);
    if (s < 0) {
      std::printf("N %4d  not all fetched within %.1f s\n", n, -s);
      status = 1;
    } else {
      std::printf("N %4d  %7.2f s  %d listings\n", n, s, listings);
    }
  }
  return status;
}
