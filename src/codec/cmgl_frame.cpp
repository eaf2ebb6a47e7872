#include "codec/cmgl_frame.h"

#include <cstring>

#include "codec/cmgl.h"
#include "util/text.h"

namespace smstag {

bool IsHexLine(const char* from, const char* to) {
  for (const char* p = from; p < to; ++p)
    if (!IsHexDigit(*p)) return false;
  return true;
}

int32_t ListedHexLength(const char* header, const char* pdu, int32_t len) {
  uint8_t smsc_len = 0;
  if (len >= 2) ReadHexOctet(pdu, &smsc_len);
  return 2 * ParseCmglLength(header) + 2 * smsc_len + 2;
}

bool ShorterThanListed(const char* header, const char* pdu, int32_t len) {
  if (len == 0) return ParseCmglLength(header) > 0;
  return len < ListedHexLength(header, pdu, len);
}

int32_t WholeByLength(const char* header, const char* pdu) {
  const int32_t available = int32_t(std::strlen(pdu));
  if (available < 2 || !IsHexLine(pdu, pdu + available)) return -1;
  return available == ListedHexLength(header, pdu, available) ? available : -1;
}

}  // namespace smstag
