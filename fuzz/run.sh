#!/bin/sh
# Runs every fuzz target for the given seconds each: run.sh <build-dir> <seconds>.
# New inputs go to <build-dir>/corpus; any crash, leak or time-out is written
# to <build-dir>/artifacts/<target>/ and fails the run. The inputs kept in
# fuzz/regressions/<target>/ are replayed first.
set -eu
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
status=0
python3 "$here/make_seeds.py" "$here/.." "$build/corpus"
for bin in "$build"/*_fuzz; do
  t=$(basename "$bin")
  mkdir -p "$build/artifacts/$t" "$build/corpus/$t"
  dirs="$build/corpus/$t"
  [ -d "$here/regressions/$t" ] && dirs="$dirs $here/regressions/$t"
  # Inputs above 4 KiB only slow a run: no parser's record is that long.
  # shellcheck disable=SC2086
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 "$bin" -max_total_time="$seconds" \
      -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t/" $dirs > "$build/$t.log" 2>&1; then
    echo "$t: FAILED, see $build/$t.log and $build/artifacts/$t/"
    tail -40 "$build/$t.log"
    status=1
  else
    echo "$t: $(grep -E '^stat::number_of_executed_units' "$build/$t.log" | awk '{print $2}') runs in ${seconds}s, no report"
  fi
done
exit $status
