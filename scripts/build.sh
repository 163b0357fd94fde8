#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Configures and builds CMake presets, one after another. Without a preset named,
# the builds that ship, in the order they need: the two Windows ones, the two
# static Linux loaders, then native, which puts the loaders of the others beside
# its packer.
#
# usage: scripts/build.sh [--quiet] [PRESET...]
#        scripts/build.sh --list
#   --quiet   print only what fails (the build's own output otherwise)
#   --list    print the presets that ship, in their order, one a line, and build nothing
set -euo pipefail
cd "$(dirname "$0")/.."

shipped=(win32 win64 linux-x64 linux-arm64 native)
if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${shipped[@]}"
  exit 0
fi
quiet=0
if [ "${1:-}" = "--quiet" ]; then
  quiet=1
  shift
fi
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=("${shipped[@]}")

jobs=$(nproc 2>/dev/null || echo 2)
for preset in "${presets[@]}"; do
  echo "== build $preset" >&2
  cmake --preset "$preset" >/dev/null
  if [ "$quiet" = 1 ]; then
    log=$(cmake --build --preset "$preset" -j "$jobs" 2>&1) || { printf '%s\n' "$log" >&2; exit 1; }
  else
    cmake --build --preset "$preset" -j "$jobs"
  fi
done
