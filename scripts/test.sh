#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Sets up, builds the three targets, the static Linux loaders and the sanitizer
# build, and runs every test through ctest.
#
# The static Linux loaders (presets linux-x64 and linux-arm64) have no tests of
# their own: the native build puts them beside its packer and its portable tests
# start setups made with them in other roots (tests/portable). They are built
# before it.
#
# The sanitizer build (preset asan, build/asan: AddressSanitizer, UBSan and
# LeakSanitizer) runs the whole native suite again, the loader binaries it starts
# included; its test preset leaves out the tests that run the Windows builds under
# Wine and the static loaders in other roots (labels wine and portable: nothing of
# theirs is sanitized, and the native preset runs them)
# and tells LeakSanitizer about the loader's mutex, held until the process ends
# (scripts/lsan-suppressions.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

scripts/build.sh          # what ships: win32, win64, linux-x64, linux-arm64, native
scripts/build.sh asan

jobs=$(nproc 2>/dev/null || echo 2)

status=0
for preset in win32 win64 native asan; do
  echo "== test $preset" >&2
  ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
