#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Every source file of the project carries the licence's SPDX line near its top.

Source files are those git tracks with the extensions of code, scripts and build
files; the fuzz corpora and binary fixtures are data. Also checks that LICENSE is the
zlib licence named by that line, and that the texts shipped name what the packers
hold besides: libdeflate's MIT licence in full in the Debian package's copyright
file (the Windows zip's copyright.txt), and in the README's licence section. Exit 77
(skipped) outside a git checkout."""
import os
import subprocess
import sys

TAG = "SPDX-License-Identifier: Zlib"
CODE = {".c", ".cpp", ".h", ".rc", ".py", ".sh", ".cmake"}
NAMES = {"CMakeLists.txt", "run"}


def is_source(path):
    if path.startswith("fuzz/corpus/") or path.startswith("fuzz/known-crashes/"):
        return False
    base = os.path.basename(path)
    return os.path.splitext(base)[1] in CODE or base in NAMES


def main():
    root = sys.argv[1]
    try:
        listing = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        print("licence_test: skipped: not a git checkout")
        return 77
    files = [f for f in listing.stdout.decode("utf-8", "surrogateescape").split("\0") if f and is_source(f)]
    missing = []
    for f in files:
        path = os.path.join(root, f)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as handle:
            head = handle.read(400).split(b"\n")[:3]
        if not any(TAG.encode() in line for line in head):
            missing.append(f)
    licence = open(os.path.join(root, "LICENSE"), encoding="utf-8").read()
    problems = []
    if "This software is provided 'as-is', without any express or implied" not in licence:
        problems.append("LICENSE is not the zlib licence")
    copyright = open(os.path.join(root, "packaging", "deb", "copyright"), encoding="utf-8").read()
    if "libdeflate" not in copyright or "Permission is hereby granted, free of charge" not in copyright:
        problems.append("packaging/deb/copyright lacks libdeflate's licence (MIT)")
    readme = open(os.path.join(root, "README.md"), encoding="utf-8").read()
    section = readme.split("\n## Licence\n", 1)[-1].split("\n## ", 1)[0]
    if "libdeflate" not in section or "MIT" not in section:
        problems.append("the README's licence section does not name libdeflate's MIT licence")
    if missing:
        problems.append("%d of %d source files lack the line '%s' in their first three lines: %s"
                        % (len(missing), len(files), TAG, ", ".join(missing[:20])))
    for p in problems:
        print("licence_test: " + p)
    if not problems:
        print("licence_test: %d source files carry %s" % (len(files), TAG))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
