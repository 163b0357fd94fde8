# SPDX-License-Identifier: Zlib
"""The Windows build of the packer, run under Wine, does what the native one does.

usage: wine_test.py PATH/TO/native/setup-pack WIN_BIN

Runs WIN_BIN/setup-pack.exe (the bin folder of the win64 or the win32 build; its
default loader is WIN_BIN/setup-loader.exe, beside it) through create, list,
verify and extract, and checks that its setup is
byte for byte the one the native packer makes from the same loader and files, at
several thread counts and levels and with entries of several compression pieces (also
branded with an icon, version strings outside ASCII and a manifest), and
that its exit status passes through for a failure and a usage error. Exits 77
(skipped) when the Windows packer or Wine is missing.
"""

import json
import os
import shutil
import sys
import tempfile

SKIP = 77

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from packtest import dib, ico_file, pe_machine, repeating, run  # noqa: E402

# A one-image .ico: 16 x 16 pixels of 32 bits, picture and mask.
ICON = ico_file([(16, 16, 0, 32, dib(16, 32, pixel_byte=repeating(b"\x20\x40\x80\xff")))])


def wine_command():
    """The project's Wine runner (private prefix, virtual display), when Wine is there."""
    run = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine", "run.sh")
    if os.path.exists("/usr/lib/wine/wine64") or shutil.which("wine64"):
        return os.path.normpath(run)
    return None


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    native = os.path.abspath(sys.argv[1])
    win_bin = os.path.abspath(sys.argv[2])
    win_pack = os.path.join(win_bin, "setup-pack.exe")
    win_loader = os.path.join(win_bin, "setup-loader.exe")
    wine = wine_command()
    if not (os.path.isfile(win_pack) and os.path.isfile(win_loader)):
        print("skipped: no Windows packer and loader in %s (build the presets win64 and win32 first)" % win_bin)
        return SKIP
    if not wine:
        print("skipped: Wine is not installed")
        return SKIP
    env = dict(os.environ)

    work = tempfile.mkdtemp(prefix="packer-wine-")

    def in_work(args, code=0):
        return run(args, work, code, env=env)

    try:
        files = {
            "readme.txt": b"".join(b"windows readme line %d\r\n" % i for i in range(60000)),
            "noise.bin": os.urandom(20000),
            "empty.dat": b"",
            "setup.exe": b"MZ" + b"\0" * 600,
            "manual.txt": b"".join(b"chapter %d, section %d\r\n" % (i // 97, i) for i in range(200000)),
        }
        for name, data in files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        names = list(files)

        common = ["--password", "Wine Pass", "--run", "setup.exe"]
        in_work([native, "create", "-o", "native.exe", "--stub", win_loader, "--threads", "2"] + common + names)
        with open(os.path.join(work, "native.exe"), "rb") as f:
            expected = f.read()
        for threads in (None, "1", "3"):
            option = ["--threads", threads] if threads else []
            in_work([wine, win_pack, "create", "-o", "win.exe"] + option + common + names)
            with open(os.path.join(work, "win.exe"), "rb") as f:
                assert f.read() == expected, "the Windows packer (%s) made other bytes than the native one" % (
                    "--threads " + threads if threads else "default threads")

        # libdeflate's three kinds of compressor (greedy, lazy, near-optimal) and
        # the default level's: the same bytes from the Windows packer.
        for level in ("1", "6", "9", "12"):
            out = "level%s-%%s.exe" % level
            in_work([native, "create", "-o", out % "native", "--stub", win_loader, "--level", level] + names)
            in_work([wine, win_pack, "create", "-o", out % "win", "--level", level] + names)
            with open(os.path.join(work, out % "native"), "rb") as n, open(os.path.join(work, out % "win"), "rb") as w:
                assert n.read() == w.read(), "the Windows packer made other bytes than the native one at level " + level

        # Branded, with text outside ASCII in a version string and in the setup's own
        # name (OriginalFilename): the Windows packer reads them from its wide command
        # line as UTF-8, so both packers store the same text.
        with open(os.path.join(work, "acme.ico"), "wb") as f:
            f.write(ICON)
        brand = ["--icon", "acme.ico", "--version-info", "ProductName=Acme W\u00e4rme\u2122 \u65e5\u672c",
                 "--version-info", "FileVersion=1.2.3", "--execution-level", "highestAvailable"]
        os.makedirs(os.path.join(work, "w"))
        os.makedirs(os.path.join(work, "n"))
        name = "Acme W\u00e4rme.exe"
        inputs = [os.path.join("..", n) for n in names]
        run([wine, win_pack, "create", "-o", name] + brand[:1] + ["../acme.ico"] + brand[2:] + inputs,
            os.path.join(work, "w"), env=env)
        in_work([native, "create", "-o", os.path.join("n", name), "--stub", win_loader] + brand + names)
        with open(os.path.join(work, "w", name), "rb") as a, open(os.path.join(work, "n", name), "rb") as b:
            branded = a.read()
            assert branded == b.read(), "the Windows packer branded other bytes than the native one"
        assert "Acme W\u00e4rme\u2122 \u65e5\u672c".encode("utf-16-le") in branded
        assert name.encode("utf-16-le") in branded

        listed = json.loads(in_work([wine, win_pack, "list", "--json", "win.exe"]))
        kind = {0x8664: "Windows x64 program", 0x14C: "Windows x86 program"}[pe_machine(win_loader)]
        assert listed["protected"] and listed["loader_kind"] == kind, listed
        assert [e["name"] for e in listed["entries"]] == names
        assert [e["run"] for e in listed["entries"]] == [False, False, False, True, False]
        assert listed["entries"][4]["stored_size"] < listed["entries"][4]["unpacked_size"] // 3, listed
        in_work([wine, win_pack, "verify", "--password", "wine pass", "win.exe"])
        in_work([wine, win_pack, "verify", "win.exe"], code=1)
        in_work([wine, win_pack, "create", "-o", "x.exe"], code=2)

        # No shell expands "*.txt" for a Windows program: the packer does, in the order
        # of the names, as the native one is given them; one that matches nothing is
        # a file that is not there.
        in_work([native, "create", "-o", "glob-native.exe", "--stub", win_loader, "manual.txt", "readme.txt"])
        in_work([wine, win_pack, "create", "-o", "glob-win.exe", "*.txt"])
        with open(os.path.join(work, "glob-native.exe"), "rb") as n, open(os.path.join(work, "glob-win.exe"), "rb") as w:
            assert n.read() == w.read(), "the Windows packer did not expand *.txt into manual.txt and readme.txt"
        said = run([wine, win_pack, "create", "-o", "none.exe", "*.none"], work, 1, env=env)
        assert not os.path.exists(os.path.join(work, "none.exe")), said

        out = in_work([wine, win_pack, "extract", "-C", "unpacked", "--password", "Wine Pass", "win.exe"])
        assert "the loader would run: setup.exe" in out, out
        for name, data in files.items():
            with open(os.path.join(work, "unpacked", name), "rb") as f:
                assert f.read() == data, name
        print("the %s packer under Wine matches the native packer" % kind)
    finally:
        shutil.rmtree(work, True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
