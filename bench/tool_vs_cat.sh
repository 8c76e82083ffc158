#!/usr/bin/env bash
# Times a whole run of extract (start-up, logger, job, shutdown) on a recording against cat of
# the same file, alternately in one run, and prints the ratio of the median wall times.
#   bench/tool_vs_cat.sh [BUILD_DIR] [RECORDING] [RUNS]
set -euo pipefail
build=${1:-build/release}
recording=${2:-../shared/data/rtcm3/testglo.rtcm3}
runs=${3:-51}
source "$(dirname "$0")/lib.sh"

# Run from an empty folder, so that no log.xml there changes the tool's set-up.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
recording=$(realpath "$recording")
tool=$(realpath "$build/cmd/extract/extract")
cd "$work"
cat "$recording" >/dev/null
tool_times=()
cat_times=()
for ((i = 0; i < runs; i++)); do
  now t0
  "$tool" "$recording" >/dev/null
  now t1
  cat "$recording" >/dev/null
  now t2
  tool_times+=($((t1 - t0)))
  cat_times+=($((t2 - t1)))
done
t=$(printf '%s\n' "${tool_times[@]}" | median)
c=$(printf '%s\n' "${cat_times[@]}" | median)
ts=$(printf '%s\n' "${tool_times[@]}" | spread 2)
cs=$(printf '%s\n' "${cat_times[@]}" | spread 2)
awk -v t="$t" -v c="$c" -v n="$runs" -v ts="$ts" -v cs="$cs" -v f="$(basename "$recording")" 'BEGIN {
  printf "%s, median of %d runs: extract %.2f ms (%s), cat %.2f ms (%s), ratio %.2f\n",
         f, n, t / 1e3, ts, c / 1e3, cs, t / c }'
