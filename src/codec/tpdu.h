// What SMS-SUBMIT and SMS-DELIVER share in their first octet (TS 23.040 9.2.3).
#pragma once
#include <cstdint>

namespace smstag {

// TS 23.040 9.2.3.23 TP-UDHI: the user data begins with a header.
constexpr uint8_t kFirstOctetUdhi = 0x40;

}  // namespace smstag
