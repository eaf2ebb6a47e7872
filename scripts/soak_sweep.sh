#!/bin/sh
# The soak over a range of seeds, several at a time; one line per seed and a
# summary. Exit status 1 when any seed fails.
#   scripts/soak_sweep.sh FIRST LAST [PARALLEL] [soak flags...]
#   scripts/soak_sweep.sh 1 112 14 --messages 10000 --sends 1000
# Logs go to build/soak/sweep/seed-N.log. Builds the soak first (make soak-build).
set -eu
[ $# -ge 2 ] || { echo "usage: $0 FIRST LAST [PARALLEL] [soak flags...]" >&2; exit 2; }
first=$1 last=$2
shift 2
jobs=4
if [ $# -gt 0 ]; then jobs=$1; shift; fi
[ $# -gt 0 ] || set -- --messages 10000 --sends 1000

cd "$(dirname "$0")/.."
make --no-print-directory soak-build JOBS="$jobs" >/dev/null
dir=build/soak/sweep
rm -rf "$dir" && mkdir -p "$dir"
echo "soak sweep: seeds $first to $last, $jobs at a time, flags: $*, started $(date -u '+%Y-%m-%d %H:%M UTC')"

seq "$first" "$last" | xargs -P "$jobs" -I{} sh -c \
  'build/soak/soak --seed {} "$@" > '"$dir"'/seed-{}.log 2>&1; echo "rc=$?" >> '"$dir"'/seed-{}.log' sh "$@"

# Per seed: verdict, time, sends in full, excused, duplicates.
pass=0 fail=0 failed=""
for s in $(seq "$first" "$last"); do
  log=$dir/seed-$s.log
  if grep -q '^soak: PASS' "$log"; then pass=$((pass + 1)); else fail=$((fail + 1)); failed="$failed $s"; fi
done
awk '
  /^soak: seed/ { t = $7 + 0; if (n == 0 || t < tmin) tmin = t; if (t > tmax) tmax = t; n++ }
  /^received/ { for (i = 1; i <= NF; i++) {
      if ($i == "lost") lost += $(i + 1); if ($i == "duplicated") dup += $(i + 1)
      if ($i == "corrupted") cor += $(i + 1); if ($i == "modem" && $(i - 1) == "the") left += $(i + 1) } }
  /^sends/ { for (i = 1; i <= NF; i++) {
      if ($i == "queued") q += $(i + 1); if ($i == "full") full += $(i + 1)
      if ($i == "exchanges") exc += $(i + 1); if ($i == "lost") slost += $(i + 1) } }
  /^parts/ { for (i = 1; i <= NF; i++) if ($i == "PDU") drv += $(i + 1) }
  END {
    printf "totals over %d runs (%.1f to %.1f s each): messages lost %d, duplicated %d, corrupted %d, left in the modem %d; ", n, tmin, tmax, lost, dup, cor, left
    printf "requests queued %d, sent in full %d, excused %d, lost %d; PDUs refused for the driver %d\n", q, full, exc, slost, drv
  }' "$dir"/seed-*.log
echo "soak sweep: $pass passed, $fail failed${failed:+ (seeds$failed)}"
[ "$fail" -eq 0 ]
