#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Fetches what the static Linux loaders and the packers' compressor are built from,
# all from Debian's archive, into DIR (default: build/static-deps in the source tree):
#
#   DIR/zlib/            zlib's source, from Debian's source package (unpacked)
#   DIR/libdeflate/      libdeflate's source, from Debian's source package (unpacked):
#                        every packer (native, win64, win32) compresses with it
#   DIR/musl-arm64/      Debian's musl-dev for arm64, unpacked (usr/include/aarch64-linux-musl,
#                        usr/lib/aarch64-linux-musl)
#
# The x86-64 musl is the installed musl-dev (scripts/setup.sh). apt-get works here on
# a private state folder (DIR/apt) with the machine's own Debian sources, as deb-src
# and as arm64: the machine's apt configuration and dpkg's architectures stay as
# they are. Does nothing when all three are there.
#
# usage: scripts/static-deps.sh [DIR]
set -euo pipefail

dir=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/static-deps}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
complete() {
  [ -f "$dir/zlib/inflate.c" ] && [ -f "$dir/libdeflate/lib/deflate_compress.c" ] &&
    [ -f "$dir/musl-arm64/usr/lib/aarch64-linux-musl/libc.a" ]
}
complete && exit 0

apt=$dir/apt
rm -rf "$apt"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/download"
# The machine's Debian repositories (site, suite, component), taken from its own
# configuration, whichever form that has.
apt-get indextargets --format '$(SITE) $(RELEASE) $(COMPONENT) $(IDENTIFIER)' 2>/dev/null |
  awk '$4 == "Packages" && $2 ~ /^[a-z]+(-updates|-security)?$/ {print $1, $2, $3}' | sort -u > "$apt/repos"
[ -s "$apt/repos" ] || { echo "static-deps: apt knows no Debian repository here" >&2; exit 1; }
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
while read -r site suite component; do
  echo "deb [arch=arm64 signed-by=$keyring] $site $suite $component"
  echo "deb-src [signed-by=$keyring] $site $suite $component"
done < "$apt/repos" > "$apt/sources.list"

opts=(-o "Dir::State=$apt" -o "Dir::State::Lists=$apt/lists" -o "Dir::State::status=/dev/null"
      -o "Dir::Cache=$apt/cache" -o "Dir::Etc::SourceList=$apt/sources.list"
      -o "Dir::Etc::SourceParts=/nonexistent" -o "APT::Architectures=arm64"
      -o "APT::Architecture=arm64" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
echo "static-deps: fetching zlib's and libdeflate's source and musl for arm64 from Debian's archive" >&2
apt-get "${opts[@]}" -qq update
(cd "$apt/download" && apt-get "${opts[@]}" -qq download musl-dev)
rm -rf "$dir/musl-arm64"
dpkg-deb -x "$apt"/download/musl-dev_*_arm64.deb "$dir/musl-arm64"

# Fetches and unpacks the source package $1 into DIR/$1. The newest source first; a
# suite whose sources the mirror does not carry is passed over for the next.
source_package() {
  local name=$1 from fetched=
  for from in "$name" $(awk -v n="$name" '{print n "/" $2}' "$apt/repos"); do
    rm -f "$apt/download/${name}"_*
    if (cd "$apt/download" && apt-get "${opts[@]}" -qq --download-only source "$from" >/dev/null 2>&1); then
      fetched=$from
      break
    fi
  done
  [ -n "$fetched" ] || { echo "static-deps: no suite gave $name's source" >&2; exit 1; }
  rm -rf "${dir:?}/$name" "$dir/$name-unpack"
  # apt has checked the files against the archive's signed index; dpkg-source, which
  # has no keyring of the uploaders, would only say so: its words are shown on failure.
  if ! dpkg-source -x "$apt/download/${name}"_*.dsc "$dir/$name-unpack" >"$apt/unpack.log" 2>&1; then
    cat "$apt/unpack.log" >&2
    exit 1
  fi
  mv "$dir/$name-unpack" "$dir/$name"
  rm -f "$dir/${name}"_*
}
source_package zlib
source_package libdeflate
rm -rf "$apt"
complete
