// The initialisation and status dialogue that runs at open, before a baud-rate
// command and after every poll cycle.
#pragma once
#include <cstdint>

namespace smstag {

struct PlcContext;

// "AT", then echo off, PDU mode and the status queries when "OK" came.
// Sets modem_ok; returns it. `attempts` bounds the reads per command. With
// `recover`, an "AT" left unanswered is followed by an ESC and, when that was
// answered, by "AT" once more: a modem left waiting for PDU text answers nothing.
int32_t ModemInit(PlcContext* ctx, int32_t attempts, bool recover = false);
// Operator, service-centre number and signal quality; always sets status_known.
int32_t QueryNetworkStatus(PlcContext* ctx, int32_t attempts);
// Value of the first run of decimal digits in text, 0 when there is none.
int32_t ParseFirstNumber(const char* text);

}  // namespace smstag
