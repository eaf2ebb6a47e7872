// Loads the driver library the way a host does, and finds PLC_Init by name.
#pragma once
#include <cstdint>
#include <string>

#include "host_records.h"

namespace host {

class DriverLibrary {
 public:
  DriverLibrary() = default;
  ~DriverLibrary();
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

  // False, with a one-line reason in *error, when the library or PLC_Init is missing.
  bool Load(const std::string& path, std::string* error);
  InitFn init() const { return init_; }

  // smstag.dll or libsmstag.so in the folder of the running program.
  static std::string DefaultPath();

 private:
  void* handle_ = nullptr;
  InitFn init_ = nullptr;
};

}  // namespace host
