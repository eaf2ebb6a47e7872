// The request parser with the send transaction behind it. Input byte 0 picks
// how the host's buffer ends and the modem's faults; the rest is the request
// as the host wrote it into the SEND tag's words.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/request.h"
#include "codec/submit_pdu.h"
#include "driver/tags.h"
#include "fuzz_rig.h"
#include "modem_port.h"
#include "sms/send/send_transaction.h"
#include "virtual_modem.h"

using namespace smstag;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data, --size;
  if (size > size_t(kMaxRequestBytes)) return 0;
  // The parser may read up to kMaxRequestBytes + 2 bytes and no further: an
  // unterminated request sits in a buffer of exactly that size, filled with
  // text, so any read beyond it is reported. A terminated one ends right after
  // its terminator and filler byte.
  std::vector<uint8_t> buf;
  if (mode & 1) {
    buf.assign(size_t(kMaxRequestBytes) + 2, 'A');
  } else {
    buf.assign(size + 3, 0);
  }
  std::memcpy(buf.data(), data, size);

  const int32_t len = SendableRequestLength(buf.data());
  if (len < 0 || len > kMaxRequestBytes) __builtin_trap();

  uint16_t text[kMaxTextChars] = {};
  ExtractMessageText(buf.data(), text);
  host::VirtualModem modem(4, mode);
  modem.PowerOn();
  if (mode & 2) modem.SetChunkRange(1, 64);
  if (mode & 4) modem.FailSubmissions(1);
  if (mode & 8) modem.ShortWrites(2, 5);
  if (mode & 16) modem.SetNoise(0.2);
  if (mode & 32) modem.SilenceReads(3);
  host::ModemPort port(&modem, std::chrono::milliseconds(0));
  fuzz::Rig rig(&port);
  const int32_t queued = QueueSendRequest(rig.ctx(), buf.data());
  if (queued != (len > 0 ? 1 : 0)) __builtin_trap();  // queued exactly when sendable
  MsgNode* n = rig.state()->send_queue.head;
  if (!n) return 0;
  // The recipients are walked on the queued copy, as the worker does: its
  // bound is that copy's "#", which the queue guarantees.
  const uint8_t* cursor = n->data;
  char number[kNumberField];
  for (int i = 0; cursor && i < 64; ++i) {
    const uint8_t* next = nullptr;
    if (NextRecipient(cursor, &next, number) == 1 || !next) break;
    cursor = next;
  }
  SendMessage(rig.ctx(), n->data);
  return 0;
}
