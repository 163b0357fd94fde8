#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# compare.sh NATIVE_PROBE WIN_BIN FIXTURES NAME WORK
#
# Runs archive_probe on the fixture NAME (FIXTURES/NAME.setup with NAME.args) twice:
# the native build, and WIN_BIN/archive_probe.exe (of the win64 or the win32
# build) under Wine, each extracting into
# a fresh folder below WORK. Both must exit with 0, the native report must be
# NAME.expected, the Windows report must be the native one byte for byte, and
# nothing may appear beside either destination.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"

if [ $# -ne 5 ]; then
    echo "usage: $0 NATIVE_PROBE WIN_BIN FIXTURES NAME WORK" >&2
    exit 2
fi
native=$1 winbin=$2 fixtures=$3 name=$4 work=$5

fail() {
    echo "FAIL ($name): $*" >&2
    exit 1
}

[ -n "$winbin" ] ||
    fail "no Windows build named: configure the native build with -DSETUP_WIN64_BIN=<win64 build>/bin and -DSETUP_WIN32_BIN=<win32 build>/bin (the native preset does)"
winprobe=$winbin/archive_probe.exe
[ -f "$winprobe" ] ||
    fail "$winprobe does not exist: build the Windows target archive_probe first (scripts/build.sh win64 win32)"
[ -x "$native" ] || fail "native probe $native does not exist"
setup=$fixtures/$name.setup
for f in "$setup" "$fixtures/$name.args" "$fixtures/$name.expected"; do
    [ -f "$f" ] || fail "$f is missing (the probe.fixtures test writes it)"
done
# Wine's own error messages, if any, go with the Windows probe's stderr.
export SETUP_WINE_DEBUG=${SETUP_WINE_DEBUG:--all,err+all}

mapfile -t args <"$fixtures/$name.args"
mode=${args[0]:-}
extra=("${args[@]:1}")

rm -rf "$work"
mkdir -p "$work/native" "$work/wine" || fail "cannot create $work"

# The Windows probe under Wine. Wine itself, not the probe, now and then fails
# when many Wine processes run at once (hiccup.py says how it is told): that run
# is made again, once, from a fresh folder.
run_wine() {
    local attempt
    for attempt in 1 2; do
        rm -rf "$work/wine" && mkdir -p "$work/wine" || fail "cannot create $work/wine"
        case "$mode" in
        open)
            "$here/run.sh" "$winprobe" open "$(setup_wine_winpath "$setup")" >"$work/wine.out" 2>"$work/wine.err"
            ;;
        extract)
            "$here/run.sh" "$winprobe" extract "$(setup_wine_winpath "$setup")" \
                "$(setup_wine_winpath "$work/wine/out")" "${extra[@]}" >"$work/wine.out" 2>"$work/wine.err"
            ;;
        esac
        wrc=$?
        [ $attempt -eq 1 ] && why=$(python3 "$here/hiccup.py" "$wrc" "$work/wine.err") || return 0
        echo "note ($name): $why; running the probe again" >&2
    done
}

status=0
case "$mode" in
open)
    "$native" open "$setup" >"$work/native.out" 2>"$work/native.err"
    nrc=$?
    ;;
extract)
    "$native" extract "$setup" "$work/native/out" "${extra[@]}" >"$work/native.out" 2>"$work/native.err"
    nrc=$?
    ;;
*)
    fail "unknown probe command '$mode' in $fixtures/$name.args"
    ;;
esac
run_wine

# What a probe that failed printed on stderr, or that it printed nothing.
said() {
    if [ -s "$1" ]; then cat "$1" >&2; else echo "  (it printed nothing on stderr)" >&2; fi
}
if [ $nrc -ne 0 ]; then
    echo "FAIL ($name): the native probe exited with $nrc, expected 0:" >&2
    said "$work/native.err"
    status=1
fi
if [ $wrc -ne 0 ]; then
    echo "FAIL ($name): the Windows probe exited with $wrc under Wine, expected 0:" >&2
    said "$work/wine.err"
    status=1
fi
if ! cmp -s "$fixtures/$name.expected" "$work/native.out"; then
    echo "FAIL ($name): the native report is not the expected one" >&2
    diff -u --label expected --label native <(cat -v "$fixtures/$name.expected") <(cat -v "$work/native.out") >&2
    status=1
fi
if ! cmp -s "$work/native.out" "$work/wine.out"; then
    echo "FAIL ($name): the Windows report under Wine differs from the native one" >&2
    # cat -v shows what diff would hide, such as a "\r" before the line ends.
    diff -u --label native --label wine <(cat -v "$work/native.out") <(cat -v "$work/wine.out") >&2
    cat "$work/wine.err" >&2
    status=1
fi
# Extraction writes below the destination only.
for side in native wine; do
    stray=$(cd "$work/$side" && find . -mindepth 1 -maxdepth 1 ! -name out)
    if [ -n "$stray" ]; then
        echo "FAIL ($name): $side wrote beside the destination: $stray" >&2
        status=1
    fi
done

if [ $status -eq 0 ]; then
    echo "ok ($name): native and Windows reports agree:"
    cat "$work/native.out"
fi
exit $status
