// PLC_ParseTag and PLC_Access on arbitrary tag records and data. The input is
// a 32-byte tag record, a driver status byte, then the data words; the driver
// holds a few received messages and talks to a virtual modem.
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/entry_points.h"
#include "fuzz_rig.h"
#include "modem_port.h"
#include "sms/receive/message_store.h"
#include "sms/send/request.h"
#include "virtual_modem.h"

using namespace smstag;

namespace {
constexpr size_t kRecordSize = 0x20;
constexpr int kInboxMessages = 3;
// The host's data buffer: room for a whole request and its terminator, as the
// SEND tag's buffer has, and for any fetch.
constexpr size_t kDataSize = size_t(kMaxRequestBytes) + 2;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kRecordSize + 1) return 0;
  uint8_t record[kRecordSize];
  std::memcpy(record, data, kRecordSize);
  const uint8_t status = data[kRecordSize];
  data += kRecordSize + 1, size -= kRecordSize + 1;
  if (size > kDataSize) return 0;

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
  for (int i = 0; i < kInboxMessages; ++i)
    MsgList_Append(&s->inbox, MsgNode_New(uint16_t(i + 1), kText, sizeof kText));

  PLC_ParseTag(nullptr, record);
  PLC_ParseTag(rig.ctx(), nullptr);
  const uint64_t address = PLC_ParseTag(rig.ctx(), record);

  std::vector<uint8_t> buf(kDataSize, 0);
  std::memcpy(buf.data(), data, size);
  PLC_Access(rig.ctx(), uint32_t(address), uint32_t(address >> 32), 0, buf.data(), 0, 0);
  // The address words as the host may pass them, not only as parsed.
  uint32_t low = 0, high = 0;
  std::memcpy(&low, record, 4);
  std::memcpy(&high, record + 4, 4);
  PLC_Access(rig.ctx(), low, high, 0, buf.data(), 0, 0);
  PLC_Access(rig.ctx(), low, high, 0, nullptr, 0, 0);
  return 0;
}
