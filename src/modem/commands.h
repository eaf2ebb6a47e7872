// Single-command exchanges: deleting a storage entry and setting the baud rate.
#pragma once
#include <cstdint>

namespace smstag {

struct PlcContext;

// Deletes storage index key - 1. 1 when the modem said "OK"; 0 on an error
// result, on a port that never takes the whole command, after 1501 empty
// reads, kDeleteMaxBytes of text without a final result, kDeleteCeilingMs or
// a close asked for. In the last cases the modem may still have deleted it:
// *unsure is set.
int32_t DeleteMessage(PlcContext* ctx, int32_t key, bool* unsure = nullptr);
// "AT+IPR=<text>". 1 when the modem answered "OK"; 0 for any other answer or
// none, and, with nothing sent, for a text that is not 1 to 6 decimal digits.
int32_t SetBaudRate(PlcContext* ctx, const char* text);

// A write the port did not take whole is repeated this many times.
constexpr int32_t kDeleteWriteRepeats = 3;
// Empty reads allowed while waiting for the result of a deletion.
constexpr int32_t kDeleteEmptyReads = 1500;
// Text read while waiting for that result: the echo, the reply and a few
// unsolicited lines take well under this.
constexpr int32_t kDeleteMaxBytes = 512;
constexpr int32_t kDeleteReadChunk = 15;
// A deletion takes the modem well under a second.
constexpr uint32_t kDeleteCeilingMs = 10000;
constexpr int32_t kBaudMaxDigits = 6;
constexpr int32_t kBaudReplyRead = 256;

}  // namespace smstag
