#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# session.sh start|stop: one Wine session for a test run.
#
# start: a fresh prefix, the virtual display and a wine server that stays up, so
#        that every run.sh of the session starts quickly;
# stop:  ends the server (and any program still running in the prefix) and the
#        display.
# ctest runs these as the setup and cleanup of the wine_session fixture.
set -u
. "$(dirname "$0")/wine-env.sh"

case "${1:-}" in
start)
    setup_wine_ensure session || exit
    echo "wine session: prefix $WINEPREFIX, display $DISPLAY"
    ;;
stop)
    setup_wine_stop || exit
    echo "wine session stopped"
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
