#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# screenshots.sh SETUP_PACK WIN64_BIN [DOCS_DIR]
#
# Takes the pictures of the loader's two windows for the documentation, from the
# x64 Windows loader (WIN64_BIN/setup-loader.exe) under Wine on the virtual display
# of tests/wine (SETUP_WINE_HOME chooses its folder):
#
#   DOCS_DIR/progress-window.png   the progress window while a large setup unpacks
#   DOCS_DIR/password-dialog.png   the password dialog with a password being typed
#
# DOCS_DIR defaults to docs/ of the source tree. Needs xdotool and ImageMagick's
# import. Not run by the tests.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../wine/wine-env.sh"

if [ $# -lt 2 ]; then
    echo "usage: $0 SETUP_PACK WIN64_BIN [DOCS_DIR]" >&2
    exit 2
fi
pack=$1
winbin=$2
docs=${3:-$here/../../docs}
loader=$winbin/setup-loader.exe
probe=$winbin/ui-probe.exe
for f in "$pack" "$loader" "$probe"; do
    [ -f "$f" ] || { echo "$0: $f is missing" >&2; exit 1; }
done
for tool in xdotool import; do
    command -v $tool >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
done
mkdir -p "$docs"
docs=$(cd "$docs" && pwd)

setup_wine_ensure run
work=$(mktemp -d "${TMPDIR:-/tmp}/loader-shots.XXXXXX")
loaders=()
cleanup() {
    local pid
    for pid in "${loaders[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
    for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Starts the setup $1 (a file name in $work) under Wine, with its temporary folder
# in $work, in the background.
start_setup() {
    mkdir -p "$work/temp"
    printf '@set TEMP=%s\r\n@set TMP=%s\r\n@"%s"\r\n' "$(setup_wine_winpath "$work/temp")" \
        "$(setup_wine_winpath "$work/temp")" "$(setup_wine_winpath "$work/$1")" >"$work/run.bat"
    SETUP_UI_MARKER=$(setup_wine_winpath "$work/marker.txt") \
        "$SETUP_WINE_LOADER" cmd /c "$(setup_wine_winpath "$work/run.bat")" </dev/null \
        >>"$work/wine.log" 2>&1 &
}

# Prints the X window of the program $1 named $2, once it is shown.
wait_window() {
    local id
    for _ in $(seq 1200); do
        for id in $(xdotool search --onlyvisible --classname "^${1//./\\.}\$" 2>/dev/null); do
            if [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$2" ]; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.05
    done
    echo "$0: no window \"$2\" of $1 appeared" >&2
    return 1
}

# Saves the part of the screen that the X window $1 covers as the PNG $2.
shoot() {
    local X Y WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
    echo "wrote $2 (${WIDTH}x${HEIGHT})"
}

# The progress window: a setup with a large data file, so that unpacking lasts a
# while; the loader is stopped for the picture once its window is up.
head -c $((256 << 20)) /dev/zero >"$work/large.dat"
cp "$probe" "$work/probe.exe"
"$pack" create -o "$work/shot_progress.exe" --stub "$loader" "$work/large.dat" "$work/probe.exe" >/dev/null
rm "$work/large.dat"
start_setup shot_progress.exe
id=$(wait_window shot_progress.exe "Setup Loader")
pid=$(xdotool getwindowpid "$id")
sleep 0.2  # the window is painted right after it is shown
kill -STOP "$pid"
loaders+=("$pid")
xdotool search --onlyvisible --classname '^shot_progress\.exe$' >/dev/null ||
    { echo "$0: the setup had unpacked before the picture; make large.dat larger" >&2; exit 1; }
shoot "$id" "$docs/progress-window.png"
kill -CONT "$pid"
wait

# The password dialog, with a password half typed. The progress window behind it
# stays; Esc cancels the run afterwards.
printf 'hello\r\n' >"$work/data.txt"
"$pack" create -o "$work/shot_password.exe" --stub "$loader" --password secret --run probe.exe \
    "$work/probe.exe" "$work/data.txt" >/dev/null
start_setup shot_password.exe
id=$(wait_window shot_password.exe "Setup Password")
xdotool windowfocus --sync "$id"
xdotool type --delay 30 secr
sleep 0.3
shoot "$id" "$docs/password-dialog.png"
xdotool key Escape
wait
