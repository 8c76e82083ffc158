#!/usr/bin/env bash
# Installs what the build needs, builds everything in the debug preset and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset debug
cmake --build --preset debug
ctest --preset debug
