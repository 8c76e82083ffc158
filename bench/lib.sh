# Shared by the whole-process benchmark scripts: sourced, never run.

# now VAR: sets VAR to bash's own clock in microseconds; no process (not even a subshell) is
# started, so none runs inside a measurement.
now() { local now_t=$EPOCHREALTIME; printf -v "$1" '%s' "${now_t/./}"; }

# median: the median of the numbers on standard input, one a line.
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# spread DECIMALS: the lowest and highest of the microsecond counts on standard input, in ms.
spread() {
  sort -n | awk -v d="$1" 'NR==1 {lo=$1} {hi=$1} END {printf "%.*f-%.*f", d, lo/1e3, d, hi/1e3}'
}

# make_64mib FILE BUILD_DIR RECORDING DEFAULT_RECORDING: fills FILE with 64 MiB that repeat
# RECORDING whole; with RECORDING "synthetic", or when the default recording is missing, with
# observation-like frames made by bench/make_recording. Sets `recording` to what was used.
make_64mib() {
  local file=$1 build=$2 default_recording=$4
  recording=$3
  if [ "$recording" = synthetic ] || { [ "$recording" = "$default_recording" ] && [ ! -f "$recording" ]; }; then
    recording=synthetic
    "$build/bench/make_recording" "$file" 64
  else
    local size
    size=$(stat -c %s "$recording")
    [ "$size" -gt 0 ] || { echo "$(basename "$0"): $recording is empty" >&2; exit 2; }
    for ((n = 0; n < 64 * 1024 * 1024; n += size)); do cat "$recording"; done > "$file"
  fi
}
