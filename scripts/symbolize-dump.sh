#!/bin/sh
# Adds functions, files and lines to the frames of a crash dump:
#   scripts/symbolize-dump.sh DUMP PROGRAM
# Every line of DUMP is printed; after each frame line "#N 0xADDRESS in SYMBOL (MODULE+0xOFFSET)"
# come the lines addr2line (binutils) gives for OFFSET: looked up in PROGRAM for the program's own
# frames (a module whose file name is PROGRAM's), else in MODULE where that file exists. PROGRAM
# must be the very build that wrote the dump, with its debugging information.
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 DUMP PROGRAM" >&2
  exit 2
fi
dump=$1
program=$2
if ! command -v addr2line >/dev/null 2>&1; then
  echo "$0: addr2line not found (Debian package binutils)" >&2
  exit 1
fi
program_name=$(basename "$program")
tr -d '\r' <"$dump" | while IFS= read -r line; do
  printf '%s\n' "$line"
  case $line in
    '#'*' ('*'+0x'*')') ;;
    *) continue ;;
  esac
  place=${line##* (}
  place=${place%)}
  module=${place%+0x*}
  offset=0x${place##*+0x}
  if [ "$(basename "$module")" = "$program_name" ]; then
    file=$program
  elif [ -f "$module" ]; then
    file=$module
  else
    continue
  fi
  addr2line -C -f -i -p -e "$file" "$offset" | sed 's/^/    /'
done
