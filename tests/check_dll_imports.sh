#!/bin/sh
# smstag.dll must load on Windows XP SP3: it may import from kernel32.dll and
# msvcrt.dll only, and only the functions named in the allowlist.
#   check_dll_imports.sh DLL ALLOWLIST
set -eu
dll=$1
allowlist=$2
dump=$(i686-w64-mingw32-objdump -p "$dll")

# One "dll name" line per import; "dll #ordinal" for one imported by number.
imports=$(printf '%s\n' "$dump" | awk '
  /^The Import Tables/ { in_imports = 1; next }
  /^The Export Tables/ { in_imports = 0 }
  !in_imports { next }
  /DLL Name:/ { dll = tolower($3); in_list = 0; next }
  /vma: +Hint\/Ord Member-Name/ { in_list = 1; next }
  in_list && NF == 0 { in_list = 0; next }
  in_list && NF >= 3 && $2 ~ /^[0-9]+$/ { print dll, $3; next }
  in_list { print dll, "#" $0 }')

if [ -z "$imports" ]; then
  echo "no imports found in $dll: the objdump output was not understood"; exit 1
fi

bad=$(printf '%s\n' "$imports" | awk -v list="$allowlist" '
  BEGIN {
    while ((getline line < list) > 0) {
      sub(/\r$/, "", line)
      if (line ~ /^#/ || line ~ /^[ \t]*$/) continue
      allowed[line] = 1
    }
  }
  $1 != "kernel32.dll" && $1 != "msvcrt.dll" { print "from " $1 ": " $2; next }
  !($2 in allowed) { print "from " $1 ": " $2 }')
if [ -n "$bad" ]; then
  echo "$dll imports what Windows XP SP3 may lack (not in $allowlist):"
  printf '%s\n' "$bad" | sed 's/^/  /'
  exit 1
fi

# XP's loader also refuses an image that asks for a newer system (5.1 is XP).
for field in OSystem Subsystem; do
  version=$(printf '%s\n' "$dump" | awk -v f="$field" '
    $1 == "Major" f "Version" { major = $2 } $1 == "Minor" f "Version" { minor = $2 }
    END { if (major != "" && minor != "") print major "." minor }')
  case "$version" in
    "") echo "no ${field} version in the PE header of $dll"; exit 1 ;;
    [0-4].*|5.[01]) ;;
    *) echo "$dll asks for Windows $version ($field version), newer than XP's 5.1"; exit 1 ;;
  esac
done
echo "imports: $(printf '%s\n' "$imports" | wc -l) functions, all in $(basename "$allowlist")"
