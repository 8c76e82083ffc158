#!/usr/bin/env bash
# Writes the source-package (deb-src) side of the system's own apt sources into a folder of
# source parts for a private apt run:
#   apt-src-entries.sh SOURCELIST SOURCEPARTS DEST
# SOURCELIST is apt's one-line file (sources.list), SOURCEPARTS its folder of one-line *.list
# and deb822 *.sources files (apt-config's Dir::Etc::sourcelist and Dir::Etc::sourceparts).
# Every archive they name gives a deb-src entry with the same address, suites, components and
# options (signing keys included) in DEST/system-src.list and DEST/system-src.sources. No address
# is made up: with no enabled entry the script fails and says where it looked.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 SOURCELIST SOURCEPARTS DEST" >&2
  exit 2
fi
list=$1 parts=$2 dest=$3
mkdir -p "$dest"
shopt -s nullglob
one_line=()
[ -f "$list" ] && one_line+=("$list")
one_line+=("$parts"/*.list)
deb822=("$parts"/*.sources)

# One-line entries: "deb [options] URI SUITE [COMPONENT...]" becomes "deb-src ..."; deb-src
# entries stay; comment lines, blank lines and duplicates go.
: >"$dest/system-src.list"
if [ ${#one_line[@]} -gt 0 ]; then
  sed -E -n 's/^[[:space:]]*deb(-src)?[[:space:]]+/deb-src /p' "${one_line[@]}" |
    awk '!seen[$0]++' >"$dest/system-src.list"
fi
count=$(wc -l <"$dest/system-src.list")

# deb822 stanzas: the Types field (with any continuation lines) becomes "Types: deb-src"; every
# other field, multi-line signing keys and "Enabled: no" among them, stays as it is. Counts the
# enabled stanzas.
: >"$dest/system-src.sources"
if [ ${#deb822[@]} -gt 0 ]; then
  enabled=$(awk -v out="$dest/system-src.sources" '
    function stanza_end() { if (types && !disabled) n++; types = 0; disabled = 0 }
    FNR == 1 && NR > 1 { stanza_end(); print "" > out }
    /^[ \t]*$/ { stanza_end(); intypes = 0; print > out; next }
    tolower($0) ~ /^types:/ { print "Types: deb-src" > out; types = 1; intypes = 1; next }
    intypes && /^[ \t]/ { next }
    { intypes = 0 }
    tolower($0) ~ /^enabled:[ \t]*no[ \t]*$/ { disabled = 1 }
    { print > out }
    END { stanza_end(); print n + 0 }' "${deb822[@]}")
  count=$((count + enabled))
fi

if [ "$count" -eq 0 ]; then
  echo "no apt source is configured: found no enabled entry in $list, $parts/*.list or" \
    "$parts/*.sources; add the system's Debian archive there (one-line or deb822 form) and" \
    "run again" >&2
  exit 1
fi
