// The virtual modem on a pseudo-terminal (Linux): any serial program can open
// the slave side and talk AT commands to it.
#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "port_tap.h"
#include "virtual_modem.h"

namespace tool {

// Creates the pseudo-terminal, calls ready with the slave's path, and serves
// the modem on the master side until stop is set. observer, when given, sees
// what the client wrote as kWrite and what the modem answered as kRead.
// False, with a reason in *error, when no pseudo-terminal can be had.
bool ServePty(host::VirtualModem* modem, const std::atomic<bool>& stop,
              const std::function<void(const std::string& path)>& ready,
              const std::function<void(const PortEvent&)>& observer, std::string* error);

}  // namespace tool
