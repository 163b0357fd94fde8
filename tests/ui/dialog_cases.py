# SPDX-License-Identifier: Zlib
"""What the two dialog drivers share: failures, checks, choosing cases and running them."""
import subprocess
import sys
import time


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
