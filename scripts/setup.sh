#!/usr/bin/env bash
# Installs the Debian packages the build needs; does nothing for packages already present.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config             # the build
  libgcrypt20-dev libpugixml-dev               # MD5 and random bytes; the log.xml reader
  libgtest-dev libgmock-dev                    # tests
  libbenchmark-dev libspdlog-dev               # benchmarks (spdlog only as a comparison)
  clang libclang-rt-14-dev                     # fuzz targets
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
