#!/usr/bin/env bash
# Builds the Windows installer from the mingw-w64 programs:
#   build-msi.sh VERSION TYPELIB_VERSION OUTPUT.msi Tallerin.exe Kestrell.exe tallerin-cmd.exe
# The programs are stripped on copies in a staging directory; wixl builds the
# package from tallerin.wxs, and msibuild then adds what wixl cannot express.
set -euo pipefail
if [ $# -ne 6 ]; then
  echo "usage: $0 VERSION TYPELIB_VERSION OUTPUT.msi Tallerin.exe Kestrell.exe tallerin-cmd.exe" >&2
  exit 2
fi
version=$1 typelib_version=$2 output=$3
here=$(cd "$(dirname "$0")" && pwd)
STRIP=${STRIP:-i686-w64-mingw32-strip}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
"$STRIP" -o "$stage/Tallerin.exe" "$4"
"$STRIP" -o "$stage/Kestrell.exe" "$5"
"$STRIP" -o "$stage/tallerin-cmd.exe" "$6"
cp "$here/ReadMe.txt" "$stage/ReadMe.txt"

mkdir -p "$(dirname "$output")"
output=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")
rm -f "$output"
# wixl finds the sources relative to the working directory.
(cd "$stage" && wixl -D Version="$version" -D TypeLibVersion="$typelib_version" \
   -o "$output" "$here/tallerin.wxs")

# One query a line; lines starting with "--" are comments.
queries=()
while IFS= read -r line; do
  case "$line" in ""|--*) ;; *) queries+=(-q "$line") ;; esac
done < "$here/additions.sql"
msibuild "$output" "${queries[@]}"
