/*
 * Fills the virtual modem's storage from a text file, where a line holds either a PDU in hex or a
 * sender and a text. The file is read whole, then taken line by line: hex goes to the modem as it
 * stands, while other lines are unescaped, checked as UTF-8 and composed into one or several
 * messages. Loading stops at the first line that fails, with its path and line number in the
 * error; messages from earlier lines stay in the modem.
 */
#include "message_file.h"

#include "text_codec.h"
#include "util/text.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tool {

namespace {

// Empty and odd-length strings are refused, as two digits make a byte: "07F" fails, "07F1" passes.
bool IsHexLine(const std::string& s) {
  if (s.size() < 2 || s.size() % 2) return false;
  for (char c : s) {
    if (!smstag::IsHexDigit(c)) return false;
  }
  return true;
}

// Also false when the text is not valid UTF-8.
bool FitsGsm(const std::string& utf8) {
  std::u32string cps;
  if (!host::DecodeUtf8(utf8, &cps)) return false;
  uint8_t septets[2];
  for (char32_t cp : cps) {
    if (host::GsmSeptets(cp, septets) == 0) return false;
  }
  return true;
}

}  // namespace

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == '\\')) {
      out += s[i + 1] == 'n' ? '\n' : '\\';
      // Skips the second character of the pair, so an escaped backslash followed by n yields a
      // backslash and an n, not a line feed.
      i++;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::FILE* OpenUtf8File(const std::string& path) {
#if defined(_WIN32)
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
  // The count includes the terminating null, so even an empty path gives 1; 0 means the conversion
  // failed.
  if (n <= 0) return nullptr;
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], n);
  return _wfopen(wide.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

bool LoadComposed(host::VirtualModem* modem, host::DeliverFields f, uint16_t ref,
                  std::string* error) {
  if (!FitsGsm(f.text)) f.coding = host::Coding::kUcs2;
  std::vector<std::string> pieces = host::SplitText(f.text, f.coding);
  if (pieces.empty()) {
    *error = "the text cannot be coded";
    return false;
  }
  if (pieces.size() == 1) {
    std::string why;
    // Composed first only to learn the reason for a refusal; a negative index from the load below
    // is then reported as full storage.
    if (host::ComposeDeliver(f, &why).empty()) {
      *error = why;
      return false;
    }
    if (modem->LoadMessage(f) < 0) {
      *error = "the modem's storage is full";
      return false;
    }
    return true;
  }
  std::string why;
  if (host::ComposeConcatenated(f, ref, false, &why).empty()) {
    *error = why;
    return false;
  }
  for (int index : modem->LoadConcatenated(f, ref)) {
    if (index < 0) {
      *error = "the modem's storage is full";
      return false;
    }
  }
  return true;
}

bool LoadMessageFile(const std::string& path, host::VirtualModem* modem, std::string* error) {
  std::FILE* in = OpenUtf8File(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string all;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) all.append(chunk, n);
  const bool read = !std::ferror(in);
  std::fclose(in);
  if (!read) {
    *error = "cannot read " + path;
    return false;
  }
  int number = 0;
  uint16_t ref = 1;
  // A last line without a line feed still counts: end becomes the file's size and the loop ends
  // after it.
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(at, end - at);
    at = end + 1;
    number++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    std::string where = path + ":" + std::to_string(number) + ": ";
    if (line.find(' ') == std::string::npos && IsHexLine(line)) {
      if (modem->LoadPdu(line) < 0) {
        *error = where + "the modem's storage is full";
        return false;
      }
      continue;
    }
    host::DeliverFields f;
    if (line.rfind("flash ", 0) == 0) {
      f.flash = true;
      line = line.substr(6);
    }
    // Only the first space separates: "+123 see you" gives sender "+123" and text "see you".
    size_t space = line.find(' ');
    if (space == std::string::npos) {
      *error = where + "expected a PDU in hex, or a sender and a text";
      return false;
    }
    f.sender = line.substr(0, space);
    f.text = Unescape(line.substr(space + 1));
    std::string why = Utf8Problem("the text", f.text);
    if (!why.empty()) {
      *error = where + why;
      return false;
    }
    // Each composed line uses up a reference, even one that fits a single message.
    if (!LoadComposed(modem, f, ref++, &why)) {
      *error = where + why;
      return false;
    }
  }
  return true;
}

}  // namespace tool
