#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target (or those named) from its seed corpus for
# a fixed time; fails when any target reports a finding. New inputs go to build/fuzz/corpus/NAME,
# findings to build/fuzz/findings/. Prints one line per target: executions and coverage (edges).
#
#   scripts/fuzz.sh [-t SECONDS] [-r MAX_RUNS] [-u UNIT_TIMEOUT] [target ...]
#
# Defaults: 20 seconds per target, no run limit, 10 seconds for one input (a hang). Long runs:
# scripts/fuzz.sh -t 1800 -r 10000000; on a machine busy with other work, give a single input
# more time (-u 60), so that a fuzzer starved of processor time is not taken for a hang.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=20
runs=-1
unit_timeout=10
while getopts "t:r:u:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    r) runs=$OPTARG ;;
    u) unit_timeout=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS] [-r MAX_RUNS] [-u UNIT_TIMEOUT] [target ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

scripts/setup.sh --fuzz
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # log_xml_fuzz last: it is the slowest.
  targets=(unescape_fuzz parse_int64_fuzz str_to_float_fuzz try_str_to_time_fuzz nmea_fuzz
           rtcm3_fuzz rtcminfo_fuzz flag_set_fuzz svalue_json_fuzz date_time_fuzz sprintf_fuzz
           log_xml_fuzz)
fi
if command -v llvm-symbolizer > /dev/null; then
  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer)}
fi

# Absolute paths: a target may change its working folder (log_xml_fuzz works in a scratch folder).
out=$PWD/build/fuzz
mkdir -p "$out/findings" "$out/logs"
failed=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  options=(-max_total_time="$seconds" -runs="$runs" -timeout="$unit_timeout" -rss_limit_mb=2048
           -print_final_stats=1 -artifact_prefix="$out/findings/$t-")
  [ -f "fuzz/$t.dict" ] && options+=(-dict="$PWD/fuzz/$t.dict")
  # Its console writers and the loader's warnings would drown the fuzzer's own lines.
  [ "$t" = log_xml_fuzz ] && options+=(-close_fd_mask=3)
  # The file writers' shared task pool keeps idle workers, which are left running when the process
  # ends; the sanitizer's one leak check at the exit, made while they still run or end, has reported
  # the per-thread caches they hold. Leaks are still checked after every input that allocated more
  # than it freed.
  sanitizer_options=${ASAN_OPTIONS:-}
  [ "$t" = log_xml_fuzz ] && sanitizer_options="${sanitizer_options:+$sanitizer_options:}leak_check_at_exit=0"
  log="$out/logs/$t.log"
  rm -f "$out/findings/$t-"*
  if ASAN_OPTIONS=$sanitizer_options "$out/fuzz/$t" "${options[@]}" "$out/corpus/$t" \
      "$PWD/fuzz/corpus/$t" > "$log" 2>&1; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    edges=$(grep -ao 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    printf '%-22s %12s executions %6s edges  ok\n' "$t" "${execs:-?}" "${edges:-?}"
  else
    printf '%-22s FINDING (log %s)\n' "$t" "$log"
    grep -av '^#[0-9]\|^INFO:\|^MERGE' "$log" | tail -40
    for finding in "$out/findings/$t-"*; do
      [ -f "$finding" ] || continue
      echo "--- $finding, run again with output:"
      "$out/fuzz/$t" "$finding" 2>&1 | grep -av '^INFO:' | tail -30 || true
    done
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, no finding"
