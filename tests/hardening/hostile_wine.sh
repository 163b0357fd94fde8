#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# hostile_wine.sh FIXTURES_TOOL NATIVE_PROBE WIN_BIN WORK
#
# Writes the hostile table as archive_probe fixtures (hostile_fixtures) and runs
# each through tests/wine/compare.sh: the native probe's report must be the one the
# row states, and the Windows probe's (WIN_BIN: the win64 or the win32 build)
# under Wine the native one, byte for byte.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ne 4 ]; then
    echo "usage: $0 FIXTURES_TOOL NATIVE_PROBE WIN_BIN WORK" >&2
    exit 2
fi
tool=$1 native=$2 winbin=$3 work=$4

rm -rf "$work"
mkdir -p "$work/fixtures" || exit 1
mapfile -t names < <("$tool" "$work/fixtures") || exit 1
[ ${#names[@]} -gt 0 ] || { echo "FAIL: no fixtures written" >&2; exit 1; }

failed=()
for name in "${names[@]}"; do
    if ! "$here/../wine/compare.sh" "$native" "$winbin" "$work/fixtures" "$name" "$work/runs/$name" \
        >"$work/$name.log" 2>&1; then
        failed+=("$name")
        cat "$work/$name.log" >&2
    fi
done
echo "${#names[@]} hostile archives, ${#failed[@]} differ${failed:+: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ]
