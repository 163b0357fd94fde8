#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# for-target.sh TARGET COMMAND [ARGS...]: runs one test of the Windows build
# TARGET (win64 or win32) under Wine.
#
# Every Wine test is added once per Windows build through this script, so that
# the 32-bit loader that publishers ship is started by the same cases as the
# 64-bit one. First it asks whether this machine can run TARGET at all
# (setup_wine_check_target in wine-env.sh): where its kernel runs no 32-bit
# programs the 32-bit tests exit 77 (skipped) with that reason; where it can but
# the 32-bit Wine is missing, they fail. Then it runs COMMAND with its exit code.
set -u
. "$(dirname "$0")/wine-env.sh"

if [ $# -lt 2 ]; then
    echo "usage: $0 win64|win32 COMMAND [ARGS...]" >&2
    exit 2
fi
target=$1
shift
setup_wine_check_target "$target"
rc=$?
[ $rc -eq 0 ] || exit $rc
exec "$@"
