#!/usr/bin/env bash
# Installs what the Windows build needs, builds everything for 64-bit Windows with MinGW-w64 and
# runs the whole suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows
cmake --preset windows
cmake --build --preset windows
# The prefix and settings of the windows test preset.
export WINEPREFIX="$PWD/build/windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# One Wine server for the whole run, started here: a server started by the first test would hold
# that test's output open until the last one ends. A new prefix takes seconds to set up: done once
# here, before the tests start side by side.
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k' EXIT
/usr/lib/wine/wine64 wineboot --init
ctest --preset windows
