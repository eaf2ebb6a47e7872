#include "modem_port.h"

namespace host {

ModemPort::ModemPort(VirtualModem* modem, std::chrono::milliseconds wait)
    : modem_(modem), wait_ms_(int32_t(wait.count())) {}

void ModemPort::Clear() { modem_->DiscardPending(); }

int32_t ModemPort::Read(void* buf, int32_t max) {
  if (max > 0) modem_->WaitReadable(wait());
  return modem_->Read(buf, max);
}

int32_t ModemPort::Write(const void* data, int32_t count) { return modem_->Write(data, count); }

}  // namespace host
