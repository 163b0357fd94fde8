#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# run.sh EXE [ARGS...]: runs a Windows program under 64-bit Wine in the shared test
# prefix, with the virtual display, and exits with the program's exit code.
#
# The prefix and the display are made on first use (see wine-env.sh); within a
# ctest run the wine session fixture (session.sh) has made them already. Arguments
# are passed as they are: turn Unix paths into Windows ones with
# setup_wine_winpath (wine-env.sh) where the program needs them. Exit code 125:
# Wine could not be set up.
set -u
. "$(dirname "$0")/wine-env.sh"

if [ $# -lt 1 ]; then
    echo "usage: $0 EXE [ARGS...]" >&2
    exit 125
fi
if [ ! -f "$1" ]; then
    echo "wine: no such program: $1" >&2
    exit 125
fi
setup_wine_ensure run || exit
exec "$SETUP_WINE_LOADER" "$@"
