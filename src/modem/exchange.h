// How bytes reach the modem: the host port's four operations, reached through
// the context, and the two read patterns of the initialisation dialogue.
#pragma once
#include <cstdint>

namespace smstag {

// The host's per-device record; only its offsets are known (state/host_abi.h).
struct PlcContext;

// PortWrite alone: every command outside the initialisation dialogue.
int32_t PortWritePlain(PlcContext* ctx, const void* data, int32_t count);
// PortClear(0), PortSet(1), then PortWrite: the initialisation and status commands.
int32_t PortWriteFramed(PlcContext* ctx, const void* data, int32_t count);
// PortRead(port, 0, buf, max): bytes placed in buf; 0 or less means nothing arrived.
int32_t PortReadRaw(PlcContext* ctx, void* buf, int32_t max);
void PortClearRaw(PlcContext* ctx);
// PortReadRaw for text: zero bytes (line noise) are dropped, since one would
// end the text and hide what came after it. Returns the bytes kept at buf,
// at most max; 0 when nothing arrived.
int32_t PortReadText(PlcContext* ctx, char* buf, int32_t max);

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
// A dialogue in step costs nothing.
void MarkOutOfStep(PlcContext* ctx);
void ResyncIfOutOfStep(PlcContext* ctx);
// The reading and dropping alone, whatever the mark.
void AwaitQuiet(PlcContext* ctx);
constexpr int32_t kQuietReads = 5;
constexpr uint32_t kQuietPauseMs = 100;

// Up to `attempts` reads at the start of buf (size bytes, last byte kept zero);
// the first read that brings anything ends them. A reply still under way then
// (no "OK" or "ERROR" in what came) is read on at the running offset, until
// one comes, the buffer is full or kAnswerGapReads more reads bring nothing.
// A reply that comes whole in one read costs exactly that read.
void ReadFirstAnswer(PlcContext* ctx, char* buf, int32_t size, int32_t attempts);
// Empty reads allowed inside a reply that has begun: a modem fresh from
// power-up echoes the command at once and answers a moment later.
constexpr int32_t kAnswerGapReads = 5;
// Exactly `attempts` reads appended at the running offset (skipped once the
// buffer is full); the last byte stays zero.
void ReadCollecting(PlcContext* ctx, char* buf, int32_t size, int32_t attempts);

// Most any one read of the dialogue asks for.
constexpr int32_t kMaxReadChunk = 128;

}  // namespace smstag
