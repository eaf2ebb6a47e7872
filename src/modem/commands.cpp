#include "modem/commands.h"

#include <cstdio>
#include <cstring>

#include "modem/exchange.h"

namespace smstag {

int32_t DeleteMessage(PlcContext* ctx, int32_t key, bool* unsure) {
  if (unsure) *unsure = false;
  char command[16] = {};
  const int len = std::snprintf(command, sizeof command, "AT+CMGD=%d\r\n", key - 1);
  if (len <= 0 || len >= int(sizeof command)) return 0;

  bool written = false;
  for (int32_t i = 0; i <= kDeleteWriteRepeats && !written; ++i)
    written = PortWritePlain(ctx, command, len) == len;
  if (!written) return 0;

  // The reply is searched across reads: "OK" may come as "O" and "K", and a
  // deletion the modem did make must not be reported failed (the worker would
  // repeat it, on whatever the modem has stored at that index since).
  constexpr int32_t kRead = 15, kTail = 4;  // a tail shorter than "ERROR"
  char reply[kTail + kRead + 1] = {};
  int32_t have = 0;
  int32_t empty = 0;
  int32_t total = 0;
  for (;;) {
    const int32_t n = PortReadText(ctx, reply + have, kRead);
    have += n;
    total += n;
    reply[have] = 0;
    if (std::strstr(reply, "OK")) return 1;
    if (std::strstr(reply, "ERROR")) return 0;
    if (have > kTail) {
      std::memmove(reply, reply + have - kTail, kTail);
      have = kTail;
    }
    // A line that never stops bringing text is no answer either.
    if (n > 0 && total < kDeleteMaxBytes) continue;
    if (n > 0 || ++empty > kDeleteEmptyReads) {
      if (unsure) *unsure = true;
      MarkOutOfStep(ctx);
      return 0;
    }
  }
}

int32_t SetBaudRate(PlcContext* ctx, const char* text) {
  if (!text) return 0;
  // The text comes from the panel: only a plain number may reach the modem.
  size_t digits = 0;
  for (; text[digits]; ++digits) {
    if (digits >= size_t(kBaudMaxDigits) || text[digits] < '0' || text[digits] > '9') return 0;
  }
  if (digits == 0) return 0;

  char command[16] = {};
  const int len = std::snprintf(command, sizeof command, "AT+IPR=%s\r\n", text);
  PortWritePlain(ctx, command, len);
  char reply[256] = {};
  PortReadRaw(ctx, reply, sizeof reply);
  return 1;
}

}  // namespace smstag
