// The host boundary: stdcall entry points with exactly the argument words of
// the driver table. Nothing escapes them but 1, 0 or a tag address.
#pragma once
#include <cstdint>

#include "abi/host_abi.h"

namespace smstag {
struct PlcContext;
}

#if defined(_WIN32)
#define SMSTAG_EXPORT  // exported undecorated through smstag.def
#else
#define SMSTAG_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
SMSTAG_EXPORT uint32_t SMSTAG_STDCALL PLC_Init(smstag::PlcContext* ctx, uint32_t spare);
uint32_t SMSTAG_STDCALL PLC_Close(smstag::PlcContext* ctx, uint32_t spare);
uint32_t SMSTAG_STDCALL PLC_ClearPort(smstag::PlcContext* ctx, uint32_t spare1, uint32_t spare2);
uint32_t SMSTAG_STDCALL PLC_IsOpen(smstag::PlcContext* ctx, uint32_t spare1, uint32_t spare2);
uint32_t SMSTAG_STDCALL PLC_Access(smstag::PlcContext* ctx, uint32_t address_low,
                                   uint32_t address_high, uint32_t spare1, void* data,
                                   uint32_t spare2, uint32_t spare3);
uint64_t SMSTAG_STDCALL PLC_ParseTag(smstag::PlcContext* ctx, const void* tag_record);
}
