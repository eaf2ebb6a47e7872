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

}  // namespace smstag
