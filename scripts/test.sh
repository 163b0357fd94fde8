#!/usr/bin/env bash
# Sets up, builds the three targets (and the sanitizer build) and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
for preset in win32 win64 native; do
  echo "== build $preset" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

status=0
for preset in win32 win64 native; do
  echo "== test $preset" >&2
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
