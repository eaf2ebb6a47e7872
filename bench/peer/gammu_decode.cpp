// libgammu's SMS-DELIVER decoder on the same mix of real PDUs that
// decode_bench uses, for a ratio against ours. Built natively (64-bit):
// Debian's i386 libgammu-dev does not install beside the i386 toolchain, so
// the two decoders run on different word sizes, which the ratio leaves in.
// Hex to octets is timed too, since our decoder reads the hex itself.
#include <gammu.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gammu_decode <deliver.jsonl> [iterations]\n");
    return 2;
  }
  std::vector<std::string> mix;
  std::ifstream in(argv[1]);
  std::string line;
  while (std::getline(in, line)) {
    const size_t k = line.find("\"pdu\": \"");
    if (k == std::string::npos) continue;
    const size_t start = k + 8, end = line.find('"', start);
    mix.push_back(line.substr(start, end - start));
  }
  const long iterations = argc > 2 ? std::atol(argv[2]) : 2000;
  GSM_Debug_Info* di = GSM_GetGlobalDebug();
  static GSM_SMSMessage sms;
  unsigned char bin[512];
  long decoded = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (long it = 0; it < iterations; ++it) {
    for (const std::string& hex : mix) {
      size_t n = 0;
      for (size_t i = 0; i + 1 < hex.size() && n < sizeof bin; i += 2)
        bin[n++] = (unsigned char)(Nibble(hex[i]) << 4 | Nibble(hex[i + 1]));
      size_t pos = 0;
      GSM_SetDefaultSMSData(&sms);
      if (GSM_DecodePDUFrame(di, &sms, bin, n, &pos, TRUE) == ERR_NONE) ++decoded;
    }
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  std::printf("libgammu GSM_DecodePDUFrame (64-bit): %zu PDUs per mix, %.1f ns per mix, %.1f ns per PDU, %ld of %ld decoded\n",
              mix.size(), ns / double(iterations), ns / double(iterations) / double(mix.size()), decoded,
              iterations * long(mix.size()));
  return 0;
}
