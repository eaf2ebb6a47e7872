/*
 * Finds the log path in two steps that share no state: one scans ini text for the setting, the
 * other chooses between the environment's value and that one. Both report "no path" as length 0
 * with an empty out, and a path that does not fit is refused whole, since a shortened one would
 * name another file.
 */
#include "util/wire_setting.h"

#include <cstring>

namespace smstag::wire {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool Blank(char c) { return c == ' ' || c == '\t'; }

// Only a is lowered, so word must be given in lower case. Both must end together: "wire" does not
// match "wire_log".
bool SameWord(const char* a, size_t n, const char* word) {
  size_t i = 0;
  for (; i < n && word[i]; ++i)
    if (Lower(a[i]) != word[i]) return false;
  return i == n && !word[i];
}

// [begin, end) without the blanks around it.
void Trim(const char** begin, const char** end) {
  while (*begin < *end && Blank(**begin)) ++*begin;
  while (*end > *begin && (Blank((*end)[-1]) || (*end)[-1] == '\r')) --*end;
}

bool IsAbsolute(const char* p) {
  // p[1] is read only after a letter, so an empty string is never read past its terminator.
  return p[0] == '/' || p[0] == '\\' ||
         (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':');
}

size_t Copy(char* out, size_t cap, const char* s, size_t n) {
  if (cap == 0) return 0;
  if (n >= cap) {
    out[0] = 0;
    return 0;
  }
  std::memcpy(out, s, n);
  out[n] = 0;
  return n;
}

}  // namespace

size_t IniWireLogValue(const char* text, size_t n, char* out, size_t cap) {
  if (cap) out[0] = 0;
  const char* p = text;
  const char* const end = text + n;
  // Left in place, the mark would become part of the first line and hide a section header there.
  if (n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  bool in_section = false;
  while (p < end) {
    const char* line_end = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (!line_end) line_end = end;
    const char* b = p;
    const char* e = line_end;
    // Moved on before the line is examined, so every continue below goes to the next line.
    p = line_end < end ? line_end + 1 : end;
    Trim(&b, &e);
    if (b == e || *b == ';' || *b == '#') continue;
    if (*b == '[') {
      const char* close = static_cast<const char*>(std::memchr(b, ']', size_t(e - b)));
      if (!close) continue;
      const char* nb = b + 1;
      const char* ne = close;
      Trim(&nb, &ne);
      // Any other section's header turns this off again; a later [smstag] turns it back on.
      in_section = SameWord(nb, size_t(ne - nb), "smstag");
      continue;
    }
    if (!in_section) continue;
    const char* eq = static_cast<const char*>(std::memchr(b, '=', size_t(e - b)));
    if (!eq) continue;
    const char* kb = b;
    const char* ke = eq;
    Trim(&kb, &ke);
    if (!SameWord(kb, size_t(ke - kb), "wire_log")) continue;
    const char* vb = eq + 1;
    const char* ve = e;
    Trim(&vb, &ve);
    // The length test keeps a lone quote from counting as both ends. Blanks inside the quotes
    // survive, as trimming came first.
    if (ve - vb >= 2 && *vb == '"' && ve[-1] == '"') {
      ++vb;
      --ve;
    }
    // The first match decides, even when it is empty or too long; later ones are not read.
    return Copy(out, cap, vb, size_t(ve - vb));
  }
  return 0;
}

size_t ResolveWireLogPath(const char* env, const char* ini_value, const char* module_path,
                          char* out, size_t cap) {
  if (cap) out[0] = 0;
  // A variable that is set but does not fit gives no path; the ini value is not tried instead.
  if (env && *env) return Copy(out, cap, env, std::strlen(env));
  if (!ini_value || !*ini_value) return 0;
  if (IsAbsolute(ini_value) || !module_path)
    return Copy(out, cap, ini_value, std::strlen(ini_value));
  // Ends just past the last separator: "/opt/lib/x.so" gives 9, so "a.log" becomes
  // "/opt/lib/a.log". Without a separator it stays 0 and the value stands alone.
  size_t dir = 0;
  for (size_t i = 0; module_path[i]; ++i)
    if (module_path[i] == '/' || module_path[i] == '\\') dir = i + 1;
  const size_t value = std::strlen(ini_value);
  if (dir + value >= cap) return Copy(out, cap, "", 0);
  std::memcpy(out, module_path, dir);
  std::memcpy(out + dir, ini_value, value + 1);
  return dir + value;
}

}  // namespace smstag::wire
