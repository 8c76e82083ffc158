#!/usr/bin/env bash
# Installs what the Windows build needs, builds everything for 64-bit Windows with MinGW-w64 and
# runs the whole suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows
cmake --preset windows
cmake --build --preset windows
# A new Wine prefix takes seconds to set up: done once here, before tests start side by side.
# The prefix and settings are those of the windows test preset.
WINEPREFIX="$PWD/build/windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  /usr/lib/wine/wine64 wineboot --init
ctest --preset windows
