// How bytes reach the modem: the host port's four operations, reached through
// the context, the purge and resynchronisation of the dialogue, and the ESC
// that ends a modem's wait for PDU text. Replies are read through modem/reply.h.
#pragma once
#include <cstdint>

namespace smstag {

// The host's per-device record; only its offsets are known (src/abi/).
struct PlcContext;

// PortWrite alone: every command outside the initialisation dialogue.
int32_t PortWritePlain(PlcContext* ctx, const void* data, int32_t count);
// PortClear(0), PortSet(1), then PortWrite: the initialisation and status commands.
int32_t PortWriteFramed(PlcContext* ctx, const void* data, int32_t count);
// PortRead(port, 0, buf, max): bytes placed in buf; 0 or less means nothing arrived.
int32_t PortReadRaw(PlcContext* ctx, void* buf, int32_t max);
void PortClearRaw(PlcContext* ctx);
// Reads and drops what the port holds, until a read brings nothing. The
// status dialogue reads a fixed number of times, and a listing cut off by
// its bounds goes on arriving, so the tail of a reply can still be waiting;
// the next command must not take it for its own answer (a listing read a
// cycle late shows indices whose messages may have been replaced since).
// However the port hands the bytes over, kDiscardBytes end it.
void DiscardPending(PlcContext* ctx);
constexpr int32_t kDiscardBytes = 16384;

// A wait that ended at its bounds, without its final result, marks the
// dialogue out of step: the modem may answer late, and the next command
// would take that answer for its own. Before its next command the driver
// then reads and drops what comes until kQuietReads reads in a row, each
// after a pause of kQuietPauseMs, bring nothing (or kDiscardBytes came).
// A dialogue in step costs nothing. Returns whether the dialogue is in step:
// the mark stays when the line did not fall quiet (noise, a close asked for).
void MarkOutOfStep(PlcContext* ctx);
bool ResyncIfOutOfStep(PlcContext* ctx);
// The reading and dropping alone, whatever the mark; true when the line fell quiet.
bool AwaitQuiet(PlcContext* ctx);
constexpr int32_t kQuietReads = 5;
constexpr uint32_t kQuietPauseMs = 100;

// Empty reads allowed inside a reply that has begun: a modem fresh from
// power-up echoes the command at once and answers a moment later; the floor
// gives it that moment on a host whose reads return at once.
constexpr int32_t kAnswerGapReads = 5;
constexpr uint32_t kAnswerFloorMs = 500;
// The worker's cycle gives a modem this long to begin its answer.
constexpr uint32_t kStartFloorMs = 300;
// No answer of the initialisation or status dialogue takes longer.
constexpr uint32_t kAnswerCeilingMs = 5000;

// TS 27.005 3.5.1: ESC ends a modem's wait for PDU text. Writes it (again
// when the port did not take it) and reads its answer; true when a final
// result came. A modem that was not waiting says nothing, or "OK".
bool EscapeTextMode(PlcContext* ctx);
constexpr int32_t kEscWriteRepeats = 3;
constexpr int32_t kEscEmptyReads = 2;
constexpr uint32_t kEscFloorMs = 500;

// Most any one read of the dialogue asks for.
constexpr int32_t kMaxReadChunk = 128;

}  // namespace smstag
