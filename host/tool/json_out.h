// The tool's JSON output: one object (or array) a line, keys in the order
// they are set, text that is not UTF-8 replaced rather than thrown at.
#pragma once
#include <cstdio>

#include "nlohmann/json.hpp"

namespace tool {

using Json = nlohmann::ordered_json;

inline void PrintJson(const Json& value) {
  const std::string line = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace tool
