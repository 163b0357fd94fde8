#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Makes the Debian 11 root that the portable tests start setups in, once:
# `debootstrap --variant=minbase bullseye` from the Debian archive apt uses here,
# into CACHE/debian11 (default: /var/cache/setup-loader/roots, or
# $SETUP_ROOTS_CACHE). Several callers at once wait for the first. Exits 0 when the
# root is there, 77 with the reason on stderr when it cannot be made.
#
# usage: tests/portable/make_root.sh [CACHE]
set -uo pipefail

cache=${1:-${SETUP_ROOTS_CACHE:-/var/cache/setup-loader/roots}}
root=$cache/debian11
skip() { echo "SKIP: no Debian 11 root: $*" >&2; exit 77; }

[ "$(id -u)" = 0 ] || skip "making and entering it needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/setup.sh installs it)"
mkdir -p "$cache" || skip "cannot make $cache"
exec 9>"$cache/.lock"
flock 9
[ -x "$root/bin/sh" ] && [ -f "$root/.complete" ] && exit 0

echo "make_root: debootstrap --variant=minbase bullseye into $root (once; about 4 minutes)" >&2
rm -rf "$root.partial" "$root"
# The mirror apt uses for this machine's Debian, when it names one.
mirror=$(apt-get indextargets --format '$(SITE) $(RELEASE)' 2>/dev/null |
         awk '$2 ~ /^[a-z]+$/ && $1 !~ /security/ {print $1; exit}')
if ! debootstrap --variant=minbase bullseye "$root.partial" $mirror >"$cache/debootstrap.log" 2>&1; then
  rm -rf "$root.partial"
  skip "debootstrap failed (its log: $cache/debootstrap.log: $(tail -n 1 "$cache/debootstrap.log"))"
fi
touch "$root.partial/.complete"
mv "$root.partial" "$root"
