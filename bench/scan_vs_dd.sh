#!/usr/bin/env bash
# Times extract's full scan of a 64 MiB recording against reading the same file in 4096-byte
# blocks with dd, alternately in one run, and prints the medians, their spread and the ratio.
#   bench/scan_vs_dd.sh [BUILD_DIR] [RECORDING] [RUNS]
# The 64 MiB file repeats RECORDING whole (by default the real GMSD7 recording of ../shared, which
# holds no station message, so the tool reads to the end); with RECORDING "synthetic", or when
# that recording is missing, it holds observation-like frames made by bench/make_recording.
set -euo pipefail
build=${1:-build/release}
default_recording=../shared/data/rtcm3/GMSD7_20121014.rtcm3
recording=${2:-$default_recording}
runs=${3:-15}
file=$(mktemp --suffix=.rtcm3)
trap 'rm -f "$file"' EXIT
if [ "$recording" = synthetic ] || { [ "$recording" = "$default_recording" ] && [ ! -f "$recording" ]; }; then
  recording=synthetic
  "$build/bench/make_recording" "$file" 64
else
  size=$(stat -c %s "$recording")
  [ "$size" -gt 0 ] || { echo "scan_vs_dd: $recording is empty" >&2; exit 2; }
  for ((n = 0; n < 64 * 1024 * 1024; n += size)); do cat "$recording"; done > "$file"
fi

# Times come from bash's own microsecond clock, so that no extra process runs inside a
# measurement.
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
spread() { sort -n | awk 'NR==1 {lo=$1} {hi=$1} END {printf "%.1f-%.1f", lo/1e3, hi/1e3}'; }

# Warm the page cache so both read from memory.
cat "$file" >/dev/null
echo "extract prints: $("$build/cmd/extract/extract" "$file")"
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
es=$(printf '%s\n' "${extract_times[@]}" | spread)
ds=$(printf '%s\n' "${dd_times[@]}" | spread)
awk -v e="$e" -v d="$d" -v n="$runs" -v es="$es" -v ds="$ds" -v f="$(basename "$recording")" '
  BEGIN {
    printf "64 MiB full scan of %s, median of %d runs: extract %.1f ms (%s), dd bs=4096 %.1f ms (%s), ratio %.2f\n",
           f, n, e / 1e3, es, d / 1e3, ds, e / d }'
