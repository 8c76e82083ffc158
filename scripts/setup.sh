#!/usr/bin/env bash
# Installs the Debian packages the build needs; does nothing for packages already present.
# With --windows it also installs the MinGW-w64 cross compiler, libgcrypt for it and Wine, and
# fetches Debian's source package of pugixml (the version the Linux build uses) into build/deps
# (dpkg-dev, installed for the .deb packages, unpacks it). With --fuzz it also installs clang 16
# with its sanitizer and libFuzzer runtimes (the fuzz preset).
set -euo pipefail
cd "$(dirname "$0")/.."
windows=0
fuzz=0
case "${1:-}" in
  "") ;;
  --windows) windows=1 ;;
  --fuzz) fuzz=1 ;;
  *) echo "usage: $0 [--windows | --fuzz]" >&2; exit 2 ;;
esac

packages=(
  cmake ninja-build g++ pkg-config             # the build
  libgcrypt20-dev libpugixml-dev               # MD5 and random bytes; the log.xml reader
  zlib1g-dev                                   # gzip-compressed recordings (rtcminfo)
  libgtest-dev libgmock-dev                    # tests
  libbenchmark-dev libspdlog-dev libasio-dev   # benchmarks (spdlog and asio only as comparisons)
  dpkg-dev file                                # .deb packages: their shared-library dependencies
  lintian                                      # .deb packages: Debian's checks of them
)
# gpsdecode: an independent RTCM 3 decoder, rtcminfo's test reference and benchmark peer; str2str
# (rtklib) a real NTRIP caster and TCP server, socat a serial pair, for its live-source tests.
peer_packages=(gpsd-clients rtklib socat)
# clang 16 (clang before 15 lacks std::source_location on libstdc++ 12); llvm gives the
# symbolizer that names functions in the fuzzers' reports.
fuzz_packages=(clang-16 libclang-rt-16-dev llvm)
windows_packages=(
  g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev  # the cross build
  libz-mingw-w64-dev                                  # zlib for it
  wine64                                              # runs the Windows programs
)
# install_missing [apt-get option] packages...: installs those of the packages not yet present.
install_missing() {
  local options=()
  [[ "$1" == -* ]] && options+=("$1") && shift
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${options[@]}" "${missing[@]}"
}

install_missing "${packages[@]}"
# Its recommendations are a desktop's plotting libraries.
install_missing --no-install-recommends "${peer_packages[@]}"
[ $fuzz -eq 1 ] && install_missing "${fuzz_packages[@]}"
# Only what is asked for: Wine's recommendations would bring a desktop's worth of libraries.
[ $windows -eq 1 ] && install_missing --no-install-recommends "${windows_packages[@]}"
[ $windows -eq 1 ] || exit 0

# pugixml has no MinGW package: the cross build compiles Debian's source package of the version
# installed for Linux. apt fetches it from the archives the system's own apt configuration names
# (their deb-src side, in a private state folder) and checks it against their signed index; the
# system's apt configuration is left as it is.
version=$(dpkg-query -W -f='${Version}' libpugixml-dev)
dest=build/deps/pugixml
[ -f "$dest/.version" ] && [ "$(cat "$dest/.version")" = "$version" ] && exit 0
work=$PWD/build/deps/apt
rm -rf "$work" "$dest"
mkdir -p "$work/parts" "$work/lists/partial" "$work/cache"
eval "$(apt-config shell sourcelist Dir::Etc::sourcelist/f sourceparts Dir::Etc::sourceparts/d)"
if ! scripts/apt-src-entries.sh "$sourcelist" "$sourceparts" "$work/parts"; then
  echo "$0: cannot fetch pugixml's source package for the Windows build" >&2
  exit 1
fi
apt_options=(-q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts"
             -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
             -o APT::Sandbox::User=root)
# An archive without a source side fails its part of the update; the others may still serve.
apt-get "${apt_options[@]}" update > /dev/null ||
  echo "$0: some source indexes could not be fetched; looking in the others" >&2
(cd "$work" && apt-get "${apt_options[@]}" source "pugixml=$version" > /dev/null)
mv "$work"/pugixml-*/ "$dest"
echo "$version" > "$dest/.version"
rm -rf "$work"
