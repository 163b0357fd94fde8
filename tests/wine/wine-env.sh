# SPDX-License-Identifier: Zlib
# Running our Windows builds under Wine from the tests. Source this file (bash).
#
# Everything lives under one folder, $SETUP_WINE_HOME (default
# /tmp/setup-loader-wine-$UID; ctest points it into the build tree):
#
#   prefix/        the private Wine prefix (64-bit, running 32-bit programs too), shared
#                  by all runs of a session
#   session        present while a session (session.sh start) keeps the server up
#   display        the number of our virtual X display (Xvfb)
#   xvfb.pid       its process id
#   lock           serialises the set-up, so parallel test jobs are safe
#   session.log    what Xvfb, the wine server and the prefix set-up printed
#
# Settings from the environment:
#   SETUP_WINE_HOME     the folder above
#   SETUP_WINE_LOADER   the wine loader to use (default: Debian's /usr/lib/wine/wine64)
#   SETUP_WINE_SERVER   the wine server binary (default: the one beside the loader)
#   SETUP_WINE_DEBUG    WINEDEBUG for the programs run (default: -all)
#   SETUP_WINE_LINGER   seconds an idle wine server stays up outside a session (default 60)
#   SETUP_WINE_LOCALE   the locale the programs run in (default C.UTF-8)
#   SETUP_WINE_FONTS    Wine's own fonts, copied into every new prefix (default:
#                       /usr/share/wine/fonts, from Debian's fonts-wine)
#
# Exit status of the helpers: 125 when Wine cannot be set up; otherwise whatever the
# Windows program returned (its low 8 bits, as for any Unix process).

SETUP_WINE_HOME=${SETUP_WINE_HOME:-/tmp/setup-loader-wine-$UID}
export SETUP_WINE_HOME
export WINEPREFIX="$SETUP_WINE_HOME/prefix"
export WINEARCH=win64
export WINEDEBUG=${SETUP_WINE_DEBUG:--all}
# The locale decides the programs' ANSI code page and how Wine spells their file
# names on disk: with a UTF-8 locale the code page is 1252 and every name that a
# program can make in it can be stored. Other locales make such names fail.
export LC_ALL=${SETUP_WINE_LOCALE:-C.UTF-8}
# The menu builder would write launchers into the user's home folder.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"

setup_wine_fail() {
    echo "wine: $*" >&2
    return 125
}

# Finds the loader, the server and Xvfb. Debian's wine64 package keeps its loader
# off PATH, and /usr/bin/wine insists on the 32-bit loader, which not every machine
# can run. The 64-bit loader starts 32-bit programs through the 32-bit one itself.
setup_wine_find_tools() {
    local loader=${SETUP_WINE_LOADER:-}
    if [ -z "$loader" ]; then
        for loader in /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64 ""; do
            [ -x "$loader" ] && break
        done
        [ -n "$loader" ] || loader=$(command -v wine64 2>/dev/null)
    fi
    [ -n "$loader" ] && [ -x "$loader" ] ||
        { setup_wine_fail "no 64-bit wine loader (install Debian's wine64 or set SETUP_WINE_LOADER)"; return; }
    local server=${SETUP_WINE_SERVER:-}
    if [ -z "$server" ]; then
        for server in "${loader%/*}/wineserver64" "${loader%/*}/wineserver" ""; do
            [ -x "$server" ] && break
        done
        [ -n "$server" ] || server=$(command -v wineserver 2>/dev/null)
    fi
    [ -n "$server" ] && [ -x "$server" ] ||
        { setup_wine_fail "no wine server next to $loader (set SETUP_WINE_SERVER)"; return; }
    command -v Xvfb >/dev/null || { setup_wine_fail "Xvfb is missing (Debian package xvfb)"; return; }
    command -v flock >/dev/null || { setup_wine_fail "flock is missing (Debian package util-linux)"; return; }
    SETUP_WINE_LOADER=$loader
    # The loader starts this server on demand; Debian's wrapper script would force
    # it to quit as soon as the last program ends.
    export WINESERVER=$server
}

# Whether this machine can run the Windows build TARGET (win64 or win32) under
# Wine. 0: it can. 77 (ctest's skip code), with the reason on stderr: its kernel
# runs no 32-bit programs at all, so no 32-bit Windows program can run here. 125,
# with what to install: it could, but the 32-bit side of Wine is missing.
#
# The 32-bit build runs as 64-bit Windows runs a 32-bit setup: in the same 64-bit
# prefix, through Debian's 32-bit Wine (wine32:i386) beside the 64-bit one, which
# the 64-bit loader hands every 32-bit program to. Whether the kernel runs 32-bit
# programs is asked of the kernel itself, with the smallest i386 program there is
# (it only exits with status 42): some kernels are built without IA-32 emulation
# or have it switched off.
setup_wine_check_target() {
    case "$1" in
    win64) return 0 ;;
    win32) ;;
    *) setup_wine_fail "unknown Windows build '$1' (win64 or win32)"; return ;;
    esac
    setup_wine_find_tools || return
    local dir=${SETUP_WINE_HOME:-/tmp} probe rc
    mkdir -p "$dir" || { setup_wine_fail "cannot create $dir"; return; }
    probe=$(mktemp "$dir/ia32-probe.XXXXXX") || { setup_wine_fail "cannot write in $dir"; return; }
    printf '\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\xbb\x2a\x00\x00\x00\xb8\x01\x00\x00\x00\xcd\x80' >"$probe"
    chmod +x "$probe"
    "$probe" 2>/dev/null
    rc=$?
    rm -f "$probe"
    if [ $rc -ne 42 ]; then
        echo "skipped: this machine's kernel runs no 32-bit programs (a minimal i386 program could not start: IA-32 emulation is off or not built in), so the 32-bit Windows build cannot run under Wine here" >&2
        return 77
    fi
    local wine32="${SETUP_WINE_LOADER%/*}/wine"
    if [ ! -x "$wine32" ] || ! "$wine32" --version >/dev/null 2>&1; then
        setup_wine_fail "no 32-bit Wine beside $SETUP_WINE_LOADER: this machine runs 32-bit programs, so the 32-bit build must be tested (install Debian's wine32:i386 after 'dpkg --add-architecture i386'; scripts/setup.sh does)"
        return
    fi
    return 0
}

# A Windows path for a Unix path, through the prefix's drive Z: (mapped to /).
setup_wine_winpath() {
    local p=$1
    case "$p" in /*) ;; *) p="$PWD/$p" ;; esac
    printf 'Z:%s\n' "${p//\//\\}"
}

setup_wine_log() { echo "$*" >>"$SETUP_WINE_HOME/session.log"; }

# Whether our Xvfb is up; sets DISPLAY when it is.
setup_wine_display_alive() {
    local pid="" num="" comm=""
    { read -r pid <"$SETUP_WINE_HOME/xvfb.pid" && read -r num <"$SETUP_WINE_HOME/display"; } 2>/dev/null
    [ -n "$pid" ] && [ -n "$num" ] || return 1
    # The process must still be our Xvfb, not another that took over its id.
    read -r comm 2>/dev/null <"/proc/$pid/comm"
    [ "$comm" = Xvfb ] || return 1
    export DISPLAY=":$num"
}

setup_wine_start_display() {
    local fdfile="$SETUP_WINE_HOME/display.fd" i num pid
    rm -f "$SETUP_WINE_HOME/display" "$SETUP_WINE_HOME/xvfb.pid"
    : >"$fdfile"
    # Xvfb picks a free display itself and writes its number once it accepts
    # clients. It runs in a session of its own, with no tie to the caller's
    # terminal or output pipes (ctest waits until those are closed).
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
        3>"$fdfile" 9>&- </dev/null >>"$SETUP_WINE_HOME/session.log" 2>&1 &
    pid=$!
    for i in $(seq 200); do
        num=$(tr -dc 0-9 <"$fdfile")
        [ -n "$num" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$num" ]; then
        kill "$pid" 2>/dev/null
        tail -n 20 "$SETUP_WINE_HOME/session.log" >&2
        setup_wine_fail "Xvfb did not start"
        return
    fi
    echo "$pid" >"$SETUP_WINE_HOME/xvfb.pid"
    echo "$num" >"$SETUP_WINE_HOME/display"
    export DISPLAY=":$num"
    setup_wine_log "Xvfb $pid on :$num"
}

setup_wine_stop_display() {
    local pid
    pid=$(cat "$SETUP_WINE_HOME/xvfb.pid" 2>/dev/null) || return 0
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
        kill "$pid" 2>/dev/null
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
    fi
    rm -f "$SETUP_WINE_HOME/xvfb.pid" "$SETUP_WINE_HOME/display" "$SETUP_WINE_HOME/display.fd"
}

setup_wine_prefix_ready() { [ -f "$WINEPREFIX/.setup-ready" ]; }

# Starts the wine server of our prefix, staying up `persist` ("" for ever, else
# seconds after the last program). Nothing happens when one is running already.
setup_wine_start_server() {
    mkdir -p "$WINEPREFIX"
    "$WINESERVER" "-p$1" 9>&- </dev/null >>"$SETUP_WINE_HOME/session.log" 2>&1 || true
}

setup_wine_stop_server() {
    [ -d "$WINEPREFIX" ] || return 0
    if "$WINESERVER" -k >/dev/null 2>&1; then
        "$WINESERVER" -w >/dev/null 2>&1 || true
    fi
}

# Adds a registry value. `reg` is a Wine program like any other, and under load Wine
# itself can fail to start one (its own hiccup, not the setting's): it is tried up to
# three times, and when it still fails, what it printed goes to stderr for the
# caller's message. Its output goes through a file, never a pipe: the wine server it
# may start would hold a pipe open for as long as it runs.
setup_wine_reg() {
    local try out status=1
    out=$(mktemp "$SETUP_WINE_HOME/reg.XXXXXX") || return 1
    for try in 1 2 3; do
        if "$SETUP_WINE_LOADER" reg add "$@" /f 9>&- </dev/null >"$out" 2>&1; then
            cat "$out" >>"$SETUP_WINE_HOME/session.log"
            status=0
            break
        fi
        { printf 'reg add %s (try %s) failed:\n' "$*" "$try"; cat "$out"; } >>"$SETUP_WINE_HOME/session.log"
        [ "$try" = 3 ] || sleep 1
    done
    [ "$status" = 0 ] || printf 'reg add %s failed three times; it printed: %s\n' "$*" "$(cat "$out")" >&2
    rm -f "$out"
    return "$status"
}

# A fresh 64-bit prefix: no prompts for the .NET and HTML engines, no window
# manager hand-shakes (without a window manager each destroyed window costs Wine a
# two-second wait) and no crash dialog (a crashing program would hang the run; its
# backtrace goes to stderr instead). Wine's own fonts go into its Fonts folder:
# Debian's Wine does not find them by itself, and without them the dialogs are
# drawn in a wider stand-in for "MS Sans Serif" that cuts their texts short and
# the caption buttons lack their symbols (Marlett).
#
# Wine boots a new prefix by itself before it runs the first program in it, so the
# first program is simply the first setting. (Running "wineboot --init" there
# would boot it a second time, with a second service manager whose pipe leaves
# some clients waiting ten seconds.)
setup_wine_create_prefix() {
    local persist=$1
    setup_wine_stop_server
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    setup_wine_start_server "$persist"
    setup_wine_log "creating $WINEPREFIX"
    if ! WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
        setup_wine_reg 'HKCU\Software\Wine\X11 Driver' /v Managed /d N ||
        ! setup_wine_reg 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0; then
        tail -n 20 "$SETUP_WINE_HOME/session.log" >&2
        setup_wine_fail "could not create the prefix $WINEPREFIX"
        return
    fi
    local fonts=${SETUP_WINE_FONTS:-/usr/share/wine/fonts}
    # The dialogs' font and the caption buttons' symbols stand for the whole set.
    if [ ! -f "$fonts/sserife.fon" ] || [ ! -f "$fonts/marlett.ttf" ] ||
        ! mkdir -p "$WINEPREFIX/drive_c/windows/Fonts" ||
        ! cp "$fonts"/* "$WINEPREFIX/drive_c/windows/Fonts/"; then
        setup_wine_fail "Wine's fonts are missing in $fonts (Debian package fonts-wine, or set SETUP_WINE_FONTS)"
        return
    fi
    touch "$WINEPREFIX/.setup-ready"
    setup_wine_log "prefix ready"
}

# Makes display and prefix ready for running programs; with `session`, starts a
# fresh prefix and a server that stays up until setup_wine_stop. Safe to call
# from parallel jobs: the set-up runs under a lock (file descriptor 9), which
# nothing started under it may inherit, or the lock would outlive the set-up.
setup_wine_ensure() {
    local mode=${1:-run}
    setup_wine_find_tools || return
    if [ "$mode" = run ] && setup_wine_prefix_ready && setup_wine_display_alive; then
        # Outside a session no server may be up: one that lingers a while saves the
        # next runs its start-up.
        [ -f "$SETUP_WINE_HOME/session" ] || setup_wine_start_server "${SETUP_WINE_LINGER:-60}"
        return 0
    fi
    mkdir -p "$SETUP_WINE_HOME" || { setup_wine_fail "cannot create $SETUP_WINE_HOME"; return; }
    (
        flock -w 600 9 || { setup_wine_fail "timed out waiting for $SETUP_WINE_HOME/lock"; exit 125; }
        if [ "$mode" = session ]; then
            # Whatever an earlier, interrupted run left behind goes first.
            rm -f "$SETUP_WINE_HOME/session"
            setup_wine_stop_server
            setup_wine_stop_display
            if ! setup_wine_start_display || ! setup_wine_create_prefix ""; then
                setup_wine_stop_server
                setup_wine_stop_display
                exit 125
            fi
            echo "$$" >"$SETUP_WINE_HOME/session"
        else
            setup_wine_display_alive || setup_wine_start_display || exit
            if setup_wine_prefix_ready; then
                setup_wine_start_server "${SETUP_WINE_LINGER:-60}"
            else
                setup_wine_create_prefix "${SETUP_WINE_LINGER:-60}" || exit
            fi
        fi
    ) 9>>"$SETUP_WINE_HOME/lock" || return
    setup_wine_display_alive || setup_wine_fail "the virtual display is gone"
}

# Ends the session: the wine server with every program still running in the
# prefix, then the display.
setup_wine_stop() {
    setup_wine_find_tools || return
    [ -d "$SETUP_WINE_HOME" ] || return 0
    (
        # Clean-up goes on even when the lock cannot be had.
        flock -w 60 9 || echo "wine: $SETUP_WINE_HOME/lock is held; stopping all the same" >&2
        rm -f "$SETUP_WINE_HOME/session"
        setup_wine_stop_server
        setup_wine_stop_display
        setup_wine_log "session stopped"
    ) 9>>"$SETUP_WINE_HOME/lock"
}
