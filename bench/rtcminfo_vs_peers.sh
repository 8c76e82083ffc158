#!/usr/bin/env bash
# Times rtcminfo's survey of a 64 MiB recording against reading the same file in 4096-byte blocks
# with dd, alternately in one run, and against gpsd's gpsdecode decoding it to JSON; prints the
# medians, their spread and the ratios.
#   bench/rtcminfo_vs_peers.sh [BUILD_DIR] [RECORDING] [RUNS] [GPSDECODE_RUNS]
# The 64 MiB file repeats RECORDING whole (by default the real MSM7 recording GMSD7 of ../shared);
# with RECORDING "synthetic", or when that recording is missing, it holds observation-like frames
# made by bench/make_recording. gpsdecode is timed only when it is installed (scripts/setup.sh).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=${1:-build/release}
default_recording=../shared/data/rtcm3/GMSD7_20121014.rtcm3
recording=${2:-$default_recording}
runs=${3:-15}
peer_runs=${4:-3}
file=$(mktemp --suffix=.rtcm3)
trap 'rm -f "$file"' EXIT
make_64mib "$file" "$build" "$recording" "$default_recording"
rtcminfo=$build/cmd/rtcminfo/rtcminfo

# Warm the page cache so every reader reads from memory.
cat "$file" >/dev/null
# rtcminfo exits 1 for a recording without a station; any other failure ends the benchmark.
"$rtcminfo" "$file" | tail -n 3 || [ "${PIPESTATUS[0]}" -eq 1 ]
tool_times=()
dd_times=()
for ((i = 0; i < runs; i++)); do
  now t0
  "$rtcminfo" "$file" >/dev/null || true
  now t1
  dd if="$file" of=/dev/null bs=4096 status=none
  now t2
  tool_times+=($((t1 - t0)))
  dd_times+=($((t2 - t1)))
done
t=$(printf '%s\n' "${tool_times[@]}" | median)
d=$(printf '%s\n' "${dd_times[@]}" | median)
ts=$(printf '%s\n' "${tool_times[@]}" | spread 1)
ds=$(printf '%s\n' "${dd_times[@]}" | spread 1)
name=$(basename "$recording")
awk -v t="$t" -v d="$d" -v n="$runs" -v ts="$ts" -v ds="$ds" -v f="$name" 'BEGIN {
  printf "64 MiB of %s, median of %d runs: rtcminfo %.1f ms (%s), dd bs=4096 %.1f ms (%s), ratio %.2f (limit 1.5)\n",
         f, n, t / 1e3, ts, d / 1e3, ds, t / d }'

if ! command -v gpsdecode > /dev/null; then
  echo "gpsdecode not installed: no comparison with it"
  exit 0
fi
peer_times=()
for ((i = 0; i < peer_runs; i++)); do
  now t0
  gpsdecode -j < "$file" > /dev/null
  now t1
  peer_times+=($((t1 - t0)))
done
p=$(printf '%s\n' "${peer_times[@]}" | median)
ps=$(printf '%s\n' "${peer_times[@]}" | spread 1)
awk -v t="$t" -v p="$p" -v n="$peer_runs" -v ps="$ps" -v f="$name" 'BEGIN {
  printf "64 MiB of %s, median of %d runs: gpsdecode -j %.1f ms (%s), rtcminfo %.1fx faster (at least 10x)\n",
         f, n, p / 1e3, ps, p / t }'
