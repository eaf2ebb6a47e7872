// Where the wire log goes, from the two places an HMI runtime can carry a
// setting: the environment variable SMSTAG_WIRE_LOG and a file smstag.ini
// beside the driver library. The variable wins when it is set and not
// empty, so that one run can be logged (or logged elsewhere) without
// touching the installed file; neither set means no log.
//
//   ; smstag.ini
//   [smstag]
//   wire_log = logs\smstag-wire.log
#pragma once
#include <cstddef>

namespace smstag::wire {

constexpr const char kEnvName[] = "SMSTAG_WIRE_LOG";
constexpr const char kIniName[] = "smstag.ini";
// Room for a path and its rotated names; longer settings are ignored.
constexpr size_t kMaxPath = 512;

// The value of wire_log in the [smstag] section of an ini text (section and
// key in any case, blanks around the value, optional quotes, ";" or "#"
// comment lines, CR LF or LF, a UTF-8 byte-order mark). Empty when there is
// none or it does not fit cap - 1 characters. Returns its length.
size_t IniWireLogValue(const char* text, size_t n, char* out, size_t cap);

// The log file's path: env when not empty, else the ini value, which, when
// relative, is taken from the folder of module_path (the library's own file).
// Empty (0) when neither gives one or the result does not fit.
size_t ResolveWireLogPath(const char* env, const char* ini_value, const char* module_path,
                          char* out, size_t cap);

}  // namespace smstag::wire
