#include "modem/commands.h"

#include <cstdio>
#include <cstring>

#include "modem/exchange.h"
#include "modem/reply.h"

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

  // A deletion the modem did make must not be reported failed (the worker
  // would repeat it, on whatever the modem has stored at that index since).
  WaitRule rule;
  rule.chunk = kDeleteReadChunk;
  rule.budget = kDeleteMaxBytes;
  rule.empty_reads = kDeleteEmptyReads + 1;
  rule.ceiling_ms = kDeleteCeilingMs;
  Reply reply(ctx, rule);
  const Final answer = AwaitFinal(reply);
  if (answer != Final::kNone) return answer == Final::kOk ? 1 : 0;
  if (unsure) *unsure = true;
  MarkOutOfStep(ctx);
  return 0;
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
  WaitRule rule;
  rule.chunk = kBaudReplyRead;
  rule.budget = 4 * kBaudReplyRead;
  rule.start_reads = 1;
  rule.start_floor_ms = kStartFloorMs;
  rule.empty_reads = kAnswerGapReads;
  rule.floor_ms = kAnswerFloorMs;
  rule.ceiling_ms = kAnswerCeilingMs;
  Reply reply(ctx, rule);
  // Only the modem's "OK" says that it will talk at the new rate.
  return AwaitFinal(reply) == Final::kOk ? 1 : 0;
}

}  // namespace smstag
