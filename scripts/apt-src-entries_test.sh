#!/usr/bin/env bash
# Tests apt-src-entries.sh on made-up apt configurations: apt itself reads the entries it writes
# (apt-get update --print-uris lists what an update would fetch, without fetching) and must ask
# for exactly the source indexes of the enabled archives; with no enabled entry it must fail. The
# archives are local folders (file: URIs), so no host is named and nothing is fetched.
set -euo pipefail
script="$(cd "$(dirname "$0")" && pwd)/apt-src-entries.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0
check() {
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED: %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3"
  fi
}
# index_uris CASE: the index files apt would fetch for the entries derived from CASE's
# etc/sources.list and etc/sources.list.d, one a line, sorted.
index_uris() {
  local c="$tmp/$1"
  "$script" "$c/etc/sources.list" "$c/etc/sources.list.d" "$c/parts"
  mkdir -p "$c/lists/partial"
  apt-get -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$c/parts" \
    -o "Dir::State::Lists=$c/lists" -o APT::Sandbox::User=root update --print-uris |
    sed -n "s/^'\([^']*\)'.*/\1/p" | grep -v 'Release$' | LC_ALL=C sort
}
# fixture CASE FILE: writes standard input to CASE's etc/FILE.
fixture() {
  mkdir -p "$(dirname "$tmp/$1/etc/$2")"
  cat >"$tmp/$1/etc/$2"
}

# deb822 only: comments, several suites, a disabled stanza, a Types field that continues on the
# next line, a file that apt does not read.
fixture deb822 sources.list.d/debian.sources <<'X'
Types: deb
# the archive of the release
URIs: file:/srv/mirror/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: file:/srv/mirror/debian-security
Suites: bookworm-security
Components: main
Enabled: no
X
fixture deb822 sources.list.d/other.sources <<'X'
Types: deb-src
 deb
URIs: file:/srv/other/debian
Suites: bookworm
Components: main
X
fixture deb822 sources.list.d/old.sources.disabled <<'X'
Types: deb
URIs: file:/srv/ignored/debian
Suites: bookworm
Components: main
X
check "deb822 entries" "\
file:/srv/mirror/debian/dists/bookworm-updates/contrib/source/Sources.xz
file:/srv/mirror/debian/dists/bookworm-updates/main/source/Sources.xz
file:/srv/mirror/debian/dists/bookworm/contrib/source/Sources.xz
file:/srv/mirror/debian/dists/bookworm/main/source/Sources.xz
file:/srv/other/debian/dists/bookworm/main/source/Sources.xz" "$(index_uris deb822)"

# One-line only: options, comments, an existing deb-src line, a duplicate, a .list in the folder.
fixture one-line sources.list <<'X'
# deb file:/srv/commented/debian bookworm main
deb [arch=amd64 trusted=no] file:/srv/mirror/debian bookworm main  # the release

deb-src [arch=amd64 trusted=no] file:/srv/mirror/debian bookworm contrib
  deb file:/srv/mirror/debian-security bookworm-security main non-free-firmware
X
fixture one-line sources.list.d/extra.list <<'X'
deb file:/srv/mirror/debian-security bookworm-security main non-free-firmware
X
check "one-line entries" "\
file:/srv/mirror/debian-security/dists/bookworm-security/main/source/Sources.xz
file:/srv/mirror/debian-security/dists/bookworm-security/non-free-firmware/source/Sources.xz
file:/srv/mirror/debian/dists/bookworm/contrib/source/Sources.xz
file:/srv/mirror/debian/dists/bookworm/main/source/Sources.xz" "$(index_uris one-line)"

# Both forms together.
fixture both sources.list <<'X'
deb file:/srv/mirror/debian bookworm main
X
fixture both sources.list.d/other.sources <<'X'
Types: deb
URIs: file:/srv/other/debian
Suites: bookworm
Components: main
X
check "both forms" "\
file:/srv/mirror/debian/dists/bookworm/main/source/Sources.xz
file:/srv/other/debian/dists/bookworm/main/source/Sources.xz" "$(index_uris both)"

# Nothing enabled: a commented sources.list, a disabled stanza, files apt does not read.
fixture none sources.list <<'X'
# deb file:/srv/mirror/debian bookworm main
X
fixture none sources.list.d/debian.sources <<'X'
Types: deb
URIs: file:/srv/mirror/debian
Suites: bookworm
Components: main
Enabled: no
X
fixture none sources.list.d/other.sources.disabled <<'X'
Types: deb
URIs: file:/srv/other/debian
Suites: bookworm
Components: main
X
for c in none empty; do
  mkdir -p "$tmp/$c/etc"
  status=0
  message=$("$script" "$tmp/$c/etc/sources.list" "$tmp/$c/etc/sources.list.d" "$tmp/$c/parts" \
    2>&1 >/dev/null) || status=$?
  check "$c: fails" 1 "$status"
  check "$c: says why" "no apt source is configured" "${message%%:*}"
done

echo "apt-src-entries: $passed passed, $failed failed"
[ $failed -eq 0 ]
