// Received messages to put into a virtual modem's storage before it serves,
// one a line:
//   0791...          a PDU in hex, service-centre part first, as a modem lists it
//   SENDER TEXT      composed: GSM 7-bit when the alphabet has every character,
//                    else UCS-2; a long text becomes a concatenated message
//   flash SENDER TEXT  the same as a class 0 (flash) message
// Blank lines and lines starting with "#" are skipped; "\n" in TEXT is a line break.
#pragma once
#include <cstdio>
#include <string>

#include "virtual_modem.h"

namespace tool {

// Opens a file named in UTF-8 for reading; null when it cannot. Windows'
// narrow calls would take the name in the ANSI code page instead.
std::FILE* OpenUtf8File(const std::string& path);

// Loads every message of the file into modem. False, with the file name, the
// line number and the reason in *error, at the first line that fails.
bool LoadMessageFile(const std::string& path, host::VirtualModem* modem, std::string* error);

// A TEXT of the file as meant: "\n" a line break, "\\" a backslash.
std::string Unescape(const std::string& s);

// One composed message (or its parts) into modem; false with a reason.
bool LoadComposed(host::VirtualModem* modem, host::DeliverFields fields, uint16_t ref,
                  std::string* error);

}  // namespace tool
