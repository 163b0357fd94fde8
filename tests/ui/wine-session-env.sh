#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# wine-session-env.sh: makes the shared Wine prefix and virtual display ready (as
# tests/wine/run.sh does) and prints what a test needs to run Windows programs and
# drive their windows itself, one NAME=VALUE a line: the wine loader (WINE), the
# display and the Wine settings. Exit code 125: Wine could not be set up.
set -u
. "$(dirname "$0")/../wine/wine-env.sh"

setup_wine_ensure run || exit
printf '%s=%s\n' WINE "$SETUP_WINE_LOADER" DISPLAY "$DISPLAY" WINEPREFIX "$WINEPREFIX" \
    WINEARCH "$WINEARCH" WINEDEBUG "$WINEDEBUG" WINEDLLOVERRIDES "$WINEDLLOVERRIDES" \
    WINESERVER "$WINESERVER"
