# SPDX-License-Identifier: Zlib
"""What the two dialog drivers share: the setup's password and data, failures,
checks, the check of what the setup's probe saw and left, choosing cases and
running them."""
import os
import subprocess
import sys
import time

PASSWORD = "secret"
PASSWORD_39 = "abcdefghijklmnopqrstuvwxyz0123456789xyz"
assert len(PASSWORD_39) == 39
# The first line of the setup's data file, which its probe reports.
DATA = "hello from the data file"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def chosen(cases, names):
    """The cases called `names` (every case when none), in that order; exits on a
    name no case has."""
    by_name = {c.name: c for c in cases}
    unknown = [n for n in names if n not in by_name]
    if unknown:
        sys.exit("unknown case(s): %s" % " ".join(unknown))
    return [by_name[n] for n in names] if names else list(cases)


def run_cases(cases, run, width):
    """Runs each case through run(case), one line each; 0 when every one passed."""
    failed = []
    for case in cases:
        started = time.monotonic()
        try:
            run(case)
            print("ok    %-*s %.2fs" % (width, case.name, time.monotonic() - started))
        except (Failure, subprocess.SubprocessError) as e:
            print("FAIL  %-*s %s" % (width, case.name, e))
            failed.append(case.name)
    return 1 if failed else 0


def check_probe_ran(marker, runs, temp, folder_of, temp_name):
    """After the loader ended: the probe ran once from a folder right inside the
    temporary folder `temp` and read the data file (when `runs`), or did not run at
    all; nothing is left in `temp`. Each line of the `marker` file is the probe's
    folder and the data it read, tab-separated; folder_of(folder) is that folder's
    parent as `temp_name` names it (the loader's own spelling of paths)."""
    if runs:
        check(os.path.exists(marker), "the probe did not run (no %s), expected it to run once" % marker)
        with open(marker) as f:
            lines = f.read().splitlines()
        check(len(lines) == 1, "the probe ran %d times, expected once: %r" % (len(lines), lines))
        check(lines[0].count("\t") == 1, "the probe's line %r is not its folder and data" % lines[0])
        folder, data = lines[0].split("\t")
        check(folder_of(folder) == temp_name,
              "the probe ran from %s, not from a folder in %s" % (folder, temp_name))
        check(data == DATA, "the probe saw data.txt as %r, expected %r" % (data, DATA))
    else:
        if os.path.exists(marker):
            with open(marker) as f:
                raise Failure("the probe ran, expected it not to: %r" % f.read())
    left = os.listdir(temp)
    check(left == [], "left in the temporary folder %s: %r" % (temp, left))
