#!/usr/bin/env bash
# Builds the release packages (.tar.gz and .deb for Linux, .zip for Windows from the cross build)
# and checks each as its user would: `cmake --install` to a temporary prefix gives a working
# extract, another CMake project finds and links the installed library, the unpacked .tar.gz and
# .deb run, the Linux programs are static (no shared library needed, so they run on any C library)
# and still name functions in their crash dumps, the .deb files pass lintian without an error, and
# the zip's extract.exe runs under Wine from a folder whose name holds Chinese characters. With
# --linux only the Linux packages.
set -euo pipefail
cd "$(dirname "$0")/.."
windows=1
case "${1:-}" in
  "") ;;
  --linux) windows=0 ;;
  *) echo "usage: $0 [--linux]" >&2; exit 2 ;;
esac
if [ $windows -eq 1 ]; then scripts/setup.sh --windows; else scripts/setup.sh; fi

version=$(sed -n 's/^project(gnss_station_tools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
cmake --workflow --preset package
[ $windows -eq 1 ] && cmake --workflow --preset windows-package

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0
# check NAME EXPECTED ACTUAL
check() {
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED: %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
  fi
}
# check_has NAME LINE TEXT: TEXT has the line LINE.
check_has() {
  if grep -Fxq -- "$2" <<<"$3"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED: %s: no line %s in\n%s\n' "$1" "$2" "$3"
  fi
}

# quiet COMMAND...: runs the command, showing its output only when it fails.
quiet() {
  "$@" >"$tmp/quiet.log" 2>&1 || { cat "$tmp/quiet.log"; echo "FAILED: $*"; exit 1; }
}

# A recording: stray bytes, an observation frame and a station message 1006, named in Chinese.
recording="$tmp/测站.rtcm3"
hex=00d37fd3001e435fc419f643d397675cb98e1748596e2ada88a7e644b07f87ac004b37fa6fb208d300153ee7
hex+=d30376fdb80dde88005b2bc108a7b98d3d3039e8470d
printf "$(sed 's/../\\x&/g' <<<"$hex")" >"$recording"
position="xyz:-3869297.5138, 3436571.3345, 3717369.3757, blh:35.872988846, 138.389665471, 1003.8599"
expected="[测站] $position"

# cmake --install to a prefix; the program runs from any working folder.
prefix="$tmp/prefix"
quiet cmake --install build/package --prefix "$prefix"
for f in bin/extract bin/rtcminfo include/gnss_station_tools/gnss/rtcm3.h \
  include/gnss_station_tools/utils/core/any.h include/gnss_station_tools/platform/platform.h \
  lib/libgnss.a lib/libplatform.a lib/libthrow_capture.a share/doc/gnss-station-tools/README.md \
  share/doc/gnss-station-tools/log.xml lib/cmake/GnssStationTools/GnssStationToolsConfig.cmake \
  lib/cmake/GnssStationTools/GnssStationToolsConfigVersion.cmake; do
  check "installed $f" yes "$([ -f "$prefix/$f" ] && echo yes || echo no)"
done
check "no internal header installed" "" "$(find "$prefix" -name internal.h)"
check "only the project's folder in include/" "gnss_station_tools" "$(ls "$prefix/include")"
check "no test support installed" "" \
  "$(find "$prefix" -name 'test_process.h' -o -name 'test_files.h' -o -name '*testsupport*')"
check "installed extract" "$expected" "$(cd "$tmp" && "$prefix/bin/extract" "$recording")"
# The example log.xml beside the program configures its logger without complaint.
cp "$prefix/share/doc/gnss-station-tools/log.xml" "$prefix/bin/"
mkdir "$tmp/run"
check "installed extract with the example log.xml" "$expected" \
  "$(cd "$tmp/run" && "$prefix/bin/extract" "$recording" 2>&1)"
rm "$prefix/bin/log.xml"

# The programs are static position-independent executables: no loader, no shared library (so they
# run on any x86-64 Linux, whatever its C library), address-space randomisation kept, and the
# symbol table that names functions in their dumps.
for exe in extract rtcminfo; do
  elf="$prefix/bin/$exe"
  check "$exe needs no shared library" "" "$(readelf -d "$elf" | grep NEEDED || true)"
  check "$exe has no program interpreter" "" "$(readelf -lW "$elf" | grep -i interpreter || true)"
  check "$exe is position-independent" DYN "$(readelf -hW "$elf" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')"
  check "$exe keeps its symbol table" 1 "$(readelf -SW "$elf" | grep -c ' \.symtab ')"
done
# Started with little address space, or where /proc is not mounted (when this user may unmount it
# in a namespace of its own), the static tool still prints its result.
check "installed extract with little address space" "$expected" \
  "$(cd "$tmp" && ulimit -s 8192 && ulimit -v 16000 && "$prefix/bin/extract" "$recording")"
if unshare -m umount -l /proc 2>/dev/null; then
  check "installed extract without /proc" "$expected" \
    "$(cd "$tmp" && unshare -m /bin/sh -c 'umount -l /proc && test ! -e /proc/self && exec "$0" "$1"' \
      "$prefix/bin/extract" "$recording")"
fi
# A fault of the static program, here a SIGSEGV sent while rtcminfo waits for a FIFO's data, is
# dumped with the functions' names (read from its symbol table when the dump is written).
mkdir "$tmp/fault"
mkfifo "$tmp/fault/input"
# Held open (read and write: without waiting for a reader), so that rtcminfo's read waits.
exec 3<>"$tmp/fault/input"
(cd "$tmp/fault" && exec "$prefix/bin/rtcminfo" input >/dev/null 2>&1) &
fault_pid=$!
# Once rtcminfo has the FIFO open, its start-up (the fault handlers' installation) is over; at most
# 20 s.
for ((i = 0; i < 2000; i++)); do
  for fd in /proc/$fault_pid/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$tmp/fault/input" ] && break 2
  done
  sleep 0.01
done
kill -SEGV $fault_pid
status=0
wait $fault_pid || status=$?
exec 3>&-
check "rtcminfo ends by the fault" 139 "$status"
dump=$(cat "$tmp"/fault/log/rtcminfo-*-dump.log 2>/dev/null || true)
check "the dump names the fault" 1 "$(grep -c '^signal SIGSEGV (invalid memory access)' <<<"$dump")"
check "the dump names main" 1 "$(grep -c '^#[0-9]* 0x[0-9a-f]* in main+0x[0-9a-f]* (.*rtcminfo+0x' <<<"$dump")"

# Another project finds the installed package and links its modules.
quiet cmake -S examples/consumer -B "$tmp/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix"
quiet cmake --build "$tmp/consumer"
check "consumer of the installed package" \
  "1006 station 2003 $position"$'\n'"1 station messages; 10M is 10485760 bytes" \
  "$("$tmp/consumer/station_position" "$recording")"
# Without throw_capture no throw hook is linked in.
check "no throw hook without throw_capture" "" \
  "$(nm "$tmp/consumer/station_position" |
    grep -E ' T (__wrap___cxa_throw|__wrap___cxa_allocate_exception|__cxa_throw)$' || true)"
# A shared library links the static libraries (position-independent) and logs.
check "plug-in logs through the library" "1" \
  "$("$tmp/consumer/plugin_host" hello 2>&1 | grep -c '\[info\]plugin says hello$')"
# With throw_capture and the static runtime, the dump of .at() names its caller.
mkdir "$tmp/at_dump"
check_has "dump of .at() names its caller" "names RaiseFromAt" \
  "$(cd "$tmp/at_dump" && "$tmp/consumer/at_dump")"

# The .tar.gz holds the same tree.
tgz=build/package/gnss_station_tools-$version-Linux.tar.gz
mkdir "$tmp/tgz"
tar -xzf "$tgz" -C "$tmp/tgz"
check "extract from the .tar.gz" "$expected" \
  "$("$tmp/tgz/gnss_station_tools-$version-Linux/bin/extract" "$recording")"

# The program's .deb depends on nothing (its programs are static); the -dev one on what the CMake
# package finds.
deb=build/package/gnss-station-tools_${version}_amd64.deb
dev=build/package/gnss-station-tools-dev_${version}_amd64.deb
check ".deb version" "$version" "$(dpkg-deb -f "$deb" Version)"
# The names of the packages a .deb depends on, one a line.
depends() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//'; }
depends=$(depends "$deb")
check ".deb depends on nothing" "" "$depends"
check ".deb conflicts" extract "$(dpkg-deb -f "$deb" Conflicts)"
mkdir "$tmp/deb"
dpkg-deb -x "$deb" "$tmp/deb"
check "extract from the .deb" "$expected" "$("$tmp/deb/usr/bin/extract" "$recording")"
for f in log.xml README.md copyright changelog.gz; do
  check "the .deb holds $f" yes \
    "$([ -f "$tmp/deb/usr/share/doc/gnss-station-tools/$f" ] && echo yes || echo no)"
done
for exe in extract rtcminfo; do
  check "the manual page of $exe names it" 1 \
    "$(zcat "$tmp/deb/usr/share/man/man1/$exe.1.gz" | grep -c "^$exe \\\\- ")"
done
check "-dev .deb holds its copyright file" ./usr/share/doc/gnss-station-tools-dev/copyright \
  "$(dpkg-deb -c "$dev" | sed 's/.* //' | grep '/copyright$')"
# Debian's own checks: no error (warnings are shown).
lintian_out=$(lintian --tag-display-limit 0 "$deb" "$dev" 2>&1 | grep -v 'running with root privileges' || true)
[ -n "$lintian_out" ] && printf 'lintian:\n%s\n' "$lintian_out"
check "lintian reports no error" "" "$(grep '^E:' <<<"$lintian_out" || true)"
depends=$(depends "$dev")
for p in libgcrypt20-dev libpugixml-dev pkg-config; do
  check_has "-dev .deb depends on $p" "$p" "$depends"
done
check_has "-dev .deb holds the CMake package" ./usr/lib/cmake/GnssStationTools/GnssStationToolsConfig.cmake \
  "$(dpkg-deb -c "$dev" | sed 's/.* //')"

if [ $windows -eq 1 ]; then
  # The zip: the program (linked statically: no DLL but the system's), the README and log.xml.
  zip=build/windows-package/gnss_station_tools-$version-win64.zip
  folder="$tmp/测站 工具"
  mkdir "$folder"
  (cd "$folder" && cmake -E tar xf "$OLDPWD/$zip")
  top="$folder/gnss_station_tools-$version-win64"
  docs=share/doc/gnss_station_tools
  check "zip contents" "bin/extract.exe bin/rtcminfo.exe $docs/README.md $docs/log.xml" \
    "$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
  for exe in extract rtcminfo; do
    check "$exe.exe needs no DLL of its own" "" \
      "$(x86_64-w64-mingw32-objdump -p "$top/bin/$exe.exe" | grep -i 'DLL Name: \(lib\|zlib\)' || true)"
  done
  cp "$recording" "$top/bin/"
  export WINEPREFIX="$PWD/build/windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver -p
  trap '/usr/lib/wine/wineserver -k; rm -rf "$tmp"' EXIT
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  check "extract.exe from the zip under Wine" "[测站] $position" \
    "$(cd "$top/bin" && /usr/lib/wine/wine64 extract.exe 测站.rtcm3)"
fi

echo "packages: $passed passed, $failed failed"
[ $failed -eq 0 ]
