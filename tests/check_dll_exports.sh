#!/bin/sh
# smstag.dll must export PLC_Init, undecorated, and nothing else, and import
# only what every Windows has.
set -eu
dll=$1
dump=$(i686-w64-mingw32-objdump -p "$dll")
exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' | awk '{print $NF}')
if [ "$exports" != "PLC_Init" ]; then
  echo "exports are not exactly PLC_Init:"; printf '%s\n' "$exports"; exit 1
fi
imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
for dll_name in $imports; do
  case "$dll_name" in
    kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ntdll.dll|api-ms-win-*) ;;
    *) echo "imports $dll_name, which a panel need not have"; exit 1 ;;
  esac
done
echo "exports: $exports; imports: $(echo $imports)"
