#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Checks that a commit builds reproducibly: clones it twice, into two temporary
# trees at different paths, builds each in turn (so at different times), and
# compares every artifact byte for byte, naming those that differ.
#
#   the loaders     win64/bin/setup-loader.exe, win32/bin/setup-loader.exe,
#                   linux-x64/bin/setup-loader, linux-arm64/bin/setup-loader (the
#                   static ones that ship), native/bin/setup-loader
#   the packers     win64/bin/setup-pack.exe, win32/bin/setup-pack.exe,
#                   native/bin/setup-pack
#   the packages    setup-pack_<version>_<arch>.deb, setup-pack_<version>_win64.zip
#                   (scripts/package.sh of each tree, without lintian)
#
# Each tree is built by its own scripts/build.sh and packaged by its own
# scripts/package.sh, so what is compared is what they ship, built with the same
# options.
#
# usage: scripts/reproduce.sh [--loaders] [--keep DIR] [COMMIT]
#   --loaders   build and compare the loaders only (what ctest checks)
#   --keep DIR  build the trees in DIR/one/src and DIR/two/another/place/src (DIR
#               must not exist) and keep them; default: a temporary folder,
#               removed at the end
#   COMMIT      what to build (default: HEAD of this tree); uncommitted changes
#               are never part of it
#
# Both trees take the same time stamp: SOURCE_DATE_EPOCH when set, else the
# commit's time. Prints the sha256 of every artifact of both builds. Exit status:
# 0 when all are identical, 1 when any differs or a build fails, 2 on a wrong
# command line.
set -euo pipefail

loaders_only=0
keep=
commit=HEAD
while [ $# -gt 0 ]; do
  case "$1" in
    --loaders) loaders_only=1 ;;
    --keep) keep=${2:?--keep needs a folder}; shift ;;
    -*) echo "usage: scripts/reproduce.sh [--loaders] [--keep DIR] [COMMIT]" >&2; exit 2 ;;
    *) commit=$1 ;;
  esac
  shift
done
source=$(cd "$(dirname "$0")/.." && pwd -P)
"$source/scripts/source-date-epoch.sh" "$source" >/dev/null || exit 1
sha=$(git -C "$source" rev-parse --verify --quiet "$commit^{commit}") || {
  echo "reproduce: $commit is not a commit of $source" >&2; exit 1; }

if [ -n "$keep" ]; then
  [ ! -e "$keep" ] || { echo "reproduce: $keep exists already" >&2; exit 1; }
  mkdir -p "$keep"
  top=$(cd "$keep" && pwd -P)
else
  top=$(mktemp -d "${TMPDIR:-/tmp}/reproduce.XXXXXX")
  trap 'rm -rf "$top"' EXIT
fi
trees=("$top/one/src" "$top/two/another/place/src")

jobs=$(nproc 2>/dev/null || echo 2)
deps=$source/build/static-deps
# The loaders alone (--loaders) are the same configure steps as build.sh's with
# only the loaders built. What the static loaders and the packers' libdeflate are
# built from is fetched once, into this tree's build/static-deps (nothing is
# fetched when it is there), and copied into each tree where build.sh takes it
# from (build/static-deps).
"$source/scripts/static-deps.sh" "$deps" || {
  echo "reproduce: scripts/static-deps.sh could not fetch into $deps" >&2; exit 1; }
build_tree() {
  local tree=$1 preset
  mkdir -p "$(dirname "$tree")"
  git clone --quiet --no-checkout "$source" "$tree"
  git -C "$tree" -c advice.detachedHead=false checkout --quiet --detach "$sha"
  mkdir -p "$tree/build"
  cp -a "$deps" "$tree/build/static-deps"
  if [ "$loaders_only" = 1 ]; then
    for preset in $("$tree/scripts/build.sh" --list); do
      (cd "$tree" && cmake --preset "$preset" >/dev/null &&
         cmake --build --preset "$preset" -j "$jobs" --target setup-loader >/dev/null) || {
        echo "reproduce: building $preset in $tree failed" >&2; return 1; }
    done
    return 0
  fi
  "$tree/scripts/build.sh" --quiet 2>"$tree/build.log" || {
    cat "$tree/build.log" >&2; echo "reproduce: building in $tree failed" >&2; return 1; }
  "$tree/scripts/package.sh" --no-build --no-lintian --out "$tree/build/package" >/dev/null 2>"$tree/package.log" || {
    cat "$tree/package.log" >&2; echo "reproduce: packaging in $tree failed" >&2; return 1; }
}

echo "reproduce: building $sha in $top (two trees)" >&2
build_tree "${trees[0]}"
sleep 1  # the second build at another time, whatever the speed of the first
build_tree "${trees[1]}"

artifacts=(build/win64/bin/setup-loader.exe build/win32/bin/setup-loader.exe build/linux-x64/bin/setup-loader
           build/linux-arm64/bin/setup-loader build/native/bin/setup-loader)
if [ "$loaders_only" = 0 ]; then
  artifacts+=(build/win64/bin/setup-pack.exe build/win32/bin/setup-pack.exe build/native/bin/setup-pack)
  for f in "${trees[0]}"/build/package/*; do artifacts+=("build/package/${f##*/}"); done
fi

differ=()
for a in "${artifacts[@]}"; do
  one=${trees[0]}/$a
  two=${trees[1]}/$a
  if [ ! -f "$one" ] || [ ! -f "$two" ]; then
    echo "MISSING  $a" ; differ+=("$a"); continue
  fi
  h1=$(sha256sum < "$one" | cut -d' ' -f1)
  h2=$(sha256sum < "$two" | cut -d' ' -f1)
  if [ "$h1" = "$h2" ] && cmp -s "$one" "$two"; then
    echo "same     $h1  $a"
  else
    echo "DIFFERS  $h1  $a (one)"
    echo "         $h2  $a (two): $(cmp -l "$one" "$two" 2>/dev/null | wc -l) bytes differ"
    differ+=("$a")
  fi
done
if [ ${#differ[@]} -gt 0 ]; then
  echo "reproduce: not reproducible: ${differ[*]}" >&2
  exit 1
fi
echo "reproduce: all ${#artifacts[@]} artifacts are identical" >&2
