// The mix of real PDUs that the receive benchmarks and the libgammu peer
// share: the "pdu" field of every line of tests/data/deliver.jsonl.
#pragma once
#include <fstream>
#include <string>
#include <vector>

namespace bench {

inline const std::vector<std::string>& RealPdus() {
  static const std::vector<std::string> mix = [] {
    std::vector<std::string> out;
    std::ifstream in(SMSTAG_TESTDATA_DIR "/deliver.jsonl");
    for (std::string line; std::getline(in, line);) {
      const size_t k = line.find("\"pdu\": \"");
      if (k == std::string::npos) continue;
      const size_t start = k + 8, end = line.find('"', start);
      out.push_back(line.substr(start, end - start));
    }
    return out;
  }();
  return mix;
}

}  // namespace bench
