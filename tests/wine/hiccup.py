# SPDX-License-Identifier: Zlib
"""When a Windows program run under Wine failed because of Wine itself.

Under load, with many Wine processes at once, Wine now and then dies on its own: as
its process ends, glibc's dynamic linker stops it with "Inconsistency detected by
ld.so" and exit code 127, the program loses its wineserver, or Wine cannot map its
shared user data as the process starts. Such a run tells
nothing of the program, and the tests start it once more. Anything else that ends
a run badly is the program's, and is never started again: above all a crash (a page
fault or an unhandled exception that Wine reports), which an intermittent start-up
fault of the loader would also look like.

The one policy for every Wine test (with run_once_more(), the one way to run a
program under it, lost_keys(), for a key press the display lost, and output(), the
one way to say what a program that failed printed): the Wine tests in Python import
it, and tests/wine/compare.sh runs it as

    python3 hiccup.py EXIT_CODE STDERR_FILE

which prints the reason and exits with 0 for Wine's own failure, and exits with 1
otherwise.
"""

import os
import subprocess
import sys

# Wine's own words for its own failure, with the exit code it ends with (None: any).
# The last is e2e_launch's (tests/e2e/launch.c) for a program that CreateProcessW
# would not start: the program never ran, so nothing of it is hidden by a second
# start, and one that Windows refuses for good is refused twice. Wine refused once
# so a 2 GiB setup that starts in every other run (cmd.exe, which started it then,
# said only that it could not recognize it).
WINE_FAILURES = [
    ("Inconsistency detected by ld.so", 127, "Wine died as it ended (ld.so)"),
    ("wine client error", None, "Wine lost its wineserver"),
    ("failed to map the shared user data", None, "Wine could not map its shared user data at start"),
    ("e2e_launch: CreateProcessW failed", 122, "Wine did not start the program"),
]

# What Wine says when the program itself crashed: never Wine's own failure.
CRASHES = ["page fault", "Unhandled exception", "unhandled exception"]


def wine_failure(code, stderr):
    """The reason when a run that ended with `code` and wrote `stderr` (a str)
    failed because of Wine itself, or None."""
    if code == 0 or any(crash in stderr for crash in CRASHES):
        return None
    for words, wine_code, reason in WINE_FAILURES:
        if words in stderr and (wine_code is None or code == wine_code):
            return reason
    return None


def run_once_more(command, name=None, silent_is_wine=False, before_again=None, **subprocess_kw):
    """Runs `command` (a list) to its end with its stdout and stderr caught, and once
    more when the run failed by Wine's own fault (wine_failure()) or, with
    `silent_is_wine`, when it failed without a word on either (for a program that
    always says why it fails, Wine ended it before it could). Before the second run
    a note naming `name` (by default the program's file name) says why, and
    `before_again`, when given, clears what the first left. Two runs at most; the
    last one's CompletedProcess. subprocess_kw goes to subprocess.run (text=True and
    the like: stdout and stderr are str or bytes as it says)."""
    for attempt in (1, 2):
        p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **subprocess_kw)
        if p.returncode == 0 or attempt == 2:
            return p
        out, err = (t.decode("latin-1") if isinstance(t, bytes) else t for t in (p.stdout, p.stderr))
        why = wine_failure(p.returncode, err)
        if why is None and silent_is_wine and not out.strip() and not err.strip():
            why = "it printed nothing"
        if why is None:
            return p
        print("note  %s: %s (exit %d); once more" % (name or os.path.basename(command[0]), why, p.returncode))
        if before_again:
            before_again()
    raise AssertionError("not reached")


def lost_keys(held, typed):
    """Whether a text box that holds `held` after `typed` was typed into it lost key
    presses on the way: `held` is `typed` with characters missing and nothing else
    changed. On a busy display the X server or Wine now and then drops one ('scret'
    for 'secret'); a text box never loses a character from within what was typed,
    so the driver types again. A character changed, added or moved is the program's."""
    rest = iter(typed)
    return len(held) < len(typed) and all(c in rest for c in held)


def output(stdout, stderr, limit=1500):
    """What a program printed, for the message of a failure: the ends of its
    stderr and stdout, or that it printed nothing at all (which, for a program
    that says why it fails, means that Wine ended it before it could)."""
    parts = []
    for name, text in (("stderr", stderr), ("stdout", stdout)):
        if isinstance(text, bytes):
            text = text.decode("latin-1")
        text = (text or "").strip()
        if text:
            parts.append("%s: %s" % (name, text if len(text) <= limit else "..." + text[-limit:]))
    return "; ".join(parts) if parts else "it printed nothing, on stderr or stdout"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: hiccup.py EXIT_CODE STDERR_FILE\n")
        return 2
    with open(argv[2], encoding="latin-1") as f:
        reason = wine_failure(int(argv[1]), f.read())
    if reason is None:
        return 1
    print(reason)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
