#!/usr/bin/env bash
# Installs what the build needs, builds the release preset and runs extract on a recording
# (a sample made by the frame encoder when none is given).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
recording=${1:-}
if [ -z "$recording" ]; then
  recording=build/release/sample.rtcm3
  build/release/bench/make_recording "$recording" 1 --station
fi
build/release/cmd/extract/extract "$recording"
echo
