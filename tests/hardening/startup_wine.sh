#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# startup_wine.sh SETUP_PACK WIN_BIN WORK
#
# Start-up safety of a Windows loader (WIN_BIN: the win64 or the win32 build)
# under Wine:
#
# 1. DLL planting. Canary DLLs (canary.dll copied under the names of DLLs that
#    Windows loads on demand) lie beside a setup, and Wine is told to prefer them to
#    its own (per-program DLL overrides): none may be loaded, since the loader makes
#    the system look for DLLs in the system folder only. A control program beside
#    them, loading the same names the default way, must load every one of them, so
#    a quiet canary means something. (Not on the list: imm32.dll, which USER32
#    loads while the process starts, before any of the loader's code runs, and DLLs
#    that the loader's imports need at start, such as version.dll under Wine.)
# 2. The temporary directory of an elevated loader (Wine's user is an
#    administrator): dacl_probe makes it with the loader's own code. Wine keeps no
#    access list on disk but turns it into Unix permissions; read back, the list
#    must let in nobody but SYSTEM, Administrators and the owner.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../wine/wine-env.sh"

if [ $# -ne 3 ]; then
    echo "usage: $0 SETUP_PACK WIN_BIN WORK" >&2
    exit 2
fi
pack=$1 winbin=$2 work=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ -n "$winbin" ] ||
    fail "no Windows build named: configure the native build with -DSETUP_WIN64_BIN and -DSETUP_WIN32_BIN (the native preset does)"
for f in setup-loader.exe canary.dll dll_control.exe dacl_probe.exe; do
    [ -f "$winbin/$f" ] || fail "$winbin/$f does not exist: build the targets setup-loader, canary, dll_control and dacl_probe of the presets win64 and win32"
done
[ -x "$pack" ] || fail "no packer at $pack"
setup_wine_ensure run || exit

canaries=(uxtheme dwmapi winmm comctl32 msimg32 cryptbase userenv propsys oleacc riched20 msctf textinputframework)

rm -rf "$work"
mkdir -p "$work/app" "$work/markers" || fail "cannot create $work"
printf 'payload\n' >"$work/payload.txt"
"$pack" create -o "$work/app/plant-setup.exe" --stub "$winbin/setup-loader.exe" "$work/payload.txt" >/dev/null ||
    fail "setup-pack could not make the setup"
cp "$winbin/dll_control.exe" "$work/app/plant-control.exe" || fail "cannot copy the control program"
for name in "${canaries[@]}"; do
    cp "$winbin/canary.dll" "$work/app/$name.dll" || fail "cannot copy the canary"
    for exe in plant-setup.exe plant-control.exe; do
        setup_wine_reg "HKCU\\Software\\Wine\\AppDefaults\\$exe\\DllOverrides" /v "$name" /d native,builtin ||
            fail "cannot set the DLL override of $name for $exe"
    done
done
export SETUP_CANARY_DIR
SETUP_CANARY_DIR=$(setup_wine_winpath "$work/markers")

status=0
# The control: every canary loads when looked for beside the program.
args=()
for name in "${canaries[@]}"; do args+=("$name.dll"); done
"$here/../wine/run.sh" "$work/app/plant-control.exe" "${args[@]}" >"$work/control.out" 2>&1 ||
    fail "the control program failed: $(cat "$work/control.out")"
for name in "${canaries[@]}"; do
    [ -f "$work/markers/$name.dll.loaded" ] || {
        echo "FAIL: the control program did not load the canary $name.dll: the test cannot see planting here" >&2
        status=1
    }
done
rm -f "$work/markers"/*

# The setup: no canary may load.
"$here/../wine/run.sh" "$work/app/plant-setup.exe" >"$work/setup.out" 2>&1
rc=$?
[ $rc -eq 0 ] || { echo "FAIL: the setup exited with $rc: $(cat "$work/setup.out")" >&2; status=1; }
loaded=$(ls "$work/markers")
if [ -n "$loaded" ]; then
    echo "FAIL: the setup loaded DLLs from beside itself:" $loaded >&2
    status=1
else
    echo "ok: none of ${#canaries[@]} planted DLLs was loaded by the setup (the control program loaded all)"
fi

# The temporary directory's access list.
"$here/../wine/run.sh" "$winbin/dacl_probe.exe" >"$work/dacl.out" 2>&1 || {
    echo "FAIL: dacl_probe failed: $(cat "$work/dacl.out")" >&2
    status=1
}
tr -d '\r' <"$work/dacl.out" >"$work/dacl.txt"
cat "$work/dacl.txt"
if grep -qx 'elevated 1' "$work/dacl.txt"; then
    dir=$(sed -n 's/^dir //p' "$work/dacl.txt")
    case "$dir" in
    D:*) ;;
    *) echo "FAIL: the directory's access list could not be read: '$dir'" >&2; status=1 ;;
    esac
    # Everyone, Users, Authenticated Users, Interactive, Guests: none may get in.
    for who in WD BU AU IU BG; do
        if grep -q ";;;$who)" <<<"$dir"; then
            echo "FAIL: the elevated loader's temporary directory lets in $who: $dir" >&2
            status=1
        fi
    done
else
    echo "note: not elevated here, so the directory keeps the system's default access list"
fi
exit $status
