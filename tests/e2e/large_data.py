# SPDX-License-Identifier: Zlib
"""Data past 2 GiB through a Windows build under Wine: its packer and its loader.

usage: large_data.py NATIVE_PACK WIN_BIN WINE_RUN WORK

NATIVE_PACK is this machine's setup-pack, WIN_BIN the bin folder of the win64 or the win32 build (setup-pack.exe,
setup-loader.exe beside it, large_check.exe, e2e_launch.exe); WINE_RUN is tests/wine/run.sh.
Sizes and offsets past 2 GiB are where 32-bit code goes wrong (a signed 32-bit
offset, a 32-bit size_t in a sum), so with the Windows packer:

  1. a setup holding big.bin (2 GiB and 192 KiB, stored) and after.txt behind it,
     whose data therefore lies past 2 GiB in the setup, with large_check.exe
     flagged to run: made, listed and verified by the packer, then started; the
     loader unpacks both files and large_check.exe (large_check.c) checks every
     byte of them; the exit code is 0 and the temporary folder is left empty;
  2. a file of exactly 4 GiB is refused as an entry, with the native packer's
     one line, and nothing is written;
  3. a setup that would reach 4 GiB (big.bin twice, stored) is refused, and
     nothing is left behind.

big.bin is sparse (see large_check.c for its bytes), so the inputs take next to
no disk; the setup and what the loader unpacks take 2 GiB each for a while, and
the refused setup up to 4 GiB until the packer removes it.
"""

import array
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "wine"))
import hiccup  # noqa: E402

GiB = 1 << 30
MARK_EVERY, MARK_SPAN, WORD_BASE = 1 << 28, 1 << 16, 0x0101010101010101
BIG_SIZE = 2 * GiB + 3 * MARK_SPAN
AFTER_LINE = b"after the large entry, past 2 GiB in the setup\r\n"
AFTER_COUNT = 1000


class Failure(Exception):
    pass


def check(ok, message, *args):
    if not ok:
        raise Failure(message % args if args else message)


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def write_big(path, size):
    """The sparse pattern file of large_check.c."""
    with open(path, "wb") as f:
        f.truncate(size)
        starts = set()
        for base in range(0, size + MARK_EVERY, MARK_EVERY):
            starts.update((base - MARK_SPAN, base))
        starts.add(size - MARK_SPAN)
        for start in sorted(s for s in starts if 0 <= s < size):
            end = min(start + MARK_SPAN, size)
            f.seek(start)
            words = array.array("Q", range(start + WORD_BASE, end + WORD_BASE, 8))
            if sys.byteorder != "little":
                words.byteswap()
            f.write(words.tobytes())


def run(command, cwd, code=0, timeout=1800):
    p = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=timeout)
    err = p.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
    check(p.returncode == code, "%s: exit %d, expected %d: %s", " ".join(command[1:3]), p.returncode, code,
          err[-2000:])
    return p.stdout.decode("utf-8", "replace").replace("\r\n", "\n"), err


def refused(command, cwd, expected_line):
    """A refusal: exit 1, one line on stderr, no file left in `cwd` that was not there."""
    before = sorted(os.listdir(cwd))
    _, err = run(command, cwd, code=1)
    lines = err.strip().splitlines()
    check(len(lines) == 1 and expected_line in lines[0], "expected one line with %r, got %r", expected_line, err)
    after = sorted(os.listdir(cwd))
    check(after == before, "left behind: %s", sorted(set(after) - set(before)))
    return lines[0]


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    native, win_bin, wine_run, work = (os.path.abspath(a) for a in argv[1:])
    pack = os.path.join(win_bin, "setup-pack.exe")
    checker = os.path.join(win_bin, "large_check.exe")
    launcher = os.path.join(win_bin, "e2e_launch.exe")
    for f in (pack, os.path.join(win_bin, "setup-loader.exe"), checker, launcher):
        if not os.path.isfile(f):
            print("FAIL: %s is missing: build the targets setup-pack, setup-loader, large_check and e2e_launch" % f)
            return 1
    wine = [wine_run, pack]
    shutil.rmtree(work, ignore_errors=True)
    inputs, temp = os.path.join(work, "in"), os.path.join(work, "temp")
    os.makedirs(inputs)
    os.makedirs(temp)
    try:
        write_big(os.path.join(inputs, "big.bin"), BIG_SIZE)
        with open(os.path.join(inputs, "after.txt"), "wb") as f:
            f.write(AFTER_LINE * AFTER_COUNT)
        shutil.copy(checker, os.path.join(inputs, "check.exe"))

        # 1. Made, read back and unpacked.
        setup = os.path.join(work, "big-setup.exe")
        run(wine + ["create", "-o", winpath(setup), "--level", "0", "--run", "check.exe",
                    "check.exe", "big.bin", "after.txt"], inputs)
        check(os.path.getsize(setup) > BIG_SIZE, "the setup is only %d bytes",
              os.path.getsize(setup))
        listed = json.loads(run(wine + ["list", "--json", winpath(setup)], work)[0])
        entries = {e["name"]: e for e in listed["entries"]}
        check(entries["big.bin"]["unpacked_size"] == BIG_SIZE and entries["big.bin"]["stored_size"] == BIG_SIZE,
              "big.bin listed as %r", entries["big.bin"])
        check(entries["after.txt"]["unpacked_size"] == len(AFTER_LINE) * AFTER_COUNT,
              "after.txt listed as %r", entries["after.txt"])
        run(wine + ["verify", winpath(setup)], work)

        # Started by e2e_launch.exe, which names TEMP and TMP for it (Wine gives a
        # program started from Unix those of the prefix's registry) and says why
        # when Windows would not start it; once more when that was Wine's doing.
        log = os.path.join(work, "check.log")

        def clear():
            shutil.rmtree(temp)
            os.makedirs(temp)
            if os.path.exists(log):
                os.remove(log)

        p = hiccup.run_once_more(
            [wine_run, launcher, winpath(setup).encode("utf-8").hex(), "TEMP=" + winpath(temp),
             "TMP=" + winpath(temp), "LARGE_CHECK_LOG=" + winpath(log)],
            name=os.path.basename(setup), before_again=clear, cwd=work, stdin=subprocess.DEVNULL,
            env=dict(os.environ, SETUP_WINE_DEBUG="-all,err+all"), timeout=1800)
        check(p.returncode == 0, "the setup ended with %d, expected 0; %s", p.returncode,
              hiccup.output(p.stdout, p.stderr))
        check(os.path.isfile(log), "the setup's program did not run")
        with open(log) as f:
            found = f.read().splitlines()
        expected = ["big.bin ok %d" % BIG_SIZE, "after.txt ok %d" % (len(AFTER_LINE) * AFTER_COUNT)]
        check(found == expected, "the program found %r, expected %r", found, expected)
        check(os.listdir(temp) == [], "left in the temporary folder: %r", os.listdir(temp))
        os.remove(setup)
        print("ok: a setup of %d bytes made, listed, verified and unpacked; every byte checked" % (
            BIG_SIZE + len(AFTER_LINE) * AFTER_COUNT))

        # 2. An entry of 4 GiB, refused as the native packer refuses it.
        with open(os.path.join(inputs, "huge.bin"), "wb") as f:
            f.truncate(4 * GiB)
        line = refused(wine + ["create", "-o", "refused.exe", "huge.bin"], inputs, "4 GiB")
        native_line = refused([native, "create", "-o", "refused.exe", "huge.bin"], inputs, "4 GiB")
        check(line == native_line, "the refusal reads %r, the native packer's %r", line, native_line)
        os.remove(os.path.join(inputs, "huge.bin"))
        print("ok: " + line)

        # 3. A setup that would reach 4 GiB.
        os.link(os.path.join(inputs, "big.bin"), os.path.join(inputs, "big2.bin"))
        line = refused(wine + ["create", "-o", "refused.exe", "--level", "0", "big.bin", "big2.bin"], inputs,
                       "the setup would reach 4 GiB")
        print("ok: " + line)
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
