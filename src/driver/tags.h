// Tags: the address each name stands for, and what reading or writing each
// address does. The entry points (src/abi/) read the host's records and pass
// on what they found.
#pragma once
#include <cstdint>

namespace smstag {

struct PlcContext;
struct DriverState;

// The address a tag's name and number stand for; 0 for a name we do not know.
// name holds the tag record's name bytes, at least six.
uint64_t TagAddress(const uint8_t* name, int32_t number);

// A read or write of the tag at this address: 1 when done, 0 otherwise.
uint32_t AccessTag(PlcContext* ctx, DriverState* s, uint64_t address, void* data);

// The two lists the host's thread reaches while the worker runs: a SEND
// queues a request on send_queue, a RECV fetches from inbox. Each takes its
// list's guard.

// Requests send_queue holds at most: 64 of the longest take 4 MB, which a
// 32-bit host can spare. A SEND while it is full is refused.
constexpr int32_t kMaxQueuedRequests = 64;

// Queues a private copy of a sendable request on send_queue. Returns 1 when
// queued; 0 for a null argument, a request SendableRequestLength refuses, a
// queue that holds kMaxQueuedRequests already, or no memory. The host's buffer is never held on to.
int32_t QueueSendRequest(PlcContext* ctx, const void* data);

// Copies the oldest inbox message with this key to dest (at most kFetchMax
// bytes, no terminator) and removes it, all under inbox_guard. 1 when found;
// 0, with dest untouched, otherwise.
int32_t FetchMessage(PlcContext* ctx, void* dest, uint16_t key);

}  // namespace smstag
