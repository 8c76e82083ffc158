#!/usr/bin/env bash
# Times a whole run of extract (start-up, logger, job, shutdown) on a recording against cat of
# the same file, alternately in one run, and prints the ratio of the median wall times. With
# OTHER_BUILD_DIR, that build's extract runs in the same series too (say a dynamically linked one).
#   bench/tool_vs_cat.sh [BUILD_DIR] [RECORDING] [RUNS] [OTHER_BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
recording=${2:-../shared/data/rtcm3/testglo.rtcm3}
runs=${3:-51}
other=${4:-}
source "$(dirname "$0")/lib.sh"

# Run from an empty folder, so that no log.xml there changes the tool's set-up.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
recording=$(realpath "$recording")
tools=("$(realpath "$build/cmd/extract/extract")")
[ -n "$other" ] && tools+=("$(realpath "$other/cmd/extract/extract")")
cd "$work"
cat "$recording" >/dev/null
declare -A times
for ((i = 0; i < runs; i++)); do
  for ((k = 0; k < ${#tools[@]}; k++)); do
    now t0
    "${tools[k]}" "$recording" >/dev/null
    now t1
    times[$k]+="$((t1 - t0)) "
  done
  now t1
  cat "$recording" >/dev/null
  now t2
  times[cat]+="$((t2 - t1)) "
done
c=$(tr ' ' '\n' <<<"${times[cat]}" | sed '/^$/d' | median)
cs=$(tr ' ' '\n' <<<"${times[cat]}" | sed '/^$/d' | spread 2)
for ((k = 0; k < ${#tools[@]}; k++)); do
  t=$(tr ' ' '\n' <<<"${times[$k]}" | sed '/^$/d' | median)
  ts=$(tr ' ' '\n' <<<"${times[$k]}" | sed '/^$/d' | spread 2)
  awk -v t="$t" -v c="$c" -v n="$runs" -v ts="$ts" -v cs="$cs" -v f="$(basename "$recording")" \
    -v tool="${tools[k]}" 'BEGIN {
    printf "%s, median of %d runs: %s %.2f ms (%s), cat %.2f ms (%s), ratio %.2f\n",
           f, n, tool, t / 1e3, ts, c / 1e3, cs, t / c }'
done
