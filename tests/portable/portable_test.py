# SPDX-License-Identifier: Zlib
"""Setups made with the static Linux loaders, started on other systems than this one.

usage: portable_test.py SETUP_PACK LOADER_X64 LOADER_ARM64 WORK CACHE [CASE...]
       portable_test.py --list

Each case makes a setup with SETUP_PACK (the loader given as its stub) that carries
a program, flagged for running, and a data file. Started, the program waits a
moment (so that a loader that did not wait for it would have deleted the data
already), then writes on stdout the folder it runs from and the first line of the
data file. The case starts the setup in a root of its own, entered with chroot in a
mount namespace of its own that has the kernel's /proc and this machine's /dev and
nothing else from outside:

  debian11  a Debian 11 system (debootstrap --variant=minbase bullseye, made once
            into CACHE by make_root.sh), whose C library is older than this
            machine's; the program is a /bin/sh script of that system
  empty     a root with nothing but the setup and /tmp: no shell, no C library;
            the program is this machine's busybox-static, packed as "sh", which
            reads its commands from the setup's stdin
  arm64     the empty root, with the arm64 loader started by qemu-aarch64-static
            (user-mode emulation; the busybox it starts runs natively)

A protected setup gets its password typed on a pseudo-terminal, its controlling
terminal, as tests/ui/terminal_dialog.py types it. Every case checks that the
program ran once, from a fresh folder in the root's /tmp, saw the data, and that
the root's /tmp is empty again when the setup has ended.

Exit status 77 (skipped) with the reason when the cases cannot run here: not root,
no mount namespaces, or no Debian 11 root could be made.
"""

import os
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "ui"))
from dialog_cases import Failure, check, chosen, run_cases  # noqa: E402
from terminal_dialog import EXIT_WAIT, Terminal, wait_exit  # noqa: E402

PASSWORD = "secret"
DATA = "hello from the data file"
BUSYBOX = "/bin/busybox"
QEMU = "/usr/bin/qemu-aarch64-static"
SKIP = 77

# The program, as a script of the Debian root and as busybox sh's commands on stdin.
# $0 is the program's own path in the loader's temporary folder either way.
REPORT = 'sleep 1; here=$(dirname "$0"); printf "%s\\t%s\\n" "$here" "$(head -n 1 "$here/data.txt")"\n'
SCRIPT = "#!/bin/sh\n" + REPORT


@dataclass
class Case:
    name: str
    root: str  # debian11, empty
    arch: str  # x64, arm64
    protected: bool


CASES = [
    Case("debian11.plain", "debian11", "x64", False),
    Case("debian11.protected", "debian11", "x64", True),
    Case("empty.plain", "empty", "x64", False),
    Case("empty.protected", "empty", "x64", True),
    Case("arm64.plain", "empty", "arm64", False),
    Case("arm64.protected", "empty", "arm64", True),
]


def make_setup(pack, loader, folder, case):
    files = os.path.join(folder, "files")
    os.makedirs(files)
    with open(os.path.join(files, "data.txt"), "w") as f:
        f.write(DATA + "\nsecond line\n")
    if case.root == "debian11":
        program = os.path.join(files, "report")
        with open(program, "w") as f:
            f.write(SCRIPT)
    else:
        program = os.path.join(files, "sh")
        shutil.copy(BUSYBOX, program)
    setup = os.path.join(folder, "setup")
    args = [pack, "create", "-o", setup, "--stub", loader, "--run", os.path.basename(program)]
    if case.protected:
        args += ["--password", PASSWORD]
    subprocess.run(args + [program, os.path.join(files, "data.txt")], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return setup


def enter_command(root, inside):
    """Runs `inside` (a command in the root) chrooted into `root`, in a mount
    namespace of its own with /proc and /dev mounted; the mounts go with it."""
    script = 'mount --rbind /dev "$1/dev" && mount -t proc proc "$1/proc" && shift && exec chroot "$@"'
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "enter", root, root] + inside


def make_debian_root(cache):
    """The Debian 11 root in `cache` (made once), or "" and the reason it cannot be."""
    made = subprocess.run([os.path.join(HERE, "make_root.sh"), cache], stderr=subprocess.PIPE, text=True)
    if made.returncode == SKIP:
        return "", made.stderr.strip().splitlines()[-1].replace("SKIP: ", "", 1)
    if made.returncode != 0:
        sys.exit("FAIL: make_root.sh: %s" % made.stderr.strip())
    return os.path.join(cache, "debian11"), ""


def prepare_root(case, work, debian_root):
    """The root for `case`, the folder the setup goes to in it, and its /tmp for
    this case (both fresh)."""
    if case.root == "debian11":
        root = debian_root
        # A folder of this case's own in the shared root, as a user's home would be.
        inside = os.path.join("/root", "portable-" + case.name)
    else:
        root = os.path.join(work, case.name, "root")
        for d in ("proc", "dev"):
            os.makedirs(os.path.join(root, d))
        inside = "/"
    tmp_inside = os.path.join("/tmp", "portable-" + case.name)
    for d in (inside, tmp_inside):
        if d != "/":
            shutil.rmtree(root + d, ignore_errors=True)
        os.makedirs(root + d, exist_ok=True)
    os.chmod(root + tmp_inside, 0o1777)
    return root, inside, tmp_inside


def run_case(case, pack, loaders, work, debian_root):
    case_dir = os.path.join(work, case.name)
    shutil.rmtree(case_dir, ignore_errors=True)
    os.makedirs(case_dir)
    root, inside, tmp_inside = prepare_root(case, work, debian_root)
    setup = make_setup(pack, loaders[case.arch], case_dir, case)
    # Named for the case: the loader refuses a second start of the same path, and
    # the cases may run at the same time in roots of their own.
    setup_inside = os.path.join(inside, "setup-" + case.name)
    shutil.copy(setup, root + setup_inside)
    command = [setup_inside]
    if case.arch == "arm64":
        shutil.copy(QEMU, os.path.join(root, "qemu-aarch64-static"))
        command = ["/qemu-aarch64-static", setup_inside]
    if case.root == "empty":
        left = sorted(os.listdir(root))
        check(set(left) <= {"proc", "dev", "tmp", "setup-" + case.name, "qemu-aarch64-static"},
              "the empty root holds %r" % left)

    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "TMPDIR": tmp_inside, "LANG": "C"}
    stdin_path = os.path.join(case_dir, "stdin")
    with open(stdin_path, "w") as f:
        f.write(REPORT)
    stdout_path = os.path.join(case_dir, "stdout")
    argv = enter_command(root, command)
    try:
        if case.protected:
            code, stderr = run_typed(argv, env, stdin_path, stdout_path)
        else:
            with open(stdin_path) as stdin, open(stdout_path, "w") as stdout:
                p = subprocess.run(argv, env=env, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                                   timeout=EXIT_WAIT, start_new_session=True)
            code, stderr = p.returncode, p.stderr.decode("latin-1")
        check(code == 0, "exit code %d, stderr %r" % (code, stderr))
        with open(stdout_path) as f:
            lines = f.read().splitlines()
        check(len(lines) == 1, "the program wrote %r (stderr %r)" % (lines, stderr))
        folder, data = lines[0].split("\t")
        check(os.path.dirname(folder) == tmp_inside,
              "the program ran from %s, not from a folder in %s" % (folder, tmp_inside))
        check(data == DATA, "the program saw data.txt as %r" % data)
        left = os.listdir(root + tmp_inside)
        check(left == [], "left in the root's %s: %r" % (tmp_inside, left))
    finally:
        if case.root == "debian11":
            shutil.rmtree(root + inside, ignore_errors=True)
            shutil.rmtree(root + tmp_inside, ignore_errors=True)


def run_typed(argv, env, stdin_path, stdout_path):
    """Starts `argv` with a pseudo-terminal as its controlling terminal and stderr,
    stdin and stdout redirected to the files, waits for the password prompt and
    types the password."""
    dialog = Terminal()
    try:
        pid = os.fork()
        if pid == 0:
            try:
                os.setsid()
                fd = os.open(os.ttyname(dialog.slave), os.O_RDWR)  # the controlling terminal
                os.dup2(os.open(stdin_path, os.O_RDONLY), 0)
                os.dup2(os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 1)
                os.dup2(fd, 2)
                os.closerange(3, 1024)
                os.execvpe(argv[0], argv, env)
            except BaseException as e:  # noqa: BLE001 - report anything and leave the child
                os.write(2, ("exec failed: %r\n" % e).encode())
            os._exit(127)
        dialog.await_prompt()
        os.write(dialog.master, PASSWORD.encode() + b"\r")
        code = wait_exit(pid, [dialog], time.monotonic() + EXIT_WAIT)
        return code, dialog.output.decode("latin-1")
    finally:
        dialog.close()


def can_enter():
    if os.geteuid() != 0:
        return "entering a root needs root"
    probe = subprocess.run(["unshare", "--mount", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True)
    if probe.returncode != 0:
        return "no mount namespace can be made here (%s)" % probe.stderr.strip()
    return ""


def main(argv):
    if argv[1:] == ["--list"]:
        print(";".join(c.name for c in CASES))
        return 0
    if len(argv) < 6:
        sys.exit(__doc__)
    pack, x64, arm64, work, cache = (os.path.abspath(a) for a in argv[1:6])
    cases = chosen(CASES, argv[6:])
    for f, what in ((pack, "the packer"), (x64, "the linux-x64 loader (build the linux-x64 preset)"),
                    (arm64, "the linux-arm64 loader (build the linux-arm64 preset)"), (BUSYBOX, "busybox-static"),
                    (QEMU, "qemu-user-static")):
        if not os.path.isfile(f):
            sys.exit("FAIL: %s is missing: %s" % (what, f))
    why = can_enter()
    if why:
        print("SKIP: %s" % why)
        return SKIP
    os.makedirs(work, exist_ok=True)
    loaders = {"x64": x64, "arm64": arm64}
    debian_root = ""
    if any(c.root == "debian11" for c in cases):
        debian_root, why = make_debian_root(cache)
        if not debian_root:
            for c in cases:
                if c.root == "debian11":
                    print("SKIP  %s %s" % (c.name, why))
            cases = [c for c in cases if c.root != "debian11"]
            if not cases:
                return SKIP
    return run_cases(cases, lambda case: run_case(case, pack, loaders, work, debian_root), 20)

if __name__ == "__main__":
    sys.exit(main(sys.argv))
