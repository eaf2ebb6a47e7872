#!/bin/sh
# Compiler and linker launcher for the targets that must use another compiler
# than the one the toolchain configured: CMake calls it as
#   run_with_compiler.sh WANTED CONFIGURED ARGS...
# and the step runs as WANTED ARGS...
set -eu
if [ $# -lt 2 ]; then
  echo "run_with_compiler.sh: usage: WANTED CONFIGURED ARGS..." >&2
  exit 2
fi
wanted=$1
shift 2
exec "$wanted" "$@"
