#!/usr/bin/env bash
# Times extract's full scan of a 64 MiB recording without a station message against reading the
# same file in 4096-byte blocks with dd, side by side in one run, and prints the ratio of medians.
#   bench/scan_vs_dd.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build/release}
runs=${2:-15}
file=$(mktemp --suffix=.rtcm3)
trap 'rm -f "$file"' EXIT
"$build/bench/make_recording" "$file" 64

# Times come from bash's own microsecond clock, so that no extra process runs inside a
# measurement.
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# Warm the page cache so both read from memory.
cat "$file" >/dev/null
extract_times=()
dd_times=()
for ((i = 0; i < runs; i++)); do
  t0=$EPOCHREALTIME
  "$build/cmd/extract/extract" "$file" >/dev/null
  t1=$EPOCHREALTIME
  dd if="$file" of=/dev/null bs=4096 status=none
  t2=$EPOCHREALTIME
  t0=${t0/./}; t1=${t1/./}; t2=${t2/./}
  extract_times+=($((t1 - t0)))
  dd_times+=($((t2 - t1)))
done
e=$(printf '%s\n' "${extract_times[@]}" | median)
d=$(printf '%s\n' "${dd_times[@]}" | median)
awk -v e="$e" -v d="$d" -v n="$runs" 'BEGIN {
  printf "64 MiB full scan, median of %d runs: extract %.1f ms, dd bs=4096 %.1f ms, ratio %.2f\n",
         n, e / 1e3, d / 1e3, e / d }'
