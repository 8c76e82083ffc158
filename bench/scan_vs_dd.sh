#!/usr/bin/env bash
# Times extract's full scan of a 64 MiB recording against reading the same file in 4096-byte
# blocks with dd, alternately in one run, and prints the medians, their spread and the ratio.
#   bench/scan_vs_dd.sh [BUILD_DIR] [RECORDING] [RUNS]
# The 64 MiB file repeats RECORDING whole (by default the real GMSD7 recording of ../shared, which
# holds no station message, so the tool reads to the end); with RECORDING "synthetic", or when
# that recording is missing, it holds observation-like frames made by bench/make_recording.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=${1:-build/release}
default_recording=../shared/data/rtcm3/GMSD7_20121014.rtcm3
recording=${2:-$default_recording}
runs=${3:-15}
file=$(mktemp --suffix=.rtcm3)
trap 'rm -f "$file"' EXIT
make_64mib "$file" "$build" "$recording" "$default_recording"

# Warm the page cache so both read from memory.
cat "$file" >/dev/null
echo "extract prints: $("$build/cmd/extract/extract" "$file")"
extract_times=()
dd_times=()
for ((i = 0; i < runs; i++)); do
  now t0
  "$build/cmd/extract/extract" "$file" >/dev/null
  now t1
  dd if="$file" of=/dev/null bs=4096 status=none
  now t2
  extract_times+=($((t1 - t0)))
  dd_times+=($((t2 - t1)))
done
e=$(printf '%s\n' "${extract_times[@]}" | median)
d=$(printf '%s\n' "${dd_times[@]}" | median)
es=$(printf '%s\n' "${extract_times[@]}" | spread 1)
ds=$(printf '%s\n' "${dd_times[@]}" | spread 1)
awk -v e="$e" -v d="$d" -v n="$runs" -v es="$es" -v ds="$ds" -v f="$(basename "$recording")" '
  BEGIN {
    printf "64 MiB full scan of %s, median of %d runs: extract %.1f ms (%s), dd bs=4096 %.1f ms (%s), ratio %.2f\n",
           f, n, e / 1e3, es, d / 1e3, ds, e / d }'
