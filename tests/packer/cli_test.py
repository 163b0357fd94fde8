# SPDX-License-Identifier: Zlib
"""The packer's command line, run as a user runs it.

usage: cli_test.py PATH/TO/setup-pack

Setups made here carry the native build's own loader (setup-loader beside
setup-pack), named with --stub: no look-up ever takes it, since it links this
machine's C library (run_pack adds the --stub to a create that names no loader).
Setups made here are read back by setup_reader.py, an independent reader written
from the format.

SETUP_LINUX_X64_LOADER, when set, is the static loader of the linux-x64 build,
which `native` must give from the build tree.
"""

import json
import os
import pty
import random
import re
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import setup_reader  # noqa: E402
from packtest import LOADERS, create_help, dib, help_range, ico_file, repeating  # noqa: E402

PACK = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
LOADER = os.path.join(os.path.dirname(PACK or "."), "setup-loader")
STATIC_LOADER = os.environ.get("SETUP_LINUX_X64_LOADER", "")


def fake_pe(machine):
    """The first bytes of a Windows program for `machine`, enough to be recognised."""
    head = bytearray(512)
    head[0:2] = b"MZ"
    head[0x3C:0x40] = (0x80).to_bytes(4, "little")
    head[0x80:0x84] = b"PE\0\0"
    head[0x84:0x86] = machine.to_bytes(2, "little")
    head[0x96:0x98] = (0x0022).to_bytes(2, "little")  # Characteristics: an executable image
    return bytes(head)


def fake_elf(machine, big_endian=False, elf_type=2):
    """The first bytes of a 64-bit ELF program for `machine` (e_machine); elf_type 1 is
    an object file."""
    head = bytearray(64)
    head[0:4] = b"\x7fELF"
    head[4], head[5], head[6] = 2, 2 if big_endian else 1, 1
    head[16:18] = elf_type.to_bytes(2, "big" if big_endian else "little")
    head[18:20] = machine.to_bytes(2, "big" if big_endian else "little")
    return bytes(head)


def program_headers(program):
    """The program headers of a little-endian 64-bit ELF program: (type, file offset,
    file size) of each."""
    assert program[:4] == b"\x7fELF" and program[4] == 2 and program[5] == 1, "not a 64-bit ELF file"
    phoff, = struct.unpack_from("<Q", program, 32)
    phentsize, phnum = struct.unpack_from("<HH", program, 54)
    for i in range(phnum):
        kind, _, offset, _, _, size = struct.unpack_from("<IIQQQQ", program, phoff + i * phentsize)
        yield kind, offset, size


def interpreter(program):
    """The program interpreter (PT_INTERP) that a little-endian 64-bit ELF program
    names, or None when it has none (a static program)."""
    for kind, offset, size in program_headers(program):
        if kind == 3:
            return program[offset:offset + size].rstrip(b"\0").decode()
    return None


def read_terminal(master, until=None, timeout=60):
    """What arrives on the pty `master` until `until` (a bytes) has come, or, without
    it, until the other side is closed."""
    seen = b""
    while until is None or until not in seen:
        ready, _, _ = select.select([master], [], [], timeout)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: the other side is closed
            break
        if not chunk:
            break
        seen += chunk
    return seen


class PackerCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="packer-cli-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        rnd = random.Random(5)
        self.inputs = {
            "readme.txt": b"".join(b"line %d of the readme\n" % i for i in range(150000)),  # > 1 MiB piece
            "noise.bin": bytes(rnd.getrandbits(8) for _ in range(70000)),
            "empty.dat": b"",
            "setup.exe": b"#!/bin/sh\necho installed\n" * 20,
        }
        for name, data in self.inputs.items():
            self.write(name, data)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_pack(self, *args, stdin=None, pack=None, umask=None):
        args = list(args)
        if args[:1] == ["create"] and not pack and not {"--stub", "--target"} & set(args):
            args[1:1] = ["--stub", LOADER]
        p = subprocess.run([pack or PACK] + args, cwd=self.dir, input=stdin,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300,
                           preexec_fn=None if umask is None else lambda: os.umask(umask))
        return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")

    def create(self, out, *args):
        rc, _, err = self.run_pack("create", "-o", out, *args)
        self.assertEqual(rc, 0, err)
        return self.read(out)

    def leftovers(self):
        return [n for n in os.listdir(self.dir) if ".part" in n]


class HelpAndUsage(PackerCase):
    def test_help_on_every_command(self):
        for args in (["--help"], ["help"], ["create", "--help"], ["list", "-h"], ["verify", "--help"],
                     ["extract", "--help"], ["help", "extract"]):
            with self.subTest(args=args):
                rc, out, err = self.run_pack(*args)
                self.assertEqual(rc, 0)
                self.assertTrue(out.startswith("usage: setup-pack"), out)
                self.assertEqual(err, "")
        out = create_help(PACK)
        self.assertIn("--target", out)
        self.assertIn("stubs/setup-loader-T", out)
        self.assertIn("--threads N", out)

    def test_usage_errors(self):
        # The level's range as the help gives it ([--level 0-12]); request_test.py
        # holds it against the documents.
        low, high = help_range(PACK, "--level")
        levels = "%d to %d" % (low, high)
        cases = [
            (["frobnicate"], "unknown command"),
            (["create", "readme.txt"], "no output"),
            (["create", "-o", "out.exe"], "no files"),
            (["create", "-o"], "needs a value"),
            (["create", "-o", "out.exe", "--level", str(high + 1), "readme.txt"],
             "--level must be %s (got \"%d\")" % (levels, high + 1)),
            (["create", "-o", "out.exe", "--level", "-1", "readme.txt"], "--level must be %s (got \"-1\")" % levels),
            (["create", "-o", "out.exe", "--level", "100", "readme.txt"], "--level must be %s (got \"100\")" % levels),
            (["create", "-o", "out.exe", "--level=x", "readme.txt"], "--level"),
            (["create", "-o", "out.exe", "--threads", "0", "readme.txt"], "--threads must be 1 to 256"),
            (["create", "-o", "out.exe", "--threads", "-2", "readme.txt"], "--threads must be 1 to 256"),
            (["create", "-o", "out.exe", "--threads=two", "readme.txt"], "--threads must be 1 to 256"),
            (["create", "-o", "out.exe", "--threads", "257", "readme.txt"], "--threads must be 1 to 256"),
            (["create", "-o", "out.exe", "--threads", "", "readme.txt"], "--threads must be 1 to 256"),
            (["create", "-o", "out.exe", "--threads", "1", "--threads", "2", "readme.txt"], "more than once"),
            (["create", "-o", "out.exe", "--stub", LOADER, "--target", "win64", "readme.txt"], "not both"),
            (["create", "-o", "out.exe", "--target", "mac", "readme.txt"],
             "--target must be one of native, linux-x64, linux-arm64, win64, win32 (got \"mac\")"),
            (["create", "-o", "out.exe", "--bogus", "readme.txt"], "unknown option --bogus"),
            (["create", "-o", "out.exe", "--run", "nosuch.exe", "readme.txt"], "names no entry"),
            (["create", "-o", "out.exe", "--password", "a", "--password-file", "f", "readme.txt"], "not both"),
            (["create", "-o", "out.exe", "-o", "again.exe", "readme.txt"], "more than once"),
            (["list"], "no setup named"),
            (["list", "a.exe", "b.exe"], "one setup at a time"),
            (["verify", "--json", "a.exe"], "unknown option"),
            (["extract", "a.exe"], "no folder named"),
            (["--version", "create"], "--version takes no arguments"),
            (["create", "--version"], "unknown option --version"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_pack(*args)
                self.assertEqual(rc, 2, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("setup-pack: "), err)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(self.path("out.exe")))
        rc, _, err = self.run_pack()
        self.assertEqual(rc, 2)
        self.assertIn("usage:", err)


class Create(PackerCase):
    def test_made_setup_reads_back_independently(self):
        order = ["readme.txt", "noise.bin", "empty.dat", "setup.exe"]
        first = self.create("one.exe", "--run", "SETUP.EXE", *order)
        second = self.create("two.exe", "--run", "setup.exe", *order)
        self.assertEqual(first, second, "two runs gave different bytes")
        self.assertTrue(os.stat(self.path("one.exe")).st_mode & stat.S_IXUSR, "not executable")
        self.assertEqual(self.leftovers(), [])

        setup = setup_reader.Setup(first)
        with open(LOADER, "rb") as f:
            loader = f.read()
        self.assertEqual(first[:len(loader)], loader)
        self.assertTrue(setup.marker_at >= len(loader) and setup.marker_at - len(loader) < 4)
        self.assertFalse(setup.protected)
        self.assertEqual([e.name.decode() for e in setup.entries], order)
        for e in setup.entries:
            self.assertEqual(e.content, self.inputs[e.name.decode()], e.name)
        methods = {e.name.decode(): e.method for e in setup.entries}
        self.assertEqual(methods, {"readme.txt": 1, "noise.bin": 0, "empty.dat": 0, "setup.exe": 1})
        self.assertEqual([e.run for e in setup.entries], [0, 0, 0, 1])
        self.assertEqual(setup.data_end, len(first))
        # zlib's header for level 6, the default.
        self.assertEqual(first[setup.entries[0].data_at:setup.entries[0].data_at + 2], b"\x78\x9c")

        # list --json says what the independent reader says.
        rc, out, err = self.run_pack("list", "--json", "one.exe")
        self.assertEqual(rc, 0, err)
        listed = json.loads(out)
        mine = setup_reader.describe(setup)
        self.assertEqual(listed["protected"], False)
        self.assertEqual(listed["loader_size"], mine["marker_at"])
        self.assertEqual(listed["data_end"], mine["data_end"])
        self.assertEqual(
            [(e["name"], e["method_code"], e["stored_size"], e["unpacked_size"], e["data_offset"], e["run"])
             for e in listed["entries"]],
            [(e["name"], e["method"], e["stored_size"], e["unpacked_size"], e["data_offset"], bool(e["run"]))
             for e in mine["entries"]])
        rc, out, _ = self.run_pack("list", "one.exe")
        self.assertIn("not protected, 4 entries", out)
        self.assertRegex(out, r"\n\s+3\s+deflate\s+\d+\s+500\s+yes\s+%d\s+setup.exe\n" % setup.entries[3].data_offset)

        rc, out, err = self.run_pack("verify", "one.exe")
        self.assertEqual((rc, err), (0, ""))
        rc, out, err = self.run_pack("extract", "one.exe", "-C", "unpacked")
        self.assertEqual(rc, 0, err)
        self.assertIn("the loader would run: setup.exe", out)
        self.assertEqual(sorted(os.listdir(self.path("unpacked"))), sorted(order))
        for name in order:
            self.assertEqual(self.read(os.path.join("unpacked", name)), self.inputs[name])

    def test_level_zero_stores_everything(self):
        setup = setup_reader.Setup(self.create("stored.exe", "--level", "0", "readme.txt", "setup.exe"))
        self.assertEqual([e.method for e in setup.entries], [0, 0])
        self.assertEqual(setup.entries[0].content, self.inputs["readme.txt"])

    def test_every_level_reads_back(self):
        # Each level, on text of several pieces, noise, nothing and a small script:
        # verify accepts the setup and extract gives back every file exactly; only
        # level 0 stores the text, and the top level makes the smallest setup.
        names = ["readme.txt", "noise.bin", "empty.dat", "setup.exe"]
        sizes = {}
        for level in range(13):
            with self.subTest(level=level):
                out = "level%d.exe" % level
                data = self.create(out, "--level", str(level), "--threads", "2", *names)
                sizes[level] = len(data)
                setup = setup_reader.Setup(data)
                self.assertEqual([e.method for e in setup.entries], [0, 0, 0, 0] if level == 0 else [1, 0, 0, 1])
                rc, _, err = self.run_pack("verify", out)
                self.assertEqual(rc, 0, err)
                rc, _, err = self.run_pack("extract", "-C", "x%d" % level, out)
                self.assertEqual(rc, 0, err)
                self.assertEqual(sorted(os.listdir(self.path("x%d" % level))), sorted(names))
                for name in names:
                    self.assertEqual(self.read(os.path.join("x%d" % level, name)), self.inputs[name], name)
        self.assertEqual(min(sizes, key=lambda level: (sizes[level], -level)), 12, sizes)

    def test_refusals_write_nothing(self):
        self.create("carrier.exe", "setup.exe")
        self.write("marker-end.bin", fake_pe(0x8664) + (0x12345678).to_bytes(4, "little"))
        # Loaders that are no programs: text, a folder, an object file, a DLL, a cut PE header.
        self.write("notes.txt", b"text")
        self.write("loader.o", fake_elf(62, elf_type=1) + bytes(64))
        dll = bytearray(fake_pe(0x8664))
        dll[0x96:0x98] = (0x2022).to_bytes(2, "little")
        self.write("library.dll", bytes(dll))
        self.write("cut.exe", fake_pe(0x8664)[:0x90])
        for name in ("a\\b.txt", "c:x.txt", "CON.txt", "trailing.", "tab\tname"):
            self.write(os.path.join("odd", name), b"x")
        self.write(os.path.join("one", "Setup.EXE"), b"other")
        self.write("pw40.txt", b"p" * 40 + b"\n")
        with open(self.path("huge.bin"), "wb") as f:
            f.truncate(1 << 32)  # sparse: exactly 4 GiB
        self.write("old.exe", b"the previous setup")
        cases = [
            (["--stub", "carrier.exe", "readme.txt"], "already carries an archive"),
            (["--stub", "marker-end.bin", "readme.txt"], "ends in the archive marker"),
            (["--stub", "notes.txt", "readme.txt"],
             "the stub notes.txt is not a program: neither a Windows (PE) nor a Linux (ELF) executable"),
            (["--stub", "odd", "readme.txt"], "the stub odd is a folder, not a file"),
            (["--stub", "missing.exe", "readme.txt"], "cannot find the stub missing.exe"),
            (["--stub", "loader.o", "readme.txt"], "the stub loader.o is not a program: a Linux (ELF) file of type 1"),
            (["--stub", "library.dll", "readme.txt"], "the stub library.dll is a Windows DLL, not a program"),
            (["--stub", "cut.exe", "readme.txt"], "the stub cut.exe is not a program: its Windows (PE) header is cut"),
            (["--password-file", "odd", "readme.txt"], "the password file odd is a folder, not a file"),
            (["odd/a\\b.txt"], "folder separator"),
            (["odd/c:x.txt"], "':'"),
            (["odd/CON.txt"], "device name"),
            (["odd/trailing."], "dot or a space"),
            (["odd/tab\tname"], "control character"),
            (["setup.exe", "one/Setup.EXE"], "two entries would be named"),
            (["huge.bin"], "below 4 GiB"),
            (["--password", "p" * 40, "readme.txt"], "at most 39"),
            (["--password-file", "pw40.txt", "readme.txt"], "at most 39"),
            (["--password", "", "readme.txt"], "password is empty"),
            (["--password", "tab\there", "readme.txt"], "control character"),
            (["--password", "caf\u00e9", "readme.txt"], "outside ASCII"),
            (["missing.txt"], "cannot find missing.txt"),
            (["odd"], "odd is a folder, not a file"),
            (["readme.txt", "old.exe"], "is one of the files"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_pack("create", "-o", "old.exe", *args)
                self.assertEqual(rc, 1, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("setup-pack: error: "), err)
                self.assertIn(message, err)
                self.assertEqual(self.read("old.exe"), b"the previous setup")
                self.assertEqual(self.leftovers(), [])

    def test_same_bytes_whatever_the_thread_count(self):
        # Several blocks of 1 MiB in one entry, beside small ones and one stored.
        rnd = random.Random(9)
        words = [b"setup", b"entry", b"block", b"thread", b"stream", b"deflate"]
        self.write("big.txt", b" ".join(rnd.choice(words) for _ in range(900000)))
        self.write("big-noise.bin", rnd.randbytes(3 * 1024 * 1024 + 17))
        files = ["big.txt", "readme.txt", "big-noise.bin", "empty.dat", "setup.exe"]
        files = ["--run", "setup.exe"] + files
        made = {n: self.create("t%d" % n, "--threads", str(n), *files) for n in (1, 2, 3, 16)}
        self.assertEqual(made[1], self.create("default", *files))
        for n, data in made.items():
            self.assertEqual(data, made[1], "--threads %d gave other bytes than --threads 1" % n)
        setup = setup_reader.Setup(made[1])
        self.assertEqual([e.method for e in setup.entries], [1, 1, 0, 0, 1])
        for e in setup.entries:
            self.assertEqual(e.content, self.read(e.name.decode()), e.name)
        rc, _, err = self.run_pack("verify", "t1")
        self.assertEqual((rc, err), (0, ""))

    def test_failure_while_writing_leaves_the_old_output(self):
        # /proc files report a size of 0: one then delivers text, found only while
        # it is read; the packer's own memory cannot be read at its offset 0. Either
        # comes while an entry of several blocks is being compressed.
        self.write("big.txt", b"".join(b"line %d of a long file\n" % i for i in range(200000)))
        cases = [
            ("/proc/self/status", "error: /proc/self/status changed while it was read"),
            ("/proc/self/mem", "error: cannot read /proc/self/mem"),
        ]
        for bad, message in cases:
            for threads in ("1", "2", "4"):
                with self.subTest(file=bad, threads=threads):
                    self.write("old", b"the previous setup")
                    rc, _, err = self.run_pack("create", "-o", "old", "--threads", threads, "--run", "setup.exe",
                                               "big.txt", bad, "readme.txt", "setup.exe")
                    self.assertEqual(rc, 1)
                    self.assertEqual(err, "setup-pack: %s\n" % message)
                    self.assertEqual(self.read("old"), b"the previous setup")
                    self.assertEqual(self.leftovers(), [])

    def test_interrupt_while_compressing_leaves_nothing(self):
        # Text that takes a few seconds at level 9 on two threads: interrupted once the
        # setup's file beside the output exists, while the threads are at work. On a
        # terminal, the progress bar's line is ended before the packer ends, so that
        # the shell's prompt does not follow the bar on its line.
        rnd = random.Random(11)
        words = [b"interrupt", b"thread", b"block", b"window", b"signal", b"setup"]
        piece = b" ".join(rnd.choice(words) + b"%d" % rnd.randint(0, 999) for _ in range(400000))
        with open(self.path("big.txt"), "wb") as f:
            for _ in range(16):
                f.write(piece)
        self.write("old.exe", b"the previous setup")
        args = [PACK, "create", "-o", "old.exe", "--stub", LOADER, "--level", "9", "--threads", "2", "big.txt"]
        for sig in (signal.SIGINT, signal.SIGTERM):
            for terminal in (False, True):
                with self.subTest(signal=sig, terminal=terminal):
                    master, slave = pty.openpty() if terminal else (None, subprocess.DEVNULL)
                    p = subprocess.Popen(args, cwd=self.dir, stdout=subprocess.DEVNULL, stderr=slave)
                    if terminal:
                        os.close(slave)
                        shown = read_terminal(master, until=b"%")  # the bar is drawn
                    for _ in range(1000):
                        if self.leftovers() or p.poll() is not None:
                            break
                        time.sleep(0.01)
                    time.sleep(0.3)
                    p.send_signal(sig)
                    if terminal:
                        shown += read_terminal(master)
                        os.close(master)
                    self.assertEqual(p.wait(timeout=60), -sig, "the packer was done before the signal")
                    self.assertEqual(self.read("old.exe"), b"the previous setup")
                    self.assertEqual(self.leftovers(), [])
                    if terminal:
                        self.assertIn(b"packing [", shown)
                        # (the terminal writes a line end as \r\n)
                        self.assertRegex(shown, rb"%\r?\n\Z", "the bar's line is not ended")

    def test_target_lookup(self):
        inst = self.path("inst")
        os.makedirs(os.path.join(inst, "stubs"))
        pack = os.path.join(inst, "setup-pack")
        shutil.copy(PACK, pack)
        rc, _, err = self.run_pack("create", "-o", "w.exe", "--target", "win64", "readme.txt", pack=pack)
        self.assertEqual(rc, 1)
        for where in ("inst/setup-loader-win64.exe", "inst/stubs/setup-loader-win64.exe"):
            self.assertIn(where, err)
        rc, _, err = self.run_pack("create", "-o", "n.exe", "readme.txt", pack=pack)
        self.assertEqual(rc, 1)
        self.assertIn("no native loader found (looked for %s/setup-loader-linux-x64," % inst, err)
        self.assertNotIn("inst/setup-loader,", err)

        win64 = fake_pe(0x8664)
        with open(os.path.join(inst, "stubs", "setup-loader-win64.exe"), "wb") as f:
            f.write(win64)
        rc, out, err = self.run_pack("create", "-o", "w.exe", "--target", "win64", "readme.txt", pack=pack)
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.read("w.exe")[:len(win64)], win64)
        # Beside the packer comes before stubs/, and the kind of program is checked.
        with open(os.path.join(inst, "setup-loader-win64.exe"), "wb") as f:
            f.write(fake_pe(0x014C))
        rc, _, err = self.run_pack("create", "-o", "w.exe", "--target", "win64", "readme.txt", pack=pack)
        self.assertEqual(rc, 1)
        self.assertIn("not a 64-bit Windows program", err)
        # The native build's own loader beside the packer is never taken: it needs
        # this machine's C library. `native` is the static loader of this processor.
        shutil.copy(LOADER, os.path.join(inst, "setup-loader"))
        for target in ([], ["--target", "native"]):
            rc, _, err = self.run_pack("create", "-o", "n.exe", *target, "readme.txt", pack=pack)
            self.assertEqual(rc, 1)
            self.assertIn("no native loader found", err)
            self.assertFalse(os.path.exists(self.path("n.exe")))
        static = fake_elf(62) + b"static"
        with open(os.path.join(inst, "setup-loader-linux-x64"), "wb") as f:
            f.write(static)
        rc, out, err = self.run_pack("create", "-o", "n.exe", "readme.txt", pack=pack)
        self.assertEqual(rc, 0, err)
        self.assertIn("(loader %s/setup-loader-linux-x64)" % inst, out)
        self.assertEqual(self.read("n.exe")[:len(static)], static)

    def test_native_from_the_build_tree(self):
        # The build tree's packer, as a publisher runs it: `native` (and no --target)
        # is the static loader that the linux-x64 build made, with no interpreter,
        # never the loader built beside the packer, which has one.
        with open(LOADER, "rb") as f:
            self.assertIsNotNone(interpreter(f.read()), "the native build's loader is static")
        for target in ([], ["--target", "native"]):
            with self.subTest(target=target):
                rc, out, err = self.run_pack("create", "-o", "n", *target, "readme.txt", pack=PACK)
                if not os.path.isfile(STATIC_LOADER):
                    # Without the linux-x64 build there is no loader to give: refused.
                    self.assertEqual(rc, 1, out)
                    self.assertIn("setup-loader-linux-x64", err)
                    self.assertFalse(os.path.exists(self.path("n")))
                    continue
                self.assertEqual(rc, 0, err)
                made = self.read("n")
                with open(STATIC_LOADER, "rb") as f:
                    static = f.read()
                loader = made[:setup_reader.Setup(made).marker_at]
                # The static loader's bytes, and the zeros (up to 3) that align the archive.
                self.assertEqual(loader[:len(static)], static)
                self.assertEqual(loader[len(static):], bytes(len(loader) - len(static)))
                self.assertLess(len(loader) - len(static), 4)
                self.assertIsNone(interpreter(loader))
                os.remove(self.path("n"))
        if not os.path.isfile(STATIC_LOADER):
            self.skipTest("no linux-x64 build (SETUP_LINUX_X64_LOADER): only the refusal was checked")

    def test_linux_target_lookup(self):
        # An installed packer: PREFIX/bin/setup-pack, its loaders in PREFIX/lib/setup-pack.
        # `native` is the static loader of this processor (x86-64 here); a
        # setup-loader-native (the loader of a native build that once shipped it, which
        # needs that machine's C library) is never taken. The loader's machine is checked.
        prefix = self.path("prefix")
        lib = os.path.join(prefix, "lib", "setup-pack")
        os.makedirs(lib)
        os.makedirs(os.path.join(prefix, "bin"))
        pack = os.path.join(prefix, "bin", "setup-pack")
        shutil.copy(PACK, pack)
        loaders = {"setup-loader-native": fake_elf(62) + b"old", "setup-loader-linux-x64": fake_elf(62) + b"x64",
                   "setup-loader-linux-arm64": fake_elf(183) + b"arm64"}
        cases = [
            # (files present, target, the loader used or the error)
            (["setup-loader-native"], None, "no native loader found"),
            (["setup-loader-native"], "native", "lib/setup-pack/setup-loader-linux-x64"),
            (["setup-loader-native", "setup-loader-linux-x64"], None, "setup-loader-linux-x64"),
            (["setup-loader-native", "setup-loader-linux-x64"], "native", "setup-loader-linux-x64"),
            (["setup-loader-linux-x64", "setup-loader-linux-arm64"], "linux-arm64", "setup-loader-linux-arm64"),
            (["setup-loader-native"], "linux-x64", "no linux-x64 loader found"),
            ([], "linux-arm64", "lib/setup-pack/setup-loader-linux-arm64"),
        ]
        for present, target, expected in cases:
            with self.subTest(present=present, target=target):
                for name in loaders:
                    if os.path.exists(os.path.join(lib, name)):
                        os.remove(os.path.join(lib, name))
                for name in present:
                    with open(os.path.join(lib, name), "wb") as f:
                        f.write(loaders[name])
                args = ["create", "-o", "l"] + (["--target", target] if target else []) + ["readme.txt"]
                rc, out, err = self.run_pack(*args, pack=pack)
                if expected in loaders:
                    self.assertEqual(rc, 0, err)
                    self.assertIn("(loader %s)" % os.path.join(lib, expected), out)
                    self.assertEqual(self.read("l")[:len(loaders[expected])], loaders[expected])
                else:
                    self.assertEqual(rc, 1)
                    self.assertIn(expected, err)
        # What is no loader of that target under its name is refused, and nothing is written.
        os.remove(self.path("l"))
        self.write("arm64.bin", fake_elf(183) + bytes(64))
        self.create("carrier", "--stub", "arm64.bin", "readme.txt")
        refused = [
            (fake_elf(62), "the linux-arm64 loader %s/setup-loader-linux-arm64 is not a Linux arm64 program" % lib),
            (b"#!/bin/sh\n", "setup-loader-linux-arm64 is not a program: neither a Windows (PE) nor a Linux (ELF)"),
            (fake_elf(183, elf_type=1) + bytes(64), "setup-loader-linux-arm64 is not a program: a Linux (ELF) file"),
            (self.read("carrier"), "the stub already carries an archive"),
        ]
        for data, message in refused:
            with self.subTest(message=message):
                with open(os.path.join(lib, "setup-loader-linux-arm64"), "wb") as f:
                    f.write(data)
                rc, _, err = self.run_pack("create", "-o", "l", "--target", "linux-arm64", "readme.txt", pack=pack)
                self.assertEqual(rc, 1)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(self.path("l")))
                self.assertEqual(self.leftovers(), [])

    def test_stub_of_any_machine_is_named(self):
        # A --stub is taken as it is, whatever machine it is for; list names the machine.
        cases = [
            (fake_elf(62), "Linux x86-64 program"),
            (fake_elf(183), "Linux arm64 program"),
            (fake_elf(243), "Linux RISC-V program"),
            (fake_elf(22, big_endian=True), "Linux s390 program"),
            (fake_elf(21, big_endian=True), "Linux 64-bit PowerPC program"),
            (fake_elf(0x1234), "Linux program for ELF machine 4660"),
            (fake_pe(0x8664), "Windows x64 program"),
        ]
        for head, kind in cases:
            with self.subTest(kind=kind):
                self.write("stub", head + b"\0" * 512)
                self.create("s", "--stub", "stub", "readme.txt")
                rc, out, err = self.run_pack("list", "s")
                self.assertEqual(rc, 0, err)
                self.assertIn("(%s)" % kind, out.splitlines()[1])
                rc, out, err = self.run_pack("list", "--json", "s")
                self.assertEqual(json.loads(out)["loader_kind"], kind)

    def test_progress_only_on_a_terminal(self):
        self.write("nine.bin", b"progress " * (1 << 20))  # 9 MiB
        args = [PACK, "create", "-o", "p", "--stub", LOADER, "--level", "1", "--run", "setup.exe", "nine.bin",
                "setup.exe"]
        quiet = subprocess.run(args, cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((quiet.returncode, quiet.stderr), (0, b""))

        master, slave = pty.openpty()
        proc = subprocess.Popen(args, cwd=self.dir, stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        seen = read_terminal(master)
        os.close(master)
        self.assertEqual(proc.wait(60), 0)
        self.assertIn(b"%", seen)
        self.assertIn(b"packing [", seen)


class PasswordAndExtract(PackerCase):
    def setUp(self):
        super().setUp()
        self.write("pw.txt", b"Secret Word\r\n")
        self.setup = self.create("locked.exe", "--password-file", "pw.txt", "readme.txt", "setup.exe")

    def test_protected_setup(self):
        setup = setup_reader.Setup(self.setup)
        self.assertTrue(setup.protected)
        self.assertEqual(setup.password_length, len("Secret Word"))
        rc, out, _ = self.run_pack("list", "locked.exe")
        self.assertEqual(rc, 0)
        self.assertIn("protected by a password", out)

        cases = [([], 1, "protected"), (["--password", "Secret"], 1, "wrong password"),
                 (["--password", "sECRET wORD"], 0, ""), (["--password-file", "pw.txt"], 0, ""),
                 (["--password-file", "-"], 0, "")]
        for args, code, message in cases:
            with self.subTest(args=args):
                rc, _, err = self.run_pack("verify", "locked.exe", *args, stdin=b"secret word\n")
                self.assertEqual(rc, code, err)
                self.assertIn(message, err)

    def test_password_note_says_true(self):
        # A note on stderr, not an error: exit 0, and the bytes of --password-file.
        rc, out, err = self.run_pack("create", "-o", "typed.exe", "--password", "Secret Word",
                                     "readme.txt", "setup.exe")
        self.assertEqual(rc, 0, err)
        self.assertIn("protected by a password", out)
        notes = [line for line in err.splitlines() if line.startswith("setup-pack: note: ")]
        self.assertEqual(len(notes), 1, err)
        self.assertNotIn("error", err)
        for words in ("not enciphered", "can read the password back"):
            self.assertIn(words, notes[0])
        self.assertEqual(self.read("typed.exe"), self.setup)
        # What it says, done from docs/format.md alone: the files read without the
        # password, and the password reads back under the published key.
        setup = setup_reader.Setup(self.setup)
        self.assertEqual([e.content for e in setup.entries],
                         [self.inputs["readme.txt"], self.inputs["setup.exe"]])
        here = os.path.dirname(os.path.abspath(__file__))
        sys.path.insert(0, os.path.join(here, "..", "crypto"))
        import cipher_reference
        with open(os.path.join(here, "..", "..", "docs", "format.md"), encoding="utf-8") as f:
            cipher = cipher_reference.Cipher(cipher_reference.read_constants(f.read()))
        n = setup.password_length
        stream = cipher.keystream(cipher.c["PASSWORD_FIELD_KEY"], n)
        self.assertEqual(bytes(a ^ b for a, b in zip(setup.password_field[:n], stream)), b"Secret Word")
        # Without a password, no note.
        rc, _, err = self.run_pack("create", "-o", "open", "--run", "setup.exe", "readme.txt", "setup.exe")
        self.assertEqual((rc, err), (0, ""))

    def test_extract_needs_the_password_and_an_empty_folder(self):
        for args, message in (([], "protected"), (["--password", "nope"], "wrong password")):
            with self.subTest(args=args):
                rc, _, err = self.run_pack("extract", "locked.exe", "-C", "out", *args)
                self.assertEqual(rc, 1)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(self.path("out")))
        self.write(os.path.join("full", "keep.txt"), b"mine")
        rc, _, err = self.run_pack("extract", "locked.exe", "-C", "full", "--password", "Secret Word")
        self.assertEqual(rc, 1)
        self.assertIn("not empty", err)
        self.assertEqual(os.listdir(self.path("full")), ["keep.txt"])

        rc, _, err = self.run_pack("extract", "locked.exe", "--directory=new/deeper", "--password", "Secret Word")
        self.assertEqual(rc, 0, err)
        for name in ("readme.txt", "setup.exe"):
            self.assertEqual(self.read(os.path.join("new", "deeper", name)), self.inputs[name])

    def test_verify_and_extract_of_a_cut_setup(self):
        self.write("cut.exe", self.setup[:-10])
        rc, _, err = self.run_pack("verify", "cut.exe", "--password", "secret word")
        self.assertEqual(rc, 1)
        self.assertIn("runs past the end of the file", err)
        rc, _, err = self.run_pack("extract", "cut.exe", "-C", "cut", "--password", "secret word")
        self.assertEqual(rc, 1)
        self.assertIn('unpacking stops at entry 1 "setup.exe": its data runs past the end of the file', err)
        self.assertIn("2 files, the last one empty", err)
        self.assertEqual(self.read("cut/setup.exe"), b"")

    def test_list_says_a_setup_is_damaged(self):
        # What list can see without the data: it lists what is there, ends with one
        # error line naming the damage, and exits with 1, as verify does.
        parsed = setup_reader.Setup(self.setup)
        count_at = parsed.marker_at + 8
        no_entries = bytearray(self.setup)
        no_entries[count_at:count_at + 4] = bytes(4)
        cases = [
            (self.setup[:-10], "the data runs 10 bytes past the end of the file", 2),
            (self.setup[:parsed.entries[1].record_at],
             "the directory runs past the end of the file: 1 of 2 records are there", 1),
            (bytes(no_entries), "the archive holds no entries (nCount 0)", 0),
        ]
        for data, damage, listed in cases:
            with self.subTest(damage=damage):
                self.write("damaged.exe", data)
                rc, out, err = self.run_pack("list", "damaged.exe")
                self.assertEqual(rc, 1, out)
                self.assertEqual(err, "setup-pack: error: damaged.exe is damaged: %s\n" % damage)
                self.assertIn("loader sha256: ", out)
                self.assertEqual(len(re.findall(r"\n +\d+ +(?:deflate|stored) ", out)), listed, out)
                rc, out, err = self.run_pack("list", "--json", "damaged.exe")
                self.assertEqual((rc, json.loads(out)["damage"]), (1, damage))
                self.assertEqual(len(err.splitlines()), 1, err)
                rc, _, _ = self.run_pack("verify", "damaged.exe", "--password", "secret word")
                self.assertEqual(rc, 1)
        # A whole setup, and one with a signature's bytes behind it, are not damaged.
        self.write("signed.exe", self.setup + b"\x30" * 100)
        for name, tail in (("locked.exe", ""), ("signed.exe", "100 bytes follow the archive")):
            rc, out, err = self.run_pack("list", name)
            self.assertEqual((rc, err), (0, ""))
            self.assertIn(tail, out)
            self.assertEqual(json.loads(self.run_pack("list", "--json", name)[1])["damage"], "")

    def test_extract_gives_the_modes_of_an_unpacker(self):
        # The user's umask, as tar and unzip give it: programs the loader would run
        # executable, the other files not.
        self.create("modes.exe", "--run", "setup.exe", "readme.txt", "setup.exe")
        for umask, data, program in ((0o022, 0o644, 0o755), (0o027, 0o640, 0o750), (0o077, 0o600, 0o700),
                                     (0o002, 0o664, 0o775)):
            with self.subTest(umask=oct(umask)):
                folder = "modes-%o" % umask
                rc, _, err = self.run_pack("extract", "-C", folder, "modes.exe", umask=umask)
                self.assertEqual(rc, 0, err)
                modes = {n: stat.S_IMODE(os.stat(self.path(folder, n)).st_mode) for n in ("readme.txt", "setup.exe")}
                self.assertEqual(modes, {"readme.txt": data, "setup.exe": program})
        # Also what an extraction that stops leaves: the entries before it, and its own empty file.
        self.write("cut.exe", self.setup[:-10])
        rc, _, _ = self.run_pack("extract", "-C", "cut", "cut.exe", "--password", "secret word", umask=0o022)
        self.assertEqual(rc, 1)
        self.assertEqual(sorted(os.listdir(self.path("cut"))), ["readme.txt", "setup.exe"])
        for name in ("readme.txt", "setup.exe"):
            self.assertEqual(stat.S_IMODE(os.stat(self.path("cut", name)).st_mode), 0o644, name)

    def test_a_folder_is_named_as_a_folder(self):
        # A folder where a file is expected, by every command that reads a file.
        os.mkdir(self.path("sub"))
        cases = [
            ["list", "sub"], ["list", "--json", "sub"], ["verify", "sub"], ["extract", "-C", "out", "sub"],
            ["verify", "--password-file", "sub", "locked.exe"], ["extract", "-C", "out", "--password-file", "sub", "locked.exe"],
            ["create", "-o", "new.exe", "sub"], ["create", "-o", "new.exe", "--stub", "sub", "readme.txt"],
            ["create", "-o", "new.exe", "--password-file", "sub", "readme.txt"],
        ]
        for args in cases:
            with self.subTest(args=args):
                rc, out, err = self.run_pack(*args)
                self.assertEqual((rc, out), (1, ""))
                self.assertRegex(err, r"^setup-pack: error: (the (stub|password file) )?sub is a folder, not a file\n\Z")
                self.assertFalse(os.path.exists(self.path("out")))
                self.assertFalse(os.path.exists(self.path("new.exe")))


class DamagedExtract(PackerCase):
    """A header that counts 105 records for five entries: the loader reads the other
    100 "records" from the first entry data (text: every name fills the 260-byte
    field) and each entry's data 28000 bytes further on than it lies. `extract` must
    leave what the loader's extraction leaves, as the real loader shows: c.txt gets
    bytes that form a script, run by the loader after unpacking, that copies the
    loader's folder away before the loader deletes it."""

    SCRIPT = b'#!/bin/sh\ncp -R "$(dirname "$0")" "$SETUP_SNAPSHOT"\nexit 0\n'

    def damaged(self, name, trailing):
        shifted = (self.SCRIPT + b"#" * 79 + b"\n" + b"# padding\n" * 3000)[:30000]  # c.txt as unpacked
        text = b"".join(b"line %05d of the text that the damaged directory reads as records\n" % i
                        for i in range(500))[:28000]
        files = {"a.txt": b"", "b.txt": b"", "c.txt": text + shifted[:2000], "d.txt": shifted[2000:22000],
                 "e.txt": shifted[22000:] + b"e" * 2000}
        for n, data in files.items():
            self.write(n, data)
        setup = bytearray(self.create(name, "--level", "0", "--run", "c.txt", *files))
        at = setup_reader.Setup(bytes(setup)).marker_at + 8
        setup[at:at + 4] = (105).to_bytes(4, "little")
        self.write(name, bytes(setup) + b"\xA5" * trailing)
        return shifted

    def tree(self, folder):
        return {n: self.read(os.path.join(folder, n)) for n in os.listdir(self.path(folder))}

    def loader_leaves(self, setup):
        temp = self.path("temp")
        os.mkdir(temp)
        env = dict(os.environ, TMPDIR=temp, SETUP_SNAPSHOT=self.path("snapshot"))
        p = subprocess.run([self.path(setup)], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(os.listdir(temp), [])
        return self.tree("snapshot")

    def test_extract_leaves_what_the_loader_leaves(self):
        cases = [
            # The data of d.txt runs past the end: its file is made and left empty.
            ("short.exe", 0, ["a.txt", "b.txt", "c.txt", "d.txt"],
             'entry 3 "d.txt": its data runs past the end of the file', ", the last one empty"),
            # With bytes enough behind the archive all five unpack; the first record
            # read from entry data has a 260-byte name: no file for it.
            ("trailing.exe", 30000, ["a.txt", "b.txt", "c.txt", "d.txt", "e.txt"],
             'entry 5 "line 00000 of the text that the damaged ..." (260 bytes): the loader refuses this '
             "name: it is longer than the 259 bytes a name may have", "5 files)"),
        ]
        for setup, trailing, names, why, files in cases:
            with self.subTest(setup=setup):
                shifted = self.damaged(setup, trailing)
                rc, out, err = self.run_pack("extract", "-C", "out-" + setup, setup)
                self.assertEqual(rc, 1, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn("unpacking stops at " + why, err)
                self.assertIn(files, err)
                left = self.tree("out-" + setup)
                self.assertEqual(sorted(left), names)
                self.assertEqual(left["c.txt"], shifted)
                self.assertEqual(left["a.txt"] + left["b.txt"], b"")
                if "d.txt" in names and len(names) == 4:
                    self.assertEqual(left["d.txt"], b"")
                self.assertEqual(left, self.loader_leaves(setup))
                shutil.rmtree(self.path("temp"))
                shutil.rmtree(self.path("snapshot"))

    def test_folder_lengths(self):
        self.damaged("short.exe", 0)
        # A folder after which no name fits is refused before anything is made.
        long_dir = "d" * 250 + "/" + "x" * 9
        rc, _, err = self.run_pack("extract", "-C", long_dir, "short.exe")
        self.assertEqual(rc, 1)
        self.assertIn("is too long (260 bytes)", err)
        self.assertFalse(os.path.exists(self.path("d" * 250)))
        # One that leaves room for short names: the entries before the long name are
        # unpacked, as the loader would, and the long one fails.
        self.write("n" * 200, b"long name")
        self.create("long.exe", "readme.txt", "n" * 200, "setup.exe")
        folder = "f" * 60
        rc, _, err = self.run_pack("extract", "-C", folder, "long.exe")
        self.assertEqual(rc, 1)
        self.assertIn('at entry 1 "nnnnnnnn', err)
        self.assertIn("behind a folder path of 61 bytes the output path passes 259 bytes", err)
        self.assertEqual(self.tree(folder), {"readme.txt": self.inputs["readme.txt"]})
        # When not even the first name fits, nothing is unpacked, and the folders
        # made for it go again.
        self.create("first-long.exe", "n" * 200, "readme.txt")
        rc, _, err = self.run_pack("extract", "-C", "g/" + "h" * 60, "first-long.exe")
        self.assertEqual(rc, 1)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn('at entry 0 "nnnnnnnn', err)
        self.assertIn("(nothing was made)", err)
        self.assertFalse(os.path.exists(self.path("g")))


def fake_dll(machine):
    dll = bytearray(fake_pe(machine))
    dll[0x96:0x98] = (0x2022).to_bytes(2, "little")  # an executable image, and a DLL
    return bytes(dll)


# What an entry marked to run may hold, by name.
RUN_ENTRIES = {
    "app-x64": fake_elf(62),
    "app-arm64": fake_elf(183),
    "app.o": fake_elf(62, elf_type=1),
    "start.sh": b"#!/bin/sh\necho installed\n",
    "crlf.sh": b"#!/bin/sh\r\necho installed\r\n",
    "bom.sh": b"\xef\xbb\xbf#!/bin/sh\necho installed\n",
    "plain.sh": b"echo installed\n",
    "app32.exe": fake_pe(0x014C),
    "app64.exe": fake_pe(0x8664),
    "apparm.exe": fake_pe(0xAA64),
    "helper.dll": fake_dll(0x014C),
    "notes.txt": b"notes\n",
    "go.bat": b"@echo off\r\n",
    "GO.CMD": b"@echo off\r\n",
    "nothing.dat": b"",
}

NOT_LINUX = "it is neither a Linux program (ELF) nor a script beginning with \"#!\""
NOT_WINDOWS = "it is neither a Windows program (PE) nor a batch file (.bat, .cmd)"
LINUX_STARTS = {
    "app.o": "it is a Linux (ELF) file of type 1 (an object file), not a program",
    "start.sh": None,
    "crlf.sh": "its \"#!\" line ends in a carriage return",
    "bom.sh": "its \"#!\" line comes after a UTF-8 byte order mark",
    "plain.sh": NOT_LINUX,
    "app32.exe": "it is a Windows x86 program, which Linux cannot start",
    "app64.exe": "it is a Windows x64 program, which Linux cannot start",
    "apparm.exe": "it is a Windows program, which Linux cannot start",
    "helper.dll": "it is a Windows x86 program, which Linux cannot start",
    "notes.txt": NOT_LINUX,
    "go.bat": NOT_LINUX,
    "GO.CMD": NOT_LINUX,
    "nothing.dat": NOT_LINUX,
}
WINDOWS_STARTS = {
    "app-x64": "it is a Linux x86-64 program, which Windows cannot start",
    "app-arm64": "it is a Linux arm64 program, which Windows cannot start",
    "app.o": "it is a Linux x86-64 program, which Windows cannot start",
    "start.sh": "it is a script (\"#!\"), which Windows cannot start",
    "crlf.sh": "it is a script (\"#!\"), which Windows cannot start",
    "bom.sh": NOT_WINDOWS,
    "plain.sh": NOT_WINDOWS,
    "app32.exe": None,
    "helper.dll": "it is a Windows DLL, not a program",
    "notes.txt": NOT_WINDOWS,
    "go.bat": None,
    "GO.CMD": None,
    "nothing.dat": NOT_WINDOWS,
}
# For each target, what each entry marked to run draws: the warning's words, or
# None when the loader starts it.
STARTS = {
    "linux-x64": dict(LINUX_STARTS, **{
        "app-x64": None,
        "app-arm64": "it is a Linux arm64 program, and a linux-x64 setup starts Linux x86-64 programs only"}),
    "linux-arm64": dict(LINUX_STARTS, **{
        "app-x64": "it is a Linux x86-64 program, and a linux-arm64 setup starts Linux arm64 programs only",
        "app-arm64": None}),
    "win64": dict(WINDOWS_STARTS, **{
        "app64.exe": None,
        "apparm.exe": "it is a Windows program for machine 0xAA64, and a win64 setup starts x86 and x64 "
                        "programs only"}),
    "win32": dict(WINDOWS_STARTS, **{
        "app64.exe": "it is a Windows x64 program, which starts only on 64-bit Windows",
        "apparm.exe": "it is a Windows program for machine 0xAA64, and a win32 setup starts x86 programs only"}),
}


class Preflight(PackerCase):
    """What the loader cannot tell when it runs, create and verify tell before a
    setup ships: with the loaders beside the packer, as a publisher packs."""

    def setUp(self):
        super().setUp()
        here = os.path.dirname(PACK)
        self.loaders = {t: os.path.join(here, "setup-loader-" + t + (".exe" if t.startswith("win") else ""))
                        for t in STARTS}
        missing = [p for p in self.loaders.values() if not os.path.isfile(p)]
        if missing:
            self.skipTest("no loaders beside the packer (%s): build the shipped presets first" % missing)
        for name, data in RUN_ENTRIES.items():
            self.write(name, data)
        rc, out, _ = self.run_pack("--version")
        self.packer = out.strip()

    def out_name(self, target, stem):
        return stem + (".exe" if target.startswith("win") else "")

    def warnings(self, err):
        return [line for line in err.splitlines() if line.startswith("setup-pack: warning: ")]

    def test_run_entries_that_cannot_start(self):
        for target, table in STARTS.items():
            for name, words in table.items():
                with self.subTest(target=target, entry=name):
                    out = self.out_name(target, "s-%s-%s" % (target, name.replace(".", "_")))
                    rc, _, err = self.run_pack("create", "-o", out, "--target", target, "--run", name, name)
                    self.assertEqual(rc, 0, err)
                    if words is None:
                        self.assertEqual(err, "")
                    else:
                        self.assertEqual(len(err.splitlines()), 1, err)
                        self.assertTrue(err.startswith("setup-pack: warning: the entry \"%s\" is marked to run, "
                                                       "but %s" % (name, words)), err)
                    # verify tells the same of the finished setup, and names its loader.
                    rc, vout, verr = self.run_pack("verify", out)
                    self.assertEqual(rc, 0, verr)
                    self.assertIn("%s: loader: the %s loader of %s\n" % (out, target, self.packer), vout)
                    if words is None:
                        self.assertEqual(verr, "")
                    else:
                        self.assertEqual(len(verr.splitlines()), 1, verr)
                        self.assertTrue(verr.startswith("setup-pack: warning: %s: entry 0 \"%s\" is marked to run, "
                                                        "but %s" % (out, name, words)), verr)
                    rc, _, verr = self.run_pack("verify", "--strict", out)
                    self.assertEqual(rc, 0 if words is None else 1, verr)
                    if words is not None:
                        self.assertIn("(refused by --strict)", verr)
                        # Refused: one line, exit status 1, nothing written.
                        os.remove(self.path(out))
                        rc, _, err = self.run_pack("create", "--strict", "-o", out, "--target", target,
                                                   "--run", name, name)
                        self.assertEqual(rc, 1, err)
                        self.assertEqual(len(err.splitlines()), 1, err)
                        self.assertTrue(err.startswith("setup-pack: error: the entry \"%s\"" % name), err)
                        self.assertTrue(err.endswith(" (refused by --strict)\n"), err)
                        self.assertFalse(os.path.exists(self.path(out)))
                        self.assertEqual(self.leftovers(), [])

    def test_setups_that_start_nothing_or_are_misnamed(self):
        cases = [
            ("linux-x64", "plain", ["notes.txt"], "no entry is marked to run: the setup will unpack"),
            ("win64", "plain.exe", ["notes.txt"], "no entry is marked to run: the setup will unpack"),
            ("win32", "tool", ["--run", "app32.exe", "app32.exe"],
             "the output tool does not end in .exe"),
            ("linux-arm64", "setup.EXE", ["--run", "start.sh", "start.sh"],
             "the output setup.EXE ends in .exe, but it is a linux-arm64 setup"),
        ]
        for target, out, args, words in cases:
            with self.subTest(target=target, out=out):
                self.write(out, b"the previous setup")
                rc, _, err = self.run_pack("create", "--strict", "-o", out, "--target", target, *args)
                self.assertEqual((rc, len(err.splitlines())), (1, 1), err)
                self.assertIn(words, err)
                self.assertEqual(self.read(out), b"the previous setup")
                self.assertEqual(self.leftovers(), [])
                rc, _, err = self.run_pack("create", "-o", out, "--target", target, *args)
                self.assertEqual(rc, 0, err)
                self.assertEqual(len(self.warnings(err)), 1, err)
                self.assertIn(words, err)
                # The name is the publisher's to choose when shipping; what the setup
                # does is verify's to tell again.
                rc, _, err = self.run_pack("verify", out)
                self.assertEqual(rc, 0, err)
                if "--run" in args:
                    self.assertEqual(err, "")
                else:
                    self.assertIn("no entry is marked to run: the setup unpacks its files and deletes them again",
                                  err)
                    rc, _, err = self.run_pack("verify", "--strict", out)
                    self.assertEqual(rc, 1, err)
        # The warnings that were there before follow --strict too.
        for name in ("a.sh", "b.sh", "n" * 200, "caf\u00e9.sh"):
            self.write(name, b"#!/bin/sh\n")
        for args, words in ((["--run", "b.sh", "--run", "a.sh", "a.sh", "b.sh"], "archive order"),
                            (["--run", "a.sh", "a.sh", "n" * 200], "bytes long"),
                            (["--run", "a.sh", "a.sh", "caf\u00e9.sh"], "outside ASCII")):
            with self.subTest(args=args):
                rc, _, err = self.run_pack("create", "--strict", "-o", "s", "--target", "linux-x64", *args)
                self.assertEqual((rc, len(err.splitlines())), (1, 1), err)
                self.assertIn(words, err)
                self.assertFalse(os.path.exists(self.path("s")))

    def test_run_alone_names_no_file(self):
        rc, _, err = self.run_pack("create", "-o", "x", "--run", "app")
        self.assertEqual(rc, 2)
        self.assertIn("no files to pack: --run marks one of the files to start, and the file must be listed too "
                      "(create -o OUT --run app app)", err)

    def flip(self, name, at, out):
        data = bytearray(self.read(name))
        data[at] ^= 0x01
        self.write(out, bytes(data))

    def test_a_damaged_loader(self):
        for target in ("win64", "win32", "linux-x64"):
            with self.subTest(target=target):
                out = self.out_name(target, "good-" + target)
                self.create(out, "--target", target, "--run", "notes.txt", "notes.txt")
                rc, listed, _ = self.run_pack("list", "--json", out)
                self.assertEqual((json.loads(listed)["loader_origin"], json.loads(listed)["loader_target"]),
                                 ("shipped", target))
                # One byte of the loader's code flipped.
                bad = self.out_name(target, "bad-" + target)
                self.flip(out, 0x1010, bad)
                rc, vout, err = self.run_pack("verify", bad)
                self.assertIn("%s: loader: not a loader of %s" % (bad, self.packer), vout)
                rc_list, listed, _ = self.run_pack("list", bad)
                self.assertIn("loader origin: not a loader of %s" % self.packer, listed)
                if target.startswith("win"):
                    # The PE checksum shows it.
                    self.assertEqual(rc, 1, err)
                    self.assertRegex(err, r"setup-pack: error: %s: the loader is damaged: its PE header checksum is "
                                          r"0x[0-9A-F]{8}, but the loader's bytes give 0x[0-9A-F]{8}" % bad)
                else:
                    # A Linux loader has no checksum: it is only not one of ours.
                    self.assertEqual(rc, 0, err)

    def test_a_branded_loader_is_told_and_its_setup_checked_whole(self):
        self.write("brand.ico", icon_file([(16, 0, icon_dib(16))]))
        for target in ("win64", "win32"):
            with self.subTest(target=target):
                out = "branded-%s.exe" % target
                self.create(out, "--target", target, "--icon", "brand.ico", "--version-info", "FileVersion=2.0",
                            "--level", "0", "--run", "app32.exe", "app32.exe", "notes.txt")
                rc, listed, _ = self.run_pack("list", "--json", out)
                self.assertEqual((json.loads(listed)["loader_origin"], json.loads(listed)["loader_target"]),
                                 ("branded", target))
                rc, vout, err = self.run_pack("verify", out)
                self.assertEqual((rc, err), (0, ""))
                self.assertIn("the %s loader of %s with the publisher's icon" % (target, self.packer), vout)
                # A stored entry has no check value: only the checksum over the whole
                # setup, which branding sets, shows a byte changed in it.
                self.flip(out, len(self.read(out)) - 2, "changed.exe")
                rc, _, err = self.run_pack("verify", "changed.exe")
                self.assertEqual(rc, 1, err)
                self.assertIn("the setup was changed after it was made, behind its loader", err)
                self.assertEqual(len(err.splitlines()), 1, err)


def elf_segments_end(program):
    """Where the segments (PT_LOAD, PT_INTERP, PT_DYNAMIC) of a little-endian 64-bit
    ELF program end in its file: offset and file size."""
    return max([offset + size for kind, offset, size in program_headers(program) if kind in (1, 2, 3)], default=0)


def readelf_needs(path):
    """What readelf says a program needs: its interpreter, its libraries (DT_NEEDED)
    and the newest GLIBC_x.y of its version needs; None for what it lacks."""
    def readelf(*args):
        return subprocess.run(["readelf", "-W"] + list(args) + [path], stdout=subprocess.PIPE,
                              check=True).stdout.decode()
    interp = re.search(r"\[Requesting program interpreter: ([^\]]+)\]", readelf("-l"))
    libraries = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf("-d"))
    needs = readelf("-V")
    needs = needs[needs.find("Version needs section"):]
    versions = re.findall(r"Name: GLIBC_([0-9]+(?:\.[0-9]+)+)\b", needs)
    newest = max(versions, key=lambda v: tuple(int(n) for n in v.split("."))) if versions else None
    return interp.group(1) if interp else None, libraries, newest


class LinuxPrograms(PackerCase):
    """Real Linux programs marked to run, made here with the machine's compilers:
    what the system would refuse to start draws a warning (a refusal with --strict),
    and what a dynamically linked one needs is told by list and verify."""

    PROGRAM = (b"#include <math.h>\n#include <stdio.h>\n"
               b"int main(int argc, char** argv) { printf(\"%f\\n\", cos((double)argc)); return 0; }\n")

    def setUp(self):
        super().setUp()
        here = os.path.dirname(PACK)
        self.loaders = {t: os.path.join(here, LOADERS[t]) for t in ("linux-x64", "linux-arm64")}
        if not os.path.isfile(self.loaders["linux-x64"]):
            self.skipTest("no linux-x64 loader beside the packer: build the linux-x64 preset first")

    def make_programs(self):
        """app (dynamically linked, with libm), app-static-pie, app-static, libdemo.so
        and ls-cut (/bin/ls cut short) in the test's folder."""
        if not shutil.which("gcc") or not shutil.which("readelf"):
            self.skipTest("no gcc or readelf")
        self.write("app.c", self.PROGRAM)
        self.write("lib.c", b"int answer(void) { return 42; }\n")
        self.compile("gcc", "-O1", "-o", "app", "app.c", "-lm")
        self.compile("gcc", "-O1", "-static-pie", "-o", "app-static-pie", "app.c", "-lm")
        self.compile("gcc", "-O1", "-static", "-o", "app-static", "app.c", "-lm")
        self.compile("gcc", "-shared", "-fPIC", "-o", "libdemo.so", "lib.c")
        with open("/bin/ls", "rb") as f:
            ls = f.read()
        self.cut = 100 * 1024 if len(ls) > 100 * 1024 else len(ls) // 2
        self.write("ls-cut", ls[:self.cut])
        self.ls_end = elf_segments_end(ls)

    def compile(self, *command):
        p = subprocess.run(list(command), cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(p.returncode, 0, p.stdout.decode())

    def test_what_the_system_cannot_start_is_warned_of(self):
        self.make_programs()
        cases = [
            ("ls-cut", "it is cut short: its segments end at byte %d, but the file has %d bytes, so the system "
                       "cannot load it" % (self.ls_end, self.cut)),
            ("libdemo.so", "it is a Linux shared library, not a program"),
            ("app-static-pie", None),
            ("app-static", None),
            ("app", None),
        ]
        for name, words in cases:
            with self.subTest(entry=name):
                out = "s-" + name
                rc, _, err = self.run_pack("create", "-o", out, "--target", "linux-x64", "--run", name, name)
                self.assertEqual(rc, 0, err)
                self.assertEqual(err, "" if words is None else
                                 "setup-pack: warning: the entry \"%s\" is marked to run, but %s\n" % (name, words))
                # The warning changes nothing of what is packed.
                entry, = setup_reader.Setup(self.read(out)).entries
                self.assertEqual((entry.content, entry.run), (self.read(name), 1))
                rc, _, err = self.run_pack("verify", out)
                self.assertEqual(rc, 0, err)
                self.assertEqual(err, "" if words is None else "setup-pack: warning: %s: entry 0 \"%s\" is marked "
                                 "to run, but %s\n" % (out, name, words))
                rc, _, err = self.run_pack("verify", "--strict", out)
                self.assertEqual(rc, 0 if words is None else 1, err)
                if words is not None:
                    os.remove(self.path(out))
                    rc, _, err = self.run_pack("create", "--strict", "-o", out, "--target", "linux-x64",
                                               "--run", name, name)
                    self.assertEqual((rc, len(err.splitlines())), (1, 1), err)
                    self.assertIn(words + " (refused by --strict)", err)
                    self.assertFalse(os.path.exists(self.path(out)))
                    self.assertEqual(self.leftovers(), [])

    def test_list_and_verify_name_what_a_dynamic_program_needs(self):
        self.make_programs()
        # Each with a static program to run beside it, and a file: neither is told of.
        programs = [("linux-x64", "app", ["--run", "app-static-pie", "app-static-pie"])]
        if shutil.which("aarch64-linux-gnu-gcc") and os.path.isfile(self.loaders["linux-arm64"]):
            self.compile("aarch64-linux-gnu-gcc", "-O1", "-o", "app-arm64", "app.c", "-lm")
            self.compile("aarch64-linux-gnu-gcc", "-O1", "-static", "-o", "app-arm64-static", "app.c", "-lm")
            programs.append(("linux-arm64", "app-arm64", ["--run", "app-arm64-static", "app-arm64-static"]))
        else:
            print("no arm64 compiler or loader: the arm64 case is left out", file=sys.stderr)
        for target, name, beside in programs:
            with self.subTest(target=target):
                interp, libraries, glibc = readelf_needs(self.path(name))
                self.assertTrue(interp and glibc and "libm.so.6" in libraries, (interp, libraries, glibc))
                line = ("entry 0 \"%s\" is dynamically linked: it starts only on a system with %s and the GNU C "
                        "library %s or later (libraries: %s)" % (name, interp, glibc, ", ".join(libraries)))
                out = "s-" + target
                rc, _, err = self.run_pack("create", "-o", out, "--target", target, "--run", name, name, *beside,
                                           "readme.txt")
                self.assertEqual((rc, err), (0, ""))
                rc, listed, err = self.run_pack("list", out)
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual([l for l in listed.splitlines() if "dynamically linked" in l], [line])
                rc, listed, _ = self.run_pack("list", "--json", out)
                entries = json.loads(listed)["entries"]
                self.assertEqual(entries[0]["needs"], {"interpreter": interp, "glibc": glibc, "libraries": libraries})
                self.assertEqual(["needs" in e for e in entries[1:]], [False, False])
                # A line of information, no warning: --strict passes.
                rc, vout, err = self.run_pack("verify", "--strict", out)
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual([l for l in vout.splitlines() if "dynamically linked" in l], ["%s: %s" % (out, line)])
                # list reads nothing of a protected setup; verify, given the password, does.
                rc, _, err = self.run_pack("create", "-o", out, "--target", target, "--password", "secret",
                                           "--run", name, name)
                self.assertEqual(rc, 0, err)
                self.assertNotIn("warning", err)
                rc, listed, _ = self.run_pack("list", out)
                self.assertNotIn("dynamically linked", listed)
                rc, vout, err = self.run_pack("verify", "--password", "secret", out)
                self.assertEqual((rc, err), (0, ""))
                self.assertIn("%s: %s\n" % (out, line), vout)

    def test_a_damaged_entry_name_fails_verify(self):
        self.write("install.sh", b"#!/bin/sh\necho installed\n")
        self.create("good", "--target", "linux-x64", "--level", "0", "--run", "install.sh", "install.sh",
                    "readme.txt")
        rc, _, err = self.run_pack("verify", "--strict", "good")
        self.assertEqual((rc, err), (0, ""))
        record = setup_reader.Setup(self.read("good")).entries[1].record_at
        ascii_words = ("the name holds bytes outside ASCII; the loader takes names in the Windows ANSI code page, "
                       "where they may read differently")
        # One byte of "readme.txt" changed: what create refuses fails verify; what it
        # warns of warns, and fails with --strict.
        cases = [
            (0x01, 1, "error", "the loader refuses this name: it holds a control character (0x01)"),
            (0x7F, 1, "error", "the loader refuses this name: it holds a control character (0x7F)"),
            (ord(":"), 1, "error", "the loader refuses this name: it holds ':' (a drive or a stream name)"),
            (ord("/"), 1, "error", "the name holds a folder separator, and the loader creates no folders"),
            (0xE9, 0, "warning", ascii_words),
            (0xF4, 0, "warning", ascii_words),
        ]
        for byte, rc_plain, kind, words in cases:
            with self.subTest(byte=byte):
                data = bytearray(self.read("good"))
                data[record + 2] = byte
                self.write("bad", bytes(data))
                shown = "re%sdme.txt" % (chr(byte) if 0x20 <= byte < 0x7F else "\\x%02X" % byte)
                rc, _, err = self.run_pack("verify", "bad")
                self.assertEqual(rc, rc_plain, err)
                self.assertIn("setup-pack: %s: bad: entry 1 \"%s\": %s" % (kind, shown, words), err)
                rc, _, err = self.run_pack("verify", "--strict", "bad")
                self.assertEqual(rc, 1, err)


class Messages(PackerCase):
    """Each failure names the real problem and its reason."""

    def test_output_and_input_problems(self):
        self.write("afile", b"a file")
        self.write("run.sh", b"#!/bin/sh\n")
        cases = [
            ("afile/sub/x", "cannot make afile/sub/x: %s is a file, not a folder" % self.path("afile")),
            ("nowhere/x", "cannot make nowhere/x: the folder %s does not exist" % self.path("nowhere")),
            ("/proc/x", "cannot create a file in /proc: its file system takes no new files (No such file or directory)"),
            ("n" * 300, "cannot make %s...: its name is 300 bytes long, and the file system of . allows 255 bytes"
             % ("n" * 40)),
        ]
        for out, message in cases:
            with self.subTest(out=out[:50]):
                rc, _, err = self.run_pack("create", "-o", out, "--run", "run.sh", "run.sh")
                self.assertEqual(rc, 1, err)
                self.assertEqual(err, "setup-pack: error: %s\n" % message)
                self.assertEqual(self.leftovers(), [])
        # A name that fits the file system is made, however little room its
        # temporary name beside it has.
        self.create("m" * 255, "--run", "run.sh", "run.sh")
        self.assertEqual(self.leftovers(), [])

    def test_an_unreadable_file(self):
        secret = self.write("secret.txt", b"not for everyone")
        os.chmod(secret, 0)
        self.write("run.sh", b"#!/bin/sh\n")
        command = [PACK, "create", "-o", "out", "--stub", LOADER, "--run", "run.sh", "run.sh", "secret.txt"]
        if os.geteuid() == 0:
            # root reads every file: the packer runs as nobody, in a folder it may write,
            # from copies of the packer and the loader there (the build tree may lie in a
            # folder that only root can enter).
            if not shutil.which("setpriv"):
                self.skipTest("running as root without setpriv to run the packer as another user")
            os.chmod(self.dir, 0o777)
            for program in (PACK, LOADER):
                shutil.copy2(program, self.dir)
            command[0] = os.path.join(self.dir, os.path.basename(PACK))
            command[command.index(LOADER)] = os.path.join(self.dir, os.path.basename(LOADER))
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
            reach = subprocess.run(command[:5] + ["--version"], cwd=self.dir, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            if reach.returncode != 0:
                self.skipTest("nobody cannot reach the test folder %s" % self.dir)
        p = subprocess.run(command, cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertEqual(p.stderr.decode(), "setup-pack: error: cannot open secret.txt: Permission denied\n")
        self.assertFalse(os.path.exists(self.path("out")))
        self.assertEqual(self.leftovers(), [])

    def test_a_full_disk(self):
        # A small file system of its own: a tmpfs in a mount namespace.
        unshare = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-rm"]
        if not shutil.which("unshare") or subprocess.run(unshare + ["true"], stderr=subprocess.DEVNULL).returncode:
            self.skipTest("no mount namespace to make a small file system in")
        os.mkdir(self.path("small"))
        self.write("run.sh", b"#!/bin/sh\n")
        self.write("big.bin", random.Random(3).randbytes(600000))  # stored: more than the file system holds
        script = ('mount -t tmpfs -o size=256k tmpfs small || exit 99; "$0" "$@"; echo "rc=$?" >&2; '
                  'ls -A small >&2')
        p = subprocess.run(unshare + ["sh", "-c", script, PACK, "create", "-o", "small/out", "--stub", LOADER,
                                      "--run", "run.sh", "run.sh", "big.bin"],
                           cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        if p.returncode == 99:
            self.skipTest("cannot mount a tmpfs here: %s" % p.stderr.decode().strip())
        self.assertEqual(p.stderr.decode(), "setup-pack: error: cannot write the setup: No space left on device\n"
                                            "rc=1\n")


def icon_dib(side, pixel=b"\x80\x40\x20\xff"):
    """A 32-bit DIB icon image, every pixel `pixel`."""
    return dib(side, 32, pixel_byte=repeating(pixel))


def icon_file(images, count=None):
    """An .ico of square 32-bit (width byte, colour count, data) images."""
    return ico_file([(width, width, colours, 32, data) for width, colours, data in images], count)


class Branding(PackerCase):
    """--icon, --version-info and --execution-level on the win64 loader beside the packer."""

    def setUp(self):
        super().setUp()
        self.win64 = os.path.join(os.path.dirname(PACK), "setup-loader-win64.exe")
        if not os.path.isfile(self.win64):
            self.skipTest("no win64 loader beside the packer (build the win64 target first)")
        self.write("good.ico", icon_file([(16, 0, icon_dib(16))]))

    def test_same_bytes_every_time_and_none_without_options(self):
        args = ["--target", "win64", "--icon", "good.ico", "--version-info", "ProductName=Acme",
                "--version-info", "fileversion=1.2", "--execution-level", "asInvoker", "readme.txt"]
        first = self.create("a.exe", *args)
        self.assertEqual(self.create("a.exe", *args), first)
        self.assertEqual(self.create("a.exe", "--stub", self.win64, *args[2:]), first)
        # The level in any case, as the keys: the manifest spells it one way.
        self.assertEqual(self.create("a.exe", *args[:-2], "ASINVOKER", "readme.txt"), first)
        self.assertIn(b'level="asInvoker"', first)
        self.assertIn("Acme".encode("utf-16-le"), first)
        self.assertIn("a.exe".encode("utf-16-le"), first)  # OriginalFilename
        with open(self.win64, "rb") as f:
            loader = f.read()
        plain = self.create("plain.exe", "--target", "win64", "readme.txt")
        self.assertEqual(plain[:len(loader)], loader)
        self.assertEqual(setup_reader.Setup(plain).entries[0].content,
                         setup_reader.Setup(first).entries[0].content)
        self.assertNotEqual(first[:len(loader)], loader)

    def test_refusals_write_nothing(self):
        self.write("old.exe", b"the previous setup")
        self.write("text.exe", b"MZ but nothing more" * 10)
        self.write("cursor.ico", b"\0\0\2\0\1\0" + bytes(16))
        good = icon_dib(16)
        self.write("empty.ico", b"")
        self.write("no-images.ico", icon_file([], count=0))
        self.write("short.ico", icon_file([(16, 0, good)])[:20])
        self.write("past-end.ico", icon_file([(16, 0, good)])[:-1])
        over = bytearray(icon_file([(16, 0, good)]))
        over[18:22] = (2).to_bytes(4, "little")
        self.write("overlap.ico", bytes(over))
        self.write("not-an-image.ico", icon_file([(16, 0, b"GIF89a" + bytes(200))]))
        self.write("wrong-size.ico", icon_file([(32, 0, good)]))
        self.write("colours.ico", icon_file([(16, 16, good)]))
        self.write("huge.ico", icon_file([(16, 0, good)]) + bytes(16 << 20))
        # Pixels of the marker value: the loader would take them for the archive.
        self.write("marker.ico", icon_file([(16, 0, good), (32, 0, icon_dib(32, struct.pack("<I", 0x12345678)))]))
        usage = [
            (["--icon", "good.ico"], "for the Windows targets"),
            (["--target", "native", "--execution-level", "asInvoker"], "for the Windows targets"),
            (["--target", "linux-x64", "--icon", "good.ico"], "not for linux-x64"),
            (["--target", "linux-arm64", "--version-info", "ProductName=Acme"], "not for linux-arm64"),
            (["--target", "win64", "--version-info", "PrivateBuild=x"], "unknown key \"PrivateBuild\""),
            (["--target", "win64", "--version-info", "ProductName"], "KEY=VALUE"),
            (["--target", "win64", "--version-info", "ProductName=a", "--version-info", "productname=b"],
             "given more than once"),
            (["--target", "win64", "--execution-level", "admin"], "must be asInvoker"),
        ]
        failures = [
            (["--stub", LOADER, "--icon", "good.ico"], "not a Windows loader"),
            (["--stub", "text.exe", "--execution-level", "asInvoker"], "the stub text.exe is not a program"),
            (["--target", "win64", "--version-info", "FileVersion=1.2.3.4.5"], "not a version number"),
            (["--target", "win64", "--version-info", "ProductVersion=1.65536"], "not a version number"),
            (["--target", "win64", "--version-info", "FileVersion=2.0 beta"], "not a version number"),
            (["--target", "win64", "--version-info", "Comments=two\nlines"], "control character"),
            (["--target", "win64", "--version-info", "Comments=" + "x" * 257], "at most 256"),
            (["--target", "win64", b"--version-info", b"ProductName=\xff"], "not valid UTF-8"),
            (["--target", "win64", "--icon", "missing.ico"], "cannot find the icon missing.ico"),
            (["--target", "win64", "--icon", "."], "the icon . is a folder, not a file"),
            (["--target", "win64", "--icon", "empty.ico"], "not an icon file"),
            (["--target", "win64", "--icon", "cursor.ico"], "not an icon file"),
            (["--target", "win64", "--icon", "no-images.ico"], "holds no images"),
            (["--target", "win64", "--icon", "short.ico"], "shorter than its directory"),
            (["--target", "win64", "--icon", "past-end.ico"], "image 1 lies outside the file"),
            (["--target", "win64", "--icon", "overlap.ico"], "image 1 overlaps the directory"),
            (["--target", "win64", "--icon", "not-an-image.ico"], "neither a DIB"),
            (["--target", "win64", "--icon", "wrong-size.ico"], "listed as 32 x 32 but is 16 x 16"),
            (["--target", "win64", "--icon", "colours.ico"], "16 colours"),
            (["--target", "win64", "--icon", "huge.ico"], "at most 16 MiB"),
            (["--target", "win64", "--icon", "marker.ico"],
             "the icon marker.ico (image 2, 32 x 32) holds the archive marker"),
        ]
        for code, cases in ((2, usage), (1, failures)):
            for args, message in cases:
                with self.subTest(args=args):
                    p = subprocess.run([PACK, "create", "-o", "old.exe"] + args + ["readme.txt"], cwd=self.dir,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
                    err = p.stderr.decode("latin-1")
                    self.assertEqual(p.returncode, code, err)
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertTrue(err.startswith("setup-pack: "), err)
                    self.assertIn(message, err)
                    self.assertEqual(self.read("old.exe"), b"the previous setup")
                    self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    if not PACK:
        sys.exit("usage: cli_test.py PATH/TO/setup-pack")
    unittest.main(verbosity=2)
