# SPDX-License-Identifier: Zlib
"""End-to-end runs of real setups, as a user would start them.

usage: driver.py --platform linux --pack SETUP_PACK --loader LOADER
                 --faulty-loader LOADER --probe PROBE --work DIR [CASE...]
       driver.py --platform wine --pack SETUP_PACK --win-bin DIR [--target NAME]
                 --wine-run tests/wine/run.sh --work DIR [CASE...]

(--win-bin names the folder with setup-loader.exe, e2e_probe.exe and
e2e_launch.exe: the bin folder of the win64 or the win32 build, whose name
--target gives. Both run the same cases, in the same 64-bit prefix.)

Each case packs a setup with setup-pack (the loader given, the probe program under
the names the case chooses, and data files), starts it, and checks:

  - the loader's exit code (always 0) and the messages it shows: on Linux the
    "Caption: text" lines on stderr, which must be all that stderr holds; under
    Wine the message boxes, whose text the msgbox trace reports and whose window
    is found by its caption and closed with Return;
  - the programs that ran and their order, from the probes' log: each program
    must have ended before the next one started;
  - what each program saw: its own path in the loader's fresh TMP directory
    right under the temporary folder, one argument, the loader's current folder,
    and beside it exactly the files of the setup (and any that an earlier program
    left), with their sizes and bytes;
  - what happened in the temporary folder (watched with inotify): which TMP
    name was reserved and which directory was made;
  - what is left in the temporary folder afterwards.

The temporary folder of a case is a scratch folder of its own: on Linux through
TMPDIR; under Wine the prefix's temporary folder is turned for the run into a link
to the scratch folder (Wine takes TEMP and TMP from the prefix's registry, not
from the Unix environment), and put back afterwards. Cases that name their
temporary folder outside ASCII point TEMP and TMP at a folder inside it, through
a UTF-16 .reg file imported with regedit, and restore the user's environment
afterwards; setups in such folders are started through e2e_launch.exe (launch.c),
which calls CreateProcessW with the name intact. Wine runs in a UTF-8 locale
(C.UTF-8, tests/wine/wine-env.sh), so that such names reach the Unix folders as
they are, while the programs' ANSI code page is 1252; Wine makes an ASCII short
form of every long name, on drive Z: as well.

Prints one line per case and the total time; exits 0 when every case passed,
1 otherwise (a missing Windows build or Wine counts as a failure).
"""

import argparse
import ctypes
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
import hiccup  # noqa: E402

# --- The cases -------------------------------------------------------------------
#
# files:   the setup's entries in archive order; a name ending in ".exe" is a copy
#          of the probe (its name sets its behaviour, see probe.c), any other name
#          a data file whose bytes data_bytes() makes.
# run:     the entries flagged to run (setup-pack --run).
# bare:    the loader alone, with no archive.
# runs:    the programs that must run, in this order, one after the other.
# temp:    the temporary folder: "ok" (an empty scratch folder), "missing" (it
#          does not exist), "file" (a file stands in its place).
# made:    what the loader must do in the temporary folder: "dir" (reserve a TMP
#          name and make that directory), "name" (reserve a name, make no
#          directory), "nothing" (create nothing at all there).
# left:    None: nothing is left in the temporary folder; else the list of names
#          that stay inside the TMP directory, which then stays too (an unpacked
#          file among them must hold the entry's bytes).
# message: the text of the one message box expected ("{reserved}" stands for the
#          full path of the reserved TMP name, "{base}" for the temporary folder),
#          None for no message at all.
# fault:   SETUP_LOADER_FAULT for the Linux test build of the loader.
# umask:   (linux) the umask the setup starts with (default 022); every unpacked
#          file must have an unpacker's mode less it: 0755 for a program (an ELF
#          file, a "#!" script, or an entry the loader starts), 0644 for the rest.
# seconds: (linux) the setup ends within this many seconds (a bound on waiting).
# held:    (wine) the entry "hold<ms>.exe" (hold.c) is flagged: it starts a copy
#          of itself that holds held.txt, opened without sharing, and its own
#          image for <ms> milliseconds, and ends at once; nothing else runs.
# while_running: starts the setup again while its program runs (see run_again).
# only:    the platforms the case is for (default: both).
# signed:  the setup is signed (Authenticode) before it runs.
# temp_name: (wine) the temporary folder is this folder inside the scratch folder,
#          named so in the registry's TEMP and TMP; seen_as says how the loader
#          must name it: "ansi" (as it is, in the ANSI code page), "short" (its
#          short form) or "lossy" (as GetTempPathA gives it, '?' for each letter
#          that the code page lacks).
# setup_dir: (wine) the setup lies in a folder of this name and is started by its
#          full name through CreateProcessW (e2e_launch.exe).
# branded: the setup carries an icon, version strings and a manifest of its own
#          (BRANDING, Windows only).
# level:   setup-pack --level (default: the packer's).

# setup-pack options of a branded setup: the committed progress icon stands in for a
# publisher's icon.
BRANDING = ["--icon", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "icons",
                                   "progress.ico"),
            "--version-info", "ProductName=Acme Studio", "--version-info", "CompanyName=Acme",
            "--version-info", "ProductVersion=3.1.4", "--execution-level", "requireAdministrator"]

NO_TEMP_DIR = "Unable to create temporary directory ()"
# No name could be made in the temporary folder: the message names the folder.
BAD_TEMP_DIR = "Unable to create temporary directory ({base})"

CASES = [
    dict(name="bare_loader", bare=True, runs=[], made="dir", left=None),
    dict(name="nothing_flagged", files=["readme.txt", "blob.bin", "empty.dat", "tool.exe"], run=[],
         runs=[], made="dir", left=None),
    dict(name="two_programs_in_turn",
         files=["first_sleep300.exe", "notes.txt", "blob.bin", "second_exit7.exe", "empty.dat"],
         run=["first_sleep300.exe", "second_exit7.exe"],
         runs=["first_sleep300.exe", "second_exit7.exe"], made="dir", left=None),
    dict(name="unstartable_skipped", files=["readme.txt", "after.exe", "blob.bin"],
         run=["readme.txt", "after.exe"], runs=["after.exe"], made="dir", left=None),
    dict(name="program_leaves_file", files=["leave_touch.exe", "notes.txt", "after.exe"],
         run=["leave_touch.exe", "after.exe"], runs=["leave_touch.exe", "after.exe"], made="dir",
         left=["leave_touch.exe.left"]),
    # (On Linux a temporary folder that is missing or no folder is passed over for
    # the next candidate: tests/e2e/noexec_temp_test.py.)
    dict(name="temp_folder_missing", only=["wine"], temp="missing", files=["first.exe", "notes.txt"],
         run=["first.exe"], runs=[], made="nothing", left=None, message=BAD_TEMP_DIR),
    # Modes under a umask that keeps everything private: a script and a flagged
    # text file (which cannot start, and is named on stderr) are programs too.
    dict(name="modes_under_umask_077", only=["linux"], umask=0o077,
         files=["first.exe", "notes.txt", "setup.sh", "empty.dat", "tool.exe", "after.exe"],
         run=["first.exe", "notes.txt", "after.exe"], runs=["first.exe", "after.exe"], made="dir", left=None),
    dict(name="signed_setup", only=["wine"], signed=True,
         files=["first_sleep100.exe", "notes.txt", "second.exe"], run=["first_sleep100.exe", "second.exe"],
         runs=["first_sleep100.exe", "second.exe"], made="dir", left=None),
    dict(name="signed_branded_setup", only=["wine"], signed=True, branded=True,
         files=["first_sleep100.exe", "notes.txt", "second.exe"], run=["first_sleep100.exe", "second.exe"],
         runs=["first_sleep100.exe", "second.exe"], made="dir", left=None),
    dict(name="second_start_refused", files=["hold_gate.exe", "notes.txt"], run=["hold_gate.exe"],
         runs=["hold_gate.exe"], made="dir", left=None, while_running=True),
    # The Linux test build of the loader, with one call made to fail.
    dict(name="fault_gettemppath", fault="gettemppath:1", files=["first.exe"], run=["first.exe"],
         runs=[], made="nothing", left=None, message=NO_TEMP_DIR),
    dict(name="fault_gettempfilename", fault="gettempfilename:1", files=["first.exe"], run=["first.exe"],
         runs=[], made="nothing", left=None, message=BAD_TEMP_DIR),
    dict(name="fault_createdirectory", fault="createdirectory:1", files=["first.exe"], run=["first.exe"],
         runs=[], made="name", left=None, message="Unable to create temporary directory ({reserved})"),
    dict(name="fault_first_createprocess", fault="createprocess:1",
         files=["first.exe", "notes.txt", "second.exe"], run=["first.exe", "second.exe"],
         runs=["second.exe"], made="dir", left=None),
    # The first DeleteFileA frees the reserved name; the second is the first file's.
    # Error 19 (a write-protected medium) cannot pass: the file stays at once.
    dict(name="fault_delete_first_file", fault="deletefile:2:error=19", files=["first.exe", "notes.txt"],
         run=["first.exe"], runs=["first.exe"], made="dir", left=["first.exe"]),
    # With nothing flagged no program sees the files: keep one of them to show
    # that it was unpacked, byte for byte (the third DeleteFileA is the second file's).
    dict(name="fault_nothing_flagged_keep_one", fault="deletefile:3:error=19",
         files=["readme.txt", "blob.bin", "empty.dat", "tool.exe"], run=[], runs=[], made="dir",
         left=["blob.bin"]),
    dict(name="fault_remove_bare_dir", fault="removedirectory:1:error=19", bare=True, runs=[], made="dir", left=[],
         seconds=2),
    # Deletions that fail a while, as for a file that a scanner still holds: tried
    # again until they pass; failing for ever, bounded, and the file stays.
    dict(name="fault_held_a_while", fault="deletefile:2:times=4:error=32",
         files=["first.exe", "notes.txt", "blob.bin"], run=["first.exe"], runs=["first.exe"], made="dir",
         left=None, seconds=10),
    dict(name="fault_held_for_ever", fault="deletefile:3:times=ever:error=32",
         files=["first.exe", "notes.txt", "blob.bin"], run=["first.exe"], runs=["first.exe"], made="dir",
         left=["notes.txt", "blob.bin"], seconds=2 + 1 + 1),
    dict(name="fault_dir_not_empty_a_while", fault="removedirectory:1:times=3:error=145",
         files=["first.exe", "notes.txt"], run=["first.exe"], runs=["first.exe"], made="dir", left=None),
    # Once more under Wine, with a real held file: the hold ends after a second,
    # and the temporary folder is gone all the same; the hold outlasts the
    # clean-up's patience (about two seconds), and only what is held stays.
    dict(name="held_file_released", only=["wine"], held=1000, files=["hold1000.exe", "held.txt"],
         run=["hold1000.exe"], runs=[], made="dir", left=None),
    dict(name="held_file_kept", only=["wine"], held=8000, files=["hold8000.exe", "held.txt"],
         run=["hold8000.exe"], runs=[], made="dir", left=["held.txt", "hold8000.exe"]),
    # Folders named outside the ANSI code page (1252 here): the loader must use
    # their short form, which the system makes of plain ASCII letters; names that
    # the code page holds are used as they are.
    dict(name="temp_folder_cyrillic", only=["wine"], temp_name="Жук", seen_as="short",
         files=["first.exe", "notes.txt", "blob.bin"], run=["first.exe"], runs=["first.exe"], made="dir",
         left=None),
    dict(name="temp_folder_cjk", only=["wine"], temp_name="临时文件", seen_as="short",
         files=["first.exe", "notes.txt"], run=["first.exe"], runs=["first.exe"], made="dir", left=None),
    dict(name="temp_folder_latin1", only=["wine"], temp_name="Café à thé", seen_as="ansi",
         files=["first.exe", "notes.txt"], run=["first.exe"], runs=["first.exe"], made="dir", left=None),
    # A folder that does not exist has no short form: the message names it as the
    # system gives it, with '?' for the letters that the code page lacks.
    dict(name="temp_folder_cyrillic_missing", only=["wine"], temp="missing", temp_name="Жук",
         seen_as="lossy", files=["first.exe"], run=["first.exe"], runs=[], made="nothing", left=None,
         message=BAD_TEMP_DIR),
    # The setup itself in such a folder, started by that name (CreateProcessW):
    # it finds its archive, and a second start of the same file is still refused.
    dict(name="setup_in_cyrillic_folder", only=["wine"], setup_dir="Жук",
         files=["hold_gate.exe", "notes.txt"], run=["hold_gate.exe"], runs=["hold_gate.exe"], made="dir",
         left=None, while_running=True),
    dict(name="setup_in_cjk_folder", only=["wine"], setup_dir="安装程序",
         files=["first.exe", "notes.txt"], run=["first.exe"], runs=["first.exe"], made="dir", left=None),
    dict(name="setup_in_latin1_folder", only=["wine"], setup_dir="Déjà vu",
         files=["first.exe", "notes.txt"], run=["first.exe"], runs=["first.exe"], made="dir", left=None),
] + [
    # Every compression level, read back by the loader: text of several pieces,
    # noise, a file whose middle piece is noise (stored blocks inside a compressed
    # entry), nothing, and the program that checks them.
    dict(name="level_%d" % level, level=level,
         files=["first.exe", "large.txt", "blob.bin", "mixed.dat", "empty.dat"],
         run=["first.exe"], runs=["first.exe"], made="dir", left=None)
    for level in range(13)
]


def data_bytes(name):
    """The bytes of data file `name`: text, incompressible noise or nothing."""
    if name == "empty.dat":
        return b""
    if name.endswith(".sh"):  # a script, which begins as a program does
        return b"#!/bin/sh\necho a script that nobody starts\n"
    if name == "mixed.dat":
        # The packer's pieces are 1 MiB: text, noise, then text again.
        mib = 1 << 20
        text = data_bytes("large.txt")
        return text[:mib] + random.Random(name).randbytes(mib) + text[:300000]
    if name.endswith(".bin"):
        rnd = random.Random(name)
        return bytes(rnd.getrandbits(8) for _ in range(150000))
    # Plain text: neither a Windows nor a Linux program, nor a script; "large" ones
    # over 2 MB (several of the packer's pieces).
    lines = 80000 if name.startswith("large") else 2000
    return b"".join(b"%s line %d of plain text\r\n" % (name.encode(), i) for i in range(lines))


def probe_parts(name):
    return [p for p in re.split(r"[_.]", name) if p]


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


# --- Watching the temporary folder ------------------------------------------------

IN_CREATE, IN_DELETE, IN_MOVED_FROM, IN_MOVED_TO, IN_ISDIR = 0x100, 0x200, 0x40, 0x80, 0x40000000


class FolderWatch:
    """Names created and deleted right inside one folder, through inotify."""

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
        if libc.inotify_add_watch(self.fd, os.fsencode(path), mask) < 0:
            os.close(self.fd)
            raise OSError(ctypes.get_errno(), "inotify_add_watch " + path)

    def events(self):
        """[(what, name)] since the last call; what is e.g. "create dir"."""
        out = []
        while True:
            try:
                buf = os.read(self.fd, 65536)
            except BlockingIOError:
                return out
            at = 0
            while at + 16 <= len(buf):
                _, mask, _, length = struct.unpack_from("iIII", buf, at)
                name = buf[at + 16:at + 16 + length].rstrip(b"\0").decode("latin-1")
                at += 16 + length
                kind = "dir" if mask & IN_ISDIR else "file"
                for bit, what in ((IN_CREATE, "create"), (IN_DELETE, "delete"), (IN_MOVED_FROM, "move-out"),
                                  (IN_MOVED_TO, "move-in")):
                    if mask & bit:
                        out.append(("%s %s" % (what, kind), name))

    def close(self):
        os.close(self.fd)


# --- Running the loader -------------------------------------------------------------

class Failure(Exception):
    pass


class NotStarted(Failure):
    """Wine failed on its own before the setup made anything (tests/wine/hiccup.py)."""


def check(condition, message, *args):
    if not condition:
        raise Failure(message % args if args else message)


class Run:
    """One start of a setup: its process, its messages, its end."""

    def __init__(self, proc, platform, fault):
        self.proc = proc
        self.platform = platform
        self.fault = fault
        self.messages = []  # (caption, text)
        self.cannot_start = []  # (path, reason): the Linux loader's word for a program it could not start
        self.stderr_lines = []
        self.errors = []
        self.reader = threading.Thread(target=self._read_stderr, daemon=True)
        self.reader.start()

    def _read_stderr(self):
        for raw in self.proc.stderr:
            line = raw.decode("latin-1").rstrip("\r\n")
            self.stderr_lines.append(line)
            self.platform.on_stderr(self, line)

    def wait(self, timeout):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            self.reader.join(10)
            raise Failure("the setup did not end within %d s; stderr: %s" % (timeout, self.stderr_lines[-10:]))
        self.reader.join(30)
        check(not self.errors, "%s", "; ".join(self.errors))
        return code


class LinuxPlatform:
    name = "linux"
    exe_suffix = ""
    run_timeout = 60

    def __init__(self, args):
        self.loader = args.loader
        self.faulty_loader = args.faulty_loader
        self.probe = args.probe

    def loader_for(self, case):
        if case.get("fault"):
            check(self.faulty_loader, "the case needs --faulty-loader")
            return self.faulty_loader
        return self.loader

    def host_path(self, path):
        return path

    def begin_case(self, root, case):
        """The folder the loader takes as its temporary folder: `root`."""
        self.temp_dir = root

    def temp_path(self):
        """The temporary folder as the loader names it, with its separator."""
        return self.temp_dir.rstrip("/") + "/"

    def end_case(self):
        pass

    def start(self, setup, cwd, env, case):
        env = dict(env, TMPDIR=self.temp_dir)
        env.pop("SETUP_LOADER_FAULT", None)
        if case.get("fault"):
            env["SETUP_LOADER_FAULT"] = case["fault"]
        mask = case.get("umask", 0o022)
        proc = subprocess.Popen([setup], cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, preexec_fn=lambda: os.umask(mask))
        return Run(proc, self, case.get("fault"))

    FAULT_REPORT = re.compile(r"^setup-loader-faulty: broke (.*)$")
    CANNOT_START = re.compile(r"^setup-loader: cannot start (.*): ([^:]+)$")

    @staticmethod
    def fault_report(fault):
        """What the test build must say it broke for SETUP_LOADER_FAULT `fault`,
        as a pattern: "op:n" breaks call n; with times=K (or ever) and error=E,
        calls n to n+K-1 (or on)."""
        op, nth, *rest = fault.split(":")
        times = next((r.split("=")[1] for r in rest if r.startswith("times=")), "1")
        error = next((", error " + r.split("=")[1] for r in rest if r.startswith("error=")), "")
        if times == "1":
            return re.escape("%s (call %s of %s%s)" % (op, nth, op, error))
        last = r"[0-9]+" if times == "ever" else str(int(nth) + int(times) - 1)
        return r"%s \(calls %s to %s of %s%s\)" % (op, nth, last, op, re.escape(error))

    def on_stderr(self, run, line):
        # Every line the loader writes is a message box ("Caption: text"); with
        # stderr not a terminal there is no progress line. The test build may end
        # with a line that says which call it broke: that must be the one armed.
        report = self.FAULT_REPORT.match(line)
        if report and run.fault:
            said = self.fault_report(run.fault)
            if not re.fullmatch(said, report.group(1)):
                run.errors.append("the test build broke %s, not %s" % (report.group(1), said))
            return
        cannot = self.CANNOT_START.match(line)
        if cannot:
            run.cannot_start.append((cannot.group(1), cannot.group(2)))
            return
        caption, sep, text = line.partition(": ")
        if sep:
            run.messages.append((caption, text))
        else:
            run.errors.append("stray output on stderr: %r" % line)

    def close(self):
        pass


class WinePlatform:
    name = "wine"
    exe_suffix = ".exe"
    run_timeout = 120

    def __init__(self, args):
        self.loader = args.loader
        self.probe = args.probe
        self.launcher = args.launcher
        self.holder = args.holder
        self.run_sh = args.wine_run
        self.home = os.environ.get("SETUP_WINE_HOME") or "/tmp/setup-loader-wine-%d" % os.getuid()
        self.saved_temp = None
        self.prefix_temp = None
        self.keeper = None
        self.saved_environment = None
        self.environment_changed = False

    def loader_for(self, case):
        return self.loader

    def host_path(self, path):
        """The Windows name of a Unix path (drive Z: is the root)."""
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def warm_up(self, work):
        """One run of the probe sets up the prefix and the display (when no
        session has), and tells where the prefix's temporary folder is."""
        folder = os.path.join(work, "warm-up")
        os.makedirs(folder, exist_ok=True)
        probe = os.path.join(folder, "warm.exe")
        shutil.copyfile(self.probe, probe)
        env = dict(os.environ, E2E_PROBE_LOG=self.host_path(os.path.join(folder, "log")))
        p = subprocess.run([self.run_sh, probe], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=600)
        if p.returncode == 125:
            return "Wine cannot be set up here: " + p.stderr.decode("latin-1").strip()
        check(p.returncode == 0, "the probe did not run under Wine (exit %d); %s", p.returncode,
              hiccup.output(p.stdout, p.stderr))
        with open(os.path.join(self.home, "display")) as f:
            self.display = ":" + f.read().strip()
        self.keep_desktop(folder)
        # The user's environment in the registry, as it is: cases that name their
        # own temporary folder there put it back afterwards.
        saved = os.path.join(folder, "environment.reg")
        self.wine("regedit", "/e", self.host_path(saved), "HKEY_CURRENT_USER\\Environment")
        check(os.path.isfile(saved), "regedit wrote no %s when asked to export HKEY_CURRENT_USER\\Environment", saved)
        self.saved_environment = saved
        users = os.path.join(self.home, "prefix", "drive_c", "users")
        candidates = [u for u in sorted(os.listdir(users))
                      if u != "Public" and os.path.lexists(os.path.join(users, u, "Temp"))]
        check(len(candidates) == 1, "cannot tell the prefix's user folder among %s", candidates)
        self.user = candidates[0]
        self.prefix_temp = os.path.join(users, self.user, "Temp")
        self.saved_temp = self.prefix_temp + ".e2e-saved"
        # The prefix's own folder waits aside until close() puts it back. A link
        # or a saved folder found here was left by an interrupted run.
        if os.path.islink(self.prefix_temp):
            os.unlink(self.prefix_temp)
        if not os.path.isdir(self.saved_temp):
            if os.path.isdir(self.prefix_temp):
                os.rename(self.prefix_temp, self.saved_temp)
            else:
                os.mkdir(self.saved_temp)
        elif os.path.isdir(self.prefix_temp):
            os.rmdir(self.prefix_temp)  # fails, rather than lose anything, when not empty
        return None

    def keep_desktop(self, folder):
        """Keeps one window open for the whole run. Wine's desktop process
        (explorer) ends soon after the last window of the prefix has gone, and the
        next program with a window starts it again, which can take seconds; that
        process would also inherit the loader's stderr and hold it open."""
        notepad = os.path.join(self.home, "prefix", "drive_c", "windows", "system32", "notepad.exe")
        check(os.path.isfile(notepad), "no notepad.exe in the prefix to keep the desktop with")
        keeper_log = os.path.join(folder, "keeper.log")
        with open(keeper_log, "wb") as log:
            self.keeper = subprocess.Popen([self.run_sh, notepad], stdin=subprocess.DEVNULL, stdout=log,
                                           stderr=subprocess.STDOUT)

        def said():
            with open(keeper_log, "rb") as f:
                return hiccup.output(b"", f.read())
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            check(self.keeper.poll() is None, "the window keeper (notepad) ended (exit %s) before its window"
                  " \"Notepad\" showed; %s", self.keeper.poll(), said())
            if self.xdotool("search", "--name", "Notepad$").stdout.strip():
                return
            time.sleep(0.2)
        raise Failure("the window keeper (notepad) showed no window \"Notepad\" within 120 s; %s" % said())

    def wine(self, *command):
        """Runs a program (a file; "regedit" is the prefix's own) to its end; its
        standard output."""
        if command[0] == "regedit":
            command = (os.path.join(self.home, "prefix", "drive_c", "windows", "regedit.exe"),) + command[1:]
        # These are the test's own tools, which say why whenever they fail, and
        # running one again changes nothing: one that failed by Wine's own fault,
        # or without a word (Wine ended it before it could say anything), is run
        # once more.
        p = hiccup.run_once_more((self.run_sh,) + command, name=os.path.basename(command[0]),
                                 silent_is_wine=True, stdin=subprocess.DEVNULL, timeout=120)
        check(p.returncode == 0, "%s ended with %d; %s", " ".join(command), p.returncode,
              hiccup.output(p.stdout, p.stderr))
        return p.stdout.decode("latin-1")

    def set_environment(self, values):
        """Sets user environment variables in the registry, where Wine takes TEMP
        and TMP from, through a .reg file in UTF-16 (a value given to "reg add" on
        the command line does not arrive intact outside ASCII)."""
        lines = ["Windows Registry Editor Version 5.00", "", "[HKEY_CURRENT_USER\\Environment]"]
        for name, value in values.items():
            lines.append('"%s"="%s"' % (name, value.replace("\\", "\\\\").replace('"', '\\"')))
        reg = os.path.join(self.case_dir, "environment.reg")
        with open(reg, "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("utf-16"))
        self.environment_changed = True
        self.wine("regedit", "/s", self.host_path(reg))

    def begin_case(self, root, case):
        """The prefix's temporary folder becomes `root`; with the case's
        temp_name, TEMP and TMP name that folder inside it."""
        if os.path.lexists(self.prefix_temp):
            os.unlink(self.prefix_temp)
        os.symlink(root, self.prefix_temp)
        self.case_dir = os.path.dirname(root)
        self.temp_name = case.get("temp_name")
        self.seen_as = case.get("seen_as")
        self.seen_path = None
        if self.temp_name:
            self.set_environment({name: self.base_path() + self.temp_name for name in ("TEMP", "TMP")})

    def base_path(self):
        return "C:\\users\\%s\\Temp\\" % self.user

    def temp_path(self):
        """The temporary folder as the loader must name it, in the ANSI code page
        (1252; each byte a character of the string)."""
        if not self.temp_name:
            return self.base_path()
        if self.seen_path is None:
            path = self.base_path() + self.temp_name + "\\"
            if self.seen_as == "short":  # the system's own short form of it
                out = self.wine(self.launcher, "--short", path.encode("utf-8").hex()).strip()
                self.seen_path = bytes.fromhex(out).decode("utf-8")
                check(self.seen_path.isascii() and self.seen_path != path, "no short form: %r", self.seen_path)
            else:
                errors = "replace" if self.seen_as == "lossy" else "strict"
                self.seen_path = path.encode("cp1252", errors).decode("latin-1")
        return self.seen_path

    def end_case(self):
        if os.path.islink(self.prefix_temp):
            os.unlink(self.prefix_temp)
        if self.environment_changed:
            self.environment_changed = False
            self.wine("regedit", "/s", self.host_path(self.saved_environment))

    def start(self, setup, cwd, env, case):
        # Wine's own errors too, for the report when it fails to start a setup.
        env = dict(env, SETUP_WINE_DEBUG="-all,err+all,+msgbox")
        for name in ("E2E_PROBE_LOG", "E2E_PROBE_GATE", "E2E_HOLD_LOG"):
            env[name] = self.host_path(env[name])
        command = [self.run_sh, setup]
        if case.get("setup_dir"):
            command = [self.run_sh, self.launcher, self.host_path(setup).encode("utf-8").hex()]
        proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return Run(proc, self, None)

    MSGBOX = re.compile(r'trace:msgbox:MSGBOX_OnInit L"(.*)"$')

    def on_stderr(self, run, line):
        # A message box blocks until it is closed: find its window by the
        # caption and press Return on it.
        m = self.MSGBOX.search(line)
        if not m:
            return
        # Wine's debug strings escape a backslash (and quotes) with a backslash.
        text = re.sub(r"\\(.)", r"\1", m.group(1))
        caption = self.close_box(run)
        run.messages.append((caption, text))

    def xdotool(self, *args):
        return subprocess.run(("xdotool",) + args, env=dict(os.environ, DISPLAY=self.display),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=30)

    def close_box(self, run):
        # The progress window has the caption "Setup Loader" too, and the box is
        # not always mapped yet when its trace line comes (the 32-bit build under
        # WoW64 is slower to show it). The box is owned by the progress window, which
        # X shows as WM_TRANSIENT_FOR: only such a window is taken for the box, but
        # for the first seconds' grace, after which a box without an owner (no
        # progress window) is taken too. A box is the one that goes away on Return.
        start = time.monotonic()
        seen = {}
        while time.monotonic() < start + 60 and run.proc.poll() is None:
            owned_only = time.monotonic() < start + 5
            for caption in ("Error", "Setup Loader"):
                found = self.xdotool("search", "--name", "^%s$" % caption).stdout.split()
                seen[caption] = [w.decode() for w in found]
                for window in found:
                    if owned_only and not self.owned(window):
                        continue
                    self.xdotool("windowfocus", "--sync", window.decode())
                    self.xdotool("key", "--clearmodifiers", "Return")
                    time.sleep(0.3)
                    if run.proc.poll() is not None or not self.window_alive(window):
                        return caption
            time.sleep(0.2)
        if run.proc.poll() is not None:
            run.errors.append("the setup ended (exit %s) while its message box was being looked for (windows"
                              " seen by caption: %s)" % (run.proc.poll(), seen))
        else:
            run.errors.append("no window \"Error\" or \"Setup Loader\" went away on Return within 60 s"
                              " (windows seen by caption: %s)" % seen)
        return "?"

    def owned(self, window):
        out = subprocess.run(["xprop", "-id", window.decode(), "WM_TRANSIENT_FOR"],
                             env=dict(os.environ, DISPLAY=self.display), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30).stdout
        return b"window id #" in out

    def window_alive(self, window):
        return self.xdotool("getwindowname", window.decode()).returncode == 0

    def close(self):
        if self.keeper is not None:
            self.keeper.terminate()
            try:
                self.keeper.wait(30)
            except subprocess.TimeoutExpired:
                self.keeper.kill()
                self.keeper.wait()
        if self.prefix_temp is None:
            return
        if os.path.lexists(self.prefix_temp) and os.path.islink(self.prefix_temp):
            os.unlink(self.prefix_temp)
        if os.path.isdir(self.saved_temp) and not os.path.lexists(self.prefix_temp):
            os.rename(self.saved_temp, self.prefix_temp)
        if self.environment_changed:
            self.wine("regedit", "/s", self.host_path(self.saved_environment))


# --- One case -------------------------------------------------------------------

TMP_NAME = re.compile(r"^TMP[0-9A-Fa-f]{1,4}\.tmp$")


def read_log(path):
    """The probes' records; a line still being written is not one yet."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    return [json.loads(line.decode("ascii")) for line in lines[:-1]]


def wait_for_records(log, count, runs, timeout=120):
    """Waits until the log holds `count` records while every run goes on."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        records = read_log(log)
        if len(records) >= count:
            return records
        for run in runs:
            check(run.proc.poll() is None, "the setup ended (exit %s) before %d programs had started; the"
                  " log holds %d records; its stderr: %s", run.proc.poll(), count, len(records),
                  run.stderr_lines[-10:])
        time.sleep(0.05)
    raise Failure("%d programs had not started within %d s (the log holds %d records); stderr of the setups: %s"
                  % (count, timeout, len(read_log(log)), [run.stderr_lines[-5:] for run in runs]))


class Case:
    def __init__(self, case, platform, args):
        self.case = case
        self.platform = platform
        self.args = args
        self.dir = os.path.join(args.work, case["name"])
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.cwd = os.path.join(self.dir, "cwd")
        os.makedirs(self.cwd)
        self.log = os.path.join(self.dir, "probe.log")
        self.gate = os.path.join(self.dir, "gate")
        self.hold_log = os.path.join(self.dir, "hold.log")
        self.env = dict(os.environ, E2E_PROBE_LOG=self.log, E2E_PROBE_GATE=self.gate, E2E_HOLD_LOG=self.hold_log)

    # The setup and what it holds.
    def build(self):
        case = self.case
        setup = os.path.join(self.dir, case.get("setup_dir", ""), "setup" + self.platform.exe_suffix)
        os.makedirs(os.path.dirname(setup), exist_ok=True)
        loader = self.platform.loader_for(case)
        self.contents = {}
        if case.get("bare"):
            shutil.copyfile(loader, setup)
        else:
            files = os.path.join(self.dir, "files")
            os.makedirs(files)
            with open(self.platform.probe, "rb") as f:
                probe = f.read()
            holder = None
            if case.get("held"):  # wine only: main() has seen e2e_hold.exe
                with open(self.platform.holder, "rb") as f:
                    holder = f.read()
            paths = []
            for name in case["files"]:
                data = probe if name.endswith(".exe") else data_bytes(name)
                if holder and name.startswith("hold") and name.endswith(".exe"):
                    data = holder
                self.contents[name] = data
                paths.append(os.path.join(files, name))
                with open(paths[-1], "wb") as f:
                    f.write(data)
            command = [self.args.pack, "create", "-o", setup, "--stub", loader]
            if case.get("branded"):
                command += BRANDING
            if "level" in case:
                command += ["--level", str(case["level"])]
            for name in case["run"]:
                command += ["--run", name]
            p = subprocess.run(command + paths, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            check(p.returncode == 0, "setup-pack ended with %d; %s", p.returncode, hiccup.output(p.stdout, p.stderr))
            if case.get("signed"):
                self.sign(setup)
        os.chmod(setup, 0o755)
        return setup

    def sign(self, setup):
        """Signs the setup (Authenticode) with a throw-away certificate: the
        signature goes after the archive's data, where the loader never reads."""
        key, cert = os.path.join(self.dir, "key.pem"), os.path.join(self.dir, "cert.pem")
        for command in (["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                         "-out", cert, "-days", "1", "-subj", "/CN=Throwaway End-to-end Test"],
                        ["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "End-to-end test",
                         "-in", setup, "-out", setup + ".signed"]):
            p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            check(p.returncode == 0, "%s failed: %s", command[0], p.stderr.decode("latin-1"))
        check(os.path.getsize(setup + ".signed") > os.path.getsize(setup), "nothing was signed")
        os.replace(setup + ".signed", setup)

    def prepare_temp(self):
        root = os.path.join(self.dir, "temp")
        temp = root
        if self.case.get("temp_name"):
            temp = os.path.join(root, self.case["temp_name"])
            os.makedirs(root)
        kind = self.case.get("temp", "ok")
        if kind == "ok":
            os.makedirs(temp)
        elif kind == "file":
            with open(temp, "wb") as f:
                f.write(b"a file where the temporary folder should be")
        self.temp = temp
        self.platform.begin_case(root, self.case)
        self.watch = FolderWatch(temp) if kind == "ok" else None

    def start(self, setup, case):
        run = self.platform.start(setup, self.cwd, self.env, case)
        self.runs.append(run)
        return run

    def run(self):
        setup = self.build()
        self.prepare_temp()
        self.events = []
        self.runs = []
        try:
            started = time.monotonic()
            first = self.start(setup, self.case)
            if self.case.get("while_running"):
                self.run_again(setup, first)
            if self.case.get("held"):
                code = self.wait_held(first)
            else:
                code = first.wait(self.platform.run_timeout)
            took = time.monotonic() - started
            if self.case.get("seconds"):
                check(took <= self.case["seconds"], "the setup took %.1f s, more than %d s", took,
                      self.case["seconds"])
            if self.watch:
                self.events += self.watch.events()
            if code != 0 and self.platform.name == "wine" and not self.events and not first.messages:
                # The loader's exit code is always 0: Wine ended it. Only Wine's own
                # failure is started again; a crash of the loader is a fault.
                why = hiccup.wine_failure(code, "\n".join(first.stderr_lines))
                if why:
                    raise NotStarted("%s: exit code %d before the setup made anything" % (why, code))
                raise Failure("Wine ended the setup with exit code %d before it made anything; Wine said: %s"
                              % (code, first.stderr_lines[-8:]))
            self.check_outcome(code, first.messages, self.events)
        finally:
            # After a failure: let a waiting program go, and end the setups that
            # still run, so that the next case starts clean.
            if not os.path.exists(self.gate):
                with open(self.gate, "wb"):
                    pass
            for run in self.runs:
                if run.proc.poll() is None:
                    run.proc.kill()
                    run.proc.wait()
            if self.watch:
                self.watch.close()
            if self.case.get("held"):
                self.release_held()
            self.platform.end_case()

    def hold_records(self):
        if not os.path.exists(self.hold_log):
            return []
        with open(self.hold_log, "rb") as f:
            return f.read().decode("latin-1").splitlines()

    def wait_held(self, run):
        """Waits for the setup whose program leaves a copy of itself holding
        held.txt; checks that the hold was real and measures the clean-up, from the
        end of the setup's program to the end of the setup."""
        hold = self.case["held"]
        deadline = time.monotonic() + self.platform.run_timeout
        ended = None
        while run.proc.poll() is None:
            if ended is None and "ended" in self.hold_records():
                ended = time.monotonic()
            check(time.monotonic() < deadline, "the setup did not end within %d s; stderr: %s",
                  self.platform.run_timeout, run.stderr_lines[-10:])
            time.sleep(0.02)
        finished = time.monotonic()
        records = self.hold_records()
        # The holder may have Wine's handle on the setup's stderr: its reader ends
        # when the holder does.
        code = run.wait(self.case["held"] / 1000 + 30)
        if ended is None:  # the program ended within the last poll
            ended = finished
        check("holding" in records and "ended" in records,
              "the holder did not hold held.txt before its starter ended; its log: %s", records)
        waited = finished - ended
        patience = 2.0
        if hold < patience * 1000:
            check("released" in records, "the setup ended %.1f s after its program, before the holder let go"
                  " (%d ms); the holder's log: %s", waited, hold, records)
        else:
            check("released" not in records, "the holder let go before the setup ended: %s", records)
            check(patience - 0.5 <= waited <= patience + 1, "the setup ended %.1f s after its program, expected"
                  " about %.0f s (the clean-up's patience)", waited, patience)
        return code

    def release_held(self):
        """Waits until the holder has let go, then removes what it held."""
        deadline = time.monotonic() + self.case["held"] / 1000 + 60
        while "released" not in self.hold_records() and time.monotonic() < deadline:
            time.sleep(0.1)
        for name in os.listdir(self.temp) if os.path.isdir(self.temp) else []:
            for attempt in range(50):  # Wine may take a moment to let the image go
                try:
                    shutil.rmtree(os.path.join(self.temp, name))
                    break
                except OSError:
                    time.sleep(0.1)

    def run_again(self, setup, first):
        """While the program of the first start waits at its gate: the same file
        started again must end at once and create nothing; a copy of it under
        another path runs all the same. Then the gate opens."""
        wait_for_records(self.log, 1, [first])
        self.events += self.watch.events()
        again = self.start(setup, {"setup_dir": self.case.get("setup_dir")})
        code = again.wait(self.platform.run_timeout)
        check(code == 0, "the second start ended with exit code %d, expected 0; stderr: %s", code,
              again.stderr_lines[-10:])
        check(not again.messages, "the second start showed %s, expected nothing", again.messages)
        created = self.watch.events()
        check(not created, "the second start touched the temporary folder: %s", created)
        check(len(read_log(self.log)) == 1, "the second start ran a program: %s", read_log(self.log))
        check(first.proc.poll() is None, "the first start ended (exit %s) before its program did; stderr: %s",
              first.proc.poll(), first.stderr_lines[-10:])

        copy = os.path.join(self.dir, "copy", os.path.basename(setup))
        os.makedirs(os.path.dirname(copy))
        shutil.copy2(setup, copy)
        other = self.start(copy, {})
        records = wait_for_records(self.log, 2, [first, other])
        with open(self.gate, "wb"):
            pass
        code = other.wait(self.platform.run_timeout)
        check(code == 0 and not other.messages, "the copy: exit %d, messages %s", code, other.messages)
        starts = [r for r in records if r["event"] == "start"]
        check(len(starts) == 2, "expected the two programs running side by side, got %s", records)

    def check_outcome(self, code, messages, events):
        case = self.case
        check(code == 0, "exit code %d, expected 0; stderr: %s", code, self.runs[0].stderr_lines[-10:])

        # What happened in the temporary folder.
        copy_dir = None
        if case.get("while_running"):
            # The copy made the second directory; it must be gone too.
            made = [n for what, n in events if what == "create dir"]
            check(len(made) == 2, "directories made by the first start and the copy: %s", made)
            copy_dir = made[1]
            check(("delete dir", copy_dir) in events, "the copy left %s behind", copy_dir)
            events = [e for e in events if e[1] != copy_dir]
        made = [n for what, n in events if what == "create dir"]
        reserved = [n for what, n in events if what == "create file"]
        names = {n for _, n in events}
        expect_made = case["made"]
        if expect_made == "nothing":
            check(not events, "the temporary folder was touched: %s", events)
            tmp_name = None
        else:
            # GetTempFileNameA reserves the name with an empty file, which goes
            # again before the directory of that name is made.
            check(len(reserved) == 1 and TMP_NAME.match(reserved[0]), "names reserved: %s", reserved)
            tmp_name = reserved[0]
            check(("delete file", tmp_name) in events, "the reserved file %s stayed", tmp_name)
            if expect_made == "dir":
                check(made == [tmp_name], "directories made: %s, expected %s", made, tmp_name)
            else:
                check(not made, "directories made: %s", made)
            check(names == {tmp_name}, "names touched in the temporary folder: %s", events)

        # Messages.
        if case.get("message") is None:
            check(not messages, "unexpected messages %s", messages)
        else:
            text = case["message"].format(reserved=self.platform.temp_path() + (tmp_name or ""),
                                          base=self.platform.temp_path())
            check(messages == [("Error", text)], "messages %s, expected [('Error', %r)]", messages, text)

        # On Linux, each flagged entry that was unpacked and did not run is named on
        # stderr with the reason (a start refused by the fault switch is not).
        if self.platform.name == "linux":
            flagged = case.get("run", []) if expect_made == "dir" else []
            expect_failed = [] if str(case.get("fault", "")).startswith("createprocess") else \
                [self.platform.temp_path() + tmp_name + "/" + n for n in flagged if n not in case["runs"]]
            failed = [path for path, _ in self.runs[0].cannot_start]
            check(failed == expect_failed, "programs named as not started: %s, expected %s",
                  self.runs[0].cannot_start, expect_failed)

        # The programs and what they saw.
        records = read_log(self.log)
        if not copy_dir:  # one program after the other: no record lost or doubled
            check([r["seq"] for r in records] == list(range(len(records))), "the log is out of step: %s", records)
        if copy_dir:  # the gated program and the copy's ran side by side
            copy_start, records = self.split_copy_records(records, copy_dir)
            self.check_probe_view(copy_start, self.contents, copy_dir)
        order = [(r["event"], r["name"]) for r in records]
        expect_order = [(event, name) for name in case["runs"] for event in ("start", "end")]
        check(order == expect_order, "programs ran as %s, expected %s", order, expect_order)
        seen = dict(self.contents)
        for record in records:
            if record["event"] != "start":
                continue
            self.check_probe_view(record, seen, tmp_name)
            if "touch" in probe_parts(record["name"]):
                seen[record["name"] + ".left"] = b"left behind by " + record["name"].encode()

        # What is left.
        left = sorted(os.listdir(self.temp)) if os.path.isdir(self.temp) else None
        if case.get("temp", "ok") == "ok":
            if case["left"] is None:
                check(left == [], "left in the temporary folder: %s", left)
            else:
                check(left == [tmp_name], "left in the temporary folder: %s, expected %s", left, tmp_name)
                inside = sorted(os.listdir(os.path.join(self.temp, tmp_name)))
                check(inside == sorted(case["left"]), "left in %s: %s, expected %s", tmp_name, inside,
                      case["left"])
                for name in inside:  # an unpacked file that stayed holds the entry's bytes
                    if name in self.contents:
                        with open(os.path.join(self.temp, tmp_name, name), "rb") as f:
                            check(f.read() == self.contents[name], "%s stayed with other bytes", name)
        elif case["temp"] == "missing":
            check(not os.path.lexists(self.temp), "the missing temporary folder was made")
        else:
            check(os.path.isfile(self.temp), "the file in place of the temporary folder changed")

    def split_copy_records(self, records, copy_dir):
        """The copy's start record, and the records without those of the copy's
        program (its start, and the later of the two end records of that name)."""
        copy_starts = [i for i, r in enumerate(records) if r["event"] == "start" and copy_dir in r["self"]]
        check(len(copy_starts) == 1, "the copy's program did not run once: %s", records)
        name = records[copy_starts[0]]["name"]
        ends = [i for i, r in enumerate(records) if r["event"] == "end" and r["name"] == name]
        check(len(ends) == 2, "the two programs did not both end: %s", records)
        drop = {copy_starts[0], ends[-1]}
        return records[copy_starts[0]], [r for i, r in enumerate(records) if i not in drop]

    def check_probe_view(self, record, expected_files, tmp_name):
        platform = self.platform
        where = platform.temp_path() + (tmp_name or "?")
        sep = "\\" if platform.name == "wine" else "/"
        check(record["self"] == where + sep + record["name"], "%s ran as %s, expected it in %s",
              record["name"], record["self"], where)
        check(record["argc"] == 1, "%s got %d arguments", record["name"], record["argc"])
        check(record["cwd"] == platform.host_path(self.cwd), "%s ran in %s, expected %s", record["name"],
              record["cwd"], platform.host_path(self.cwd))
        check(record["dirs"] == [], "%s saw folders %s", record["name"], record["dirs"])
        if platform.name == "linux":  # the loader's folder is private to its user
            check(record["dirmode"] == "700", "%s ran from a folder of mode %s", record["name"], record["dirmode"])
        if platform.name == "linux":  # an unpacker's modes, less the umask
            mask = self.case.get("umask", 0o022)
            flagged = self.case.get("run", [])
            tried = flagged[:flagged.index(record["name"])] if record["name"] in flagged else []
            for f in record["files"]:
                if f["name"] not in self.contents:
                    continue
                data = self.contents[f["name"]]
                program = data[:4] == b"\x7fELF" or data[:2] == b"#!" or f["name"] in tried
                expect = "%03o" % ((0o755 if program else 0o644) & ~mask)
                check(f["mode"] == expect, "%s saw %s with mode %s, expected %s", record["name"], f["name"],
                      f["mode"], expect)
        saw = {f["name"]: (f["size"], f["fnv"]) for f in record["files"]}
        expect = {name: (len(data), fnv1a64(data)) for name, data in expected_files.items()}
        if saw != expect:
            diff = sorted(set(saw.items()) ^ set(expect.items()))
            raise Failure("%s saw other files than expected: %s" % (record["name"], diff))


# --- Main -----------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--platform", choices=["linux", "wine"], required=True)
    parser.add_argument("--pack", required=True, help="the native setup-pack")
    parser.add_argument("--loader", help="linux: the loader")
    parser.add_argument("--faulty-loader", help="linux: the test build of the loader")
    parser.add_argument("--probe", help="linux: the probe")
    parser.set_defaults(launcher=None, holder=None)  # wine: e2e_launch.exe and e2e_hold.exe beside the probe
    parser.add_argument("--win-bin", help="wine: the Windows build's bin folder (setup-loader.exe, e2e_probe.exe)")
    parser.add_argument("--target", default="win64", help="wine: that build's name, for the messages")
    parser.add_argument("--wine-run", help="wine: tests/wine/run.sh")
    parser.add_argument("--work", required=True, help="a folder for this platform's cases (emptied case by case)")
    parser.add_argument("cases", nargs="*", help="run only these cases")
    args = parser.parse_args()

    if args.platform == "wine":
        # A Windows build that cannot be tested must not pass unnoticed.
        if not args.win_bin:
            print("FAIL: no %s build named: configure the native build with its bin folder (the native preset does)"
                  % args.target)
            return 1
        args.loader = os.path.join(args.win_bin, "setup-loader.exe")
        args.probe = os.path.join(args.win_bin, "e2e_probe.exe")
        args.launcher = os.path.join(args.win_bin, "e2e_launch.exe")
        args.holder = os.path.join(args.win_bin, "e2e_hold.exe")
        missing = [p for p in (args.loader, args.probe, args.launcher, args.holder) if not os.path.isfile(p)]
        if missing:
            print("FAIL: %s missing: build the %s targets setup-loader, e2e_probe, e2e_launch and e2e_hold"
                  % (", ".join(missing), args.target))
            return 1
        if not args.wine_run or not shutil.which("xdotool"):
            print("FAIL: --wine-run and xdotool are needed")
            return 1
    elif not (args.loader and args.probe):
        parser.error("--loader and --probe are needed")
    for name in ("work", "pack", "loader", "faulty_loader", "probe", "launcher", "holder", "wine_run"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    platform = WinePlatform(args) if args.platform == "wine" else LinuxPlatform(args)

    cases = [c for c in CASES if platform.name in c.get("only", ["linux", "wine"])]
    if platform.name == "wine":
        cases = [c for c in cases if not c.get("fault")]  # the test build is Linux only
    if args.cases:
        unknown = set(args.cases) - {c["name"] for c in cases}
        if unknown:
            sys.exit("unknown cases for %s: %s" % (platform.name, ", ".join(sorted(unknown))))
        cases = [c for c in cases if c["name"] in args.cases]

    started = time.monotonic()
    passed = failed = again = 0
    try:
        if platform.name == "wine":
            why = platform.warm_up(args.work)
            if why:
                print("FAIL: " + why)
                return 1
            print("wine ready after %.1f s" % (time.monotonic() - started))
        for case in cases:
            t0 = time.monotonic()
            try:
                try:
                    Case(case, platform, args).run()
                except NotStarted as e:
                    # Seen once in many runs with many Wine tests at once: the case
                    # runs once more, and the summary counts it.
                    again += 1
                    print("note  %-32s %5.1f s: %s; once more" % (case["name"], time.monotonic() - t0, e))
                    Case(case, platform, args).run()
                passed += 1
                print("ok    %-32s %5.1f s" % (case["name"], time.monotonic() - t0))
            except Failure as e:
                failed += 1
                print("FAIL  %-32s %5.1f s: %s" % (case["name"], time.monotonic() - t0, e))
            except Exception:  # a broken case must not hide the others
                failed += 1
                print("FAIL  %-32s %5.1f s: the driver broke:" % (case["name"], time.monotonic() - t0))
                traceback.print_exc(file=sys.stdout)
            sys.stdout.flush()
    finally:
        platform.close()
    where = platform.name + (" " + args.target if platform.name == "wine" else "")
    print("%s: %d cases in %.1f s, %d started again after Wine's own failure"
          % (where, len(cases), time.monotonic() - started, again))
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
