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

# True when every test that failed in the last run printed nothing at all: Wine ended the process
# before the program's first line (seen once in a while: a failure after 0.06 s without a line,
# the same test passing when run again). A test that failed after printing anything is a failure
# of the test, and so is one that fails again.
failures_without_output() {
  local dir=build/windows/Testing/Temporary
  [[ -s "$dir/LastTestsFailed.log" ]] || return 1
  cut -d: -f2- "$dir/LastTestsFailed.log" | while read -r name; do
    awk -v name="$name" '
      index($0, "Testing: ") && substr($0, index($0, "Testing: ") + 9) == name { found = 1 }
      found && /^Output:/ { getline; getline; exit ($0 == "<end of output>" ? 0 : 1) }
      END { if (!found) exit 1 }' "$dir/LastTest.log" || return 1
  done
}

if ! ctest --preset windows; then
  failures_without_output || exit 1
  echo "test-windows.sh: these tests ended without any output (not started by Wine); once more:" >&2
  cut -d: -f2- build/windows/Testing/Temporary/LastTestsFailed.log >&2
  ctest --preset windows --rerun-failed
fi
