// The fate of a part from its answer, and the retry schedule of a request.
#include "codec/part_outcome.h"

#include <gtest/gtest.h>

namespace smstag {
namespace {

constexpr PartFate kNow = PartFate::kRefusedForNow;
constexpr PartFate kGood = PartFate::kRefusedForGood;
constexpr PartFate kConfirmed = PartFate::kConfirmed;

TEST(PartOutcome, FateAndRefusalCodeFromTheAnswer) {
  struct Case {
    const char* what;
    PartAnswer answer;
    PartFate fate;
    uint16_t code;
  } cases[] = {
      {"+CMGS: and OK", {true, true, PartEnd::kOk, kCodeNone}, kConfirmed, 0},
      {"OK without +CMGS:", {true, false, PartEnd::kOk, kCodeNone}, kConfirmed, 0},
      {"+CMGS: and the wait ended", {true, true, PartEnd::kNone, kCodeNone}, kConfirmed, 0},
      {"no answer within the wait", {true, false, PartEnd::kNone, kCodeNone}, kNow, 0},
      {"bare ERROR after the PDU", {true, false, PartEnd::kError, kCodeNone}, kNow, 0},
      {"+CMGS: then ERROR", {true, true, PartEnd::kError, kCodeNone}, kNow, 0},
      {"no prompt after the attempts", {false, false, PartEnd::kNone, kCodeNone}, kNow, 0},
      // The command refused before its prompt: a later attempt may get one.
      {"prompt refused with a lasting code", {false, false, PartEnd::kError, 310}, kNow, 310},
      {"network out of order", {true, false, PartEnd::kError, 38}, kNow, 38},
      {"temporary failure", {true, false, PartEnd::kError, 41}, kNow, 41},
      {"congestion", {true, false, PartEnd::kError, 42}, kNow, 42},
      {"resources unavailable", {true, false, PartEnd::kError, 47}, kNow, 47},
      {"SIM busy", {true, false, PartEnd::kError, 314}, kNow, 314},
      {"no network service", {true, false, PartEnd::kError, 331}, kNow, 331},
      {"network timeout", {true, false, PartEnd::kError, 332}, kNow, 332},
      {"unknown error", {true, false, PartEnd::kError, 500}, kNow, 500},
      {"unassigned number", {true, false, PartEnd::kError, 1}, kGood, 1},
      {"barred", {true, false, PartEnd::kError, 8}, kGood, 8},
      {"rejected", {true, false, PartEnd::kError, 21}, kGood, 21},
      {"unidentified subscriber", {true, false, PartEnd::kError, 28}, kGood, 28},
      {"invalid PDU", {true, false, PartEnd::kError, 304}, kGood, 304},
      {"no SIM", {true, false, PartEnd::kError, 310}, kGood, 310},
      {"no service centre", {true, false, PartEnd::kError, 330}, kGood, 330},
      {"a cause next to a passing one", {true, false, PartEnd::kError, 43}, kGood, 43},
      {"+CME ERROR: 0", {true, false, PartEnd::kError, 0}, kGood, 0},
      // 65535 is the word's "no refusal yet".
      {"a code past the word", {true, false, PartEnd::kError, 70000}, kGood, 65534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecidePart(c.answer), c.fate);
    EXPECT_EQ(RefusalCode(c.answer), c.code);
  }
}

TEST(PartOutcome, RetriesAfterTenSixtyAndThreeHundredSecondsThenNone) {
  const uint32_t after[] = {0, 10000, 60000, 300000, 0, 0};
  for (int32_t made = 0; made < 6; ++made) {
    SCOPED_TRACE(made);
    EXPECT_EQ(RetryDelayMs(made), after[made]);
  }
  EXPECT_EQ(kMaxRequestAttempts, 4);
}

}  // namespace
}  // namespace smstag
