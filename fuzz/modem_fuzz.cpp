// The virtual modem's command parser: the input is what a serial client
// writes, in pieces whose sizes come from its first byte; every reply is read
// out. The modem holds messages so that listing and deletion have work.
#include <cstdint>

#include "deliver_compose.h"
#include "virtual_modem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data, --size;
  host::VirtualModem modem(4, mode);
  modem.LoadPdu("07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07");
  if (mode & 1) modem.SetChunkRange(1, 8);
  if (mode & 2) modem.ShortWrites(4, 3);
  if (mode & 4) modem.SetNoise(0.3);
  if (mode & 8) modem.FailCommand("AT+CMGD", 1);
  if (mode & 16) modem.SetUnsolicited({"+CMTI: \"SM\",1", "RING"}, 0.3, 0.3);
  const int32_t piece = 1 + (mode >> 5) * 9;
  uint8_t out[256];
  size_t at = 0;
  while (at < size) {
    int32_t n = int32_t(size - at) < piece ? int32_t(size - at) : piece;
    const int32_t took = modem.Write(data + at, n);
    if (took < 0 || took > n) __builtin_trap();
    at += size_t(took > 0 ? took : n);  // a refused piece is lost, as on a line
    while (modem.Read(out, sizeof out) > 0) {
    }
  }
  modem.PowerOff();
  modem.PowerOn("RDY");
  while (modem.Read(out, sizeof out) > 0) {
  }
  return 0;
}
