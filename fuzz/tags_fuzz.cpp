// PLC_ParseTag and PLC_Access on arbitrary tag records and data. The input is
// a 32-byte tag record, a driver status byte, then the data words; the driver
// holds a few received messages (one longer than a fetch may copy), or more
// than the inbox bound, and talks to a virtual modem. Each access gets a
// buffer of its own of the size the README gives the tag's data, so that the
// sanitizer sees a write or read past it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "abi/entry_points.h"
#include "codec/message_store.h"
#include "codec/request.h"
#include "fuzz_rig.h"
#include "modem_port.h"
#include "virtual_modem.h"

using namespace smstag;

namespace {
constexpr size_t kRecordSize = 0x20;
constexpr int kInboxMessages = 3;
// Status bit: the inbox holds more than its bound, as no poll leaves it, so
// that READID's own limit is what keeps it inside the host's buffer.
constexpr uint8_t kOverfullInbox = 0x10;
constexpr size_t kRecvBytes = 1024;
constexpr size_t kSignalBytes = 2;
constexpr size_t kStatusBytes = 20;  // ten words

// The host's buffer for the tag an address names (as the README's tag
// reference maps them), filled as a host would fill it.
std::vector<uint8_t> HostBuffer(uint64_t address, const uint8_t* data, size_t size) {
  const uint64_t tag = address > 2000 ? address / 1000 : address;
  switch (tag) {
    case 1: {  // SEND: the request, then its 16-bit zero at a word boundary
      std::vector<uint8_t> b(data, data + size);
      if (b.size() % 2) b.push_back(0);
      b.insert(b.end(), 2, 0);
      return b;
    }
    case 2:  // RECV: zeroed first, as the README asks
      return std::vector<uint8_t>(kRecvBytes, 0);
    case 3:  // READID
      return std::vector<uint8_t>(size_t(kReadIdMaxBytes), 0);
    case 4: {  // SETIPR: the rate text, zero-terminated
      std::vector<uint8_t> b(data, data + size);
      b.push_back(0);
      return b;
    }
    case 5:
      return std::vector<uint8_t>(kSignalBytes, 0);
    case 6:  // STATUS; 6000 and above name no tag but get its size
      return std::vector<uint8_t>(kStatusBytes, 0);
    default:  // no tag: the driver must not touch it
      return std::vector<uint8_t>(1, 0);
  }
}

void Access(PlcContext* ctx, uint32_t low, uint32_t high, const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf = HostBuffer((uint64_t(high) << 32) | low, data, size);
  PLC_Access(ctx, low, high, 0, buf.data(), 0, 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kRecordSize + 1) return 0;
  uint8_t record[kRecordSize];
  std::memcpy(record, data, kRecordSize);
  const uint8_t status = data[kRecordSize];
  data += kRecordSize + 1, size -= kRecordSize + 1;
  if (size > size_t(kMaxRequestBytes)) return 0;  // a SEND buffer holds no more

  host::VirtualModem modem(4, status);
  host::ModemPort port(&modem, std::chrono::milliseconds(0));
  if (status & 8) modem.SetChunkRange(1, 16);
  fuzz::Rig rig(&port);
  DriverState* s = rig.state();
  rig.host_ctx().Put<uint32_t>(host::HostContext::kOpened, (status & 1) ? 1 : 0);
  s->modem_ok = (status & 2) ? 1 : 0;
  s->status_known = (status & 4) ? 1 : 0;
  s->signal_quality = status;
  static const char kText[] = "+123#2026-01-01 00:00:00#\0h\0i";
  // Key 2: a joined message longer than the 1024 bytes a fetch may copy.
  static const std::string kLong =
      std::string("+123#2026-01-01 00:00:00#\0", 26) + std::string(2 * 600, 'x');
  const int messages = (status & kOverfullInbox) ? int(kInboxMax) + 8 : kInboxMessages;
  for (int i = 0; i < messages; ++i) {
    const bool long_one = i == 1;
    MsgList_Append(&s->inbox, MsgNode_New(uint16_t(i + 1), long_one ? kLong.data() : kText,
                                          uint16_t(long_one ? kLong.size() : sizeof kText)));
  }

  PLC_ParseTag(nullptr, record);
  PLC_ParseTag(rig.ctx(), nullptr);
  const uint64_t address = PLC_ParseTag(rig.ctx(), record);

  Access(rig.ctx(), uint32_t(address), uint32_t(address >> 32), data, size);
  // The address words as the host may pass them, not only as parsed.
  uint32_t low = 0, high = 0;
  std::memcpy(&low, record, 4);
  std::memcpy(&high, record + 4, 4);
  Access(rig.ctx(), low, high, data, size);
  PLC_Access(rig.ctx(), low, high, 0, nullptr, 0, 0);
  return 0;
}
