#include "codec/part_outcome.h"

namespace smstag {

namespace {

constexpr int32_t kPassingCauses[] = {38, 41, 42, 47, 314, 331, 332, 500};
constexpr uint32_t kRetryDelaysMs[kMaxRequestAttempts - 1] = {10000, 60000, 300000};

}  // namespace

bool IsPassingCause(int32_t code) {
  for (int32_t c : kPassingCauses)
    if (c == code) return true;
  return false;
}

PartFate DecidePart(const PartAnswer& answer) {
  if (!answer.written) return PartFate::kRefusedForNow;
  if (answer.end == PartEnd::kOk) return PartFate::kConfirmed;
  if (answer.end == PartEnd::kNone)
    return answer.cmgs ? PartFate::kConfirmed : PartFate::kRefusedForNow;
  if (answer.code == kCodeNone || IsPassingCause(answer.code)) return PartFate::kRefusedForNow;
  return PartFate::kRefusedForGood;
}

uint16_t RefusalCode(const PartAnswer& answer) {
  if (answer.end != PartEnd::kError || answer.code < 0) return 0;
  return uint16_t(answer.code > 65534 ? 65534 : answer.code);
}

uint32_t RetryDelayMs(int32_t made) {
  if (made < 1 || made >= kMaxRequestAttempts) return 0;
  return kRetryDelaysMs[made - 1];
}

}  // namespace smstag
