#!/bin/sh
# SPDX-License-Identifier: Zlib
# Prints the time that the builds and the packages record, in seconds since 1970:
#   SOURCE_DATE_EPOCH when it is set (it must then be a whole number),
#   else the time of the last commit of the source tree,
#   else (a tree without its git history) the date of packaging/deb/changelog's
#   first entry.
# A SOURCE_DATE_EPOCH that is not a number is refused with one line on stderr and
# exit status 1; so are builds that can find no time at all.
#
# usage: scripts/source-date-epoch.sh [SOURCE_DIR]   (default: this script's tree)
set -eu
root=${1:-$(dirname "$0")/..}
root=$(cd "$root" && pwd -P)

if [ "${SOURCE_DATE_EPOCH+set}" = set ]; then
  case "$SOURCE_DATE_EPOCH" in
    '' | *[!0-9]*)
      echo "SOURCE_DATE_EPOCH must be a number of seconds since 1970, not '$SOURCE_DATE_EPOCH'" >&2
      exit 1 ;;
  esac
  # Leading zeros would be read as octal by some tools: print the number plainly.
  echo "$SOURCE_DATE_EPOCH" | sed 's/^0*\([0-9]\)/\1/'
  exit 0
fi

# The last commit, when the tree is a git work tree of its own (not a folder
# unpacked inside some other repository).
top=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null || true)
if [ -n "$top" ] && [ "$(cd "$top" && pwd -P)" = "$root" ]; then
  when=$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)
  case "$when" in
    '' | *[!0-9]*) ;;
    *) echo "$when"; exit 0 ;;
  esac
fi

line=$(sed -n 's/^ -- .*>  //p' "$root/packaging/deb/changelog" 2>/dev/null | head -n 1)
if [ -n "$line" ] && when=$(date -u -d "$line" +%s 2>/dev/null); then
  echo "$when"
  exit 0
fi
echo "no time for the build: $root has no git history and no dated packaging/deb/changelog; set SOURCE_DATE_EPOCH" >&2
exit 1
