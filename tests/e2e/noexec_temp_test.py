# SPDX-License-Identifier: Zlib
"""Where a Linux setup unpacks when temporary folders do not let programs run.

usage: noexec_temp_test.py SETUP_PACK LOADER WORK

Each case runs a setup (LOADER with a flagged "#!" script and a data file) in a
mount namespace of its own, where tmpfs file systems mounted over $TMPDIR, /tmp,
$XDG_RUNTIME_DIR, /var/tmp and $HOME, some of them noexec, stand for a hardened
machine; the machine's own folders are never touched. The script records the
folder it ran from. Checks: the setup unpacks into the first folder where
programs can run, its program runs from there, and nothing is left in any of the
folders; with every one of them noexec, the setup unpacks into $TMPDIR, says in one
line on stderr which program it could not start and why, and leaves nothing.

As root the namespace is made with "unshare --mount"; otherwise with "unshare -rm"
where the kernel lets users make one. Where neither can, the test is skipped
(exit 77) with the reason. The cases mount over /tmp and /var/tmp: a WORK that
lies there is replaced by a fresh folder in the home folder, removed at the end.
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# The folders a setup may take, in the order it takes them, by where a case's
# stands: $TMPDIR, /tmp, $XDG_RUNTIME_DIR, /var/tmp and $HOME.
CANDIDATES = ["tmpdir", "/tmp", "xdg", "/var/tmp", "home"]

# Each case: which candidates are noexec, which are missing or a file instead of
# a folder ($TMPDIR only), and where the program must run ("cannot": nowhere).
CASES = [
    dict(name="tmpdir_noexec", noexec={"tmpdir"}, runs_in="/tmp"),
    dict(name="tmpdir_missing", tmpdir="missing", runs_in="/tmp"),
    dict(name="tmpdir_is_a_file", tmpdir="file", runs_in="/tmp"),
    dict(name="tmpdir_and_tmp_noexec", noexec={"tmpdir", "/tmp"}, runs_in="xdg"),
    dict(name="all_but_home_noexec", noexec={"tmpdir", "/tmp", "xdg", "/var/tmp"}, runs_in="home"),
    dict(name="every_folder_noexec", noexec={"tmpdir", "/tmp", "xdg", "/var/tmp", "home"}, runs_in="cannot"),
]

SCRIPT = '#!/bin/sh\necho "$(dirname "$0")" >> "$NOEXEC_LOG"\n'


def namespace_command():
    """The command that runs a shell in a mount namespace of its own, or the reason
    why none can be made."""
    tries = [["unshare", "--mount", "--propagation", "private"]] if os.geteuid() == 0 else []
    tries.append(["unshare", "-rm", "--propagation", "private"])
    why = []
    for command in tries:
        p = subprocess.run(command + ["sh", "-c", "mount -t tmpfs tmpfs /tmp"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        if p.returncode == 0:
            return command, None
        why.append("%s: %s" % (" ".join(command), p.stdout.decode("latin-1").strip()))
    return None, "no mount namespace can be made here (" + "; ".join(why) + ")"


def run_case(case, namespace, setup, work):
    folder = os.path.join(work, case["name"])
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    places = {"tmpdir": os.path.join(folder, "tmpdir"), "/tmp": "/tmp", "xdg": os.path.join(folder, "xdg"),
              "/var/tmp": "/var/tmp", "home": os.path.join(folder, "home")}
    for key in ("tmpdir", "xdg", "home"):
        os.makedirs(places[key])
    if case.get("tmpdir") == "missing":
        os.rmdir(places["tmpdir"])
    elif case.get("tmpdir") == "file":
        os.rmdir(places["tmpdir"])
        with open(places["tmpdir"], "w") as f:
            f.write("a file where the temporary folder should be\n")
    log = os.path.join(folder, "ran.log")
    listing = os.path.join(folder, "left.txt")
    # Every candidate that is a folder gets a fresh tmpfs of its own, noexec or not,
    # so that what the setup leaves in it can be seen and the machine's stays as it is.
    # A missing $TMPDIR, or a file in its place, gets none.
    folders = [key for key in CANDIDATES if not (key == "tmpdir" and case.get("tmpdir"))]
    mounts = []
    for key in folders:
        options = "noexec,mode=1777" if key in case.get("noexec", ()) else "mode=1777"
        mounts.append("mount -t tmpfs -o %s tmpfs %s" % (options, shlex.quote(places[key])))
    looked = [places[key] for key in folders]
    shell = " && ".join(mounts + [
        "cd %s" % shlex.quote(folder),
        "%s 2>%s; echo $? > %s" % (shlex.quote(setup), shlex.quote(os.path.join(folder, "stderr")),
                                  shlex.quote(os.path.join(folder, "code"))),
        "for d in %s; do echo \"$d: $(ls -A \"$d\" | tr '\\n' ' ')\"; done > %s"
        % (" ".join(shlex.quote(p) for p in looked), shlex.quote(listing)),
    ])
    env = dict(os.environ, TMPDIR=places["tmpdir"], XDG_RUNTIME_DIR=places["xdg"], HOME=places["home"],
               NOEXEC_LOG=log)
    p = subprocess.run(namespace + ["sh", "-c", shell], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=120)
    if p.returncode != 0:
        return "the namespace's commands failed (%d): %s" % (p.returncode, p.stdout.decode("latin-1"))
    with open(os.path.join(folder, "code")) as f:
        code = f.read().strip()
    with open(os.path.join(folder, "stderr"), encoding="latin-1") as f:
        stderr = f.read()
    ran = open(log).read().splitlines() if os.path.exists(log) else []
    with open(listing) as f:
        left = [line for line in f.read().splitlines() if not line.endswith(": ")]
    problems = []
    if code != "0":
        problems.append("exit code %s" % code)
    if left:
        problems.append("left behind: %s" % left)
    where = case["runs_in"]
    if where == "cannot":
        lines = stderr.splitlines()
        prefix = "setup-loader: cannot start " + places["tmpdir"] + "/TMP"
        reason = "/run.sh: its folder is on a file system that does not let programs run (mounted noexec)"
        if ran:
            problems.append("the program ran from %s" % ran)
        if len(lines) != 1 or not lines[0].startswith(prefix) or not lines[0].endswith(reason):
            problems.append("stderr %r, expected one line %r...%r" % (stderr, prefix, reason))
    else:
        base = places[where].rstrip("/") + "/TMP"
        if len(ran) != 1 or not ran[0].startswith(base):
            problems.append("the program ran from %s, expected once from %s..." % (ran, base))
        if stderr:
            problems.append("stderr: %r" % stderr)
    return "; ".join(problems) or None


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    pack, loader, work = (os.path.abspath(a) for a in argv[1:])
    # The cases mount over /tmp and /var/tmp: a build tree there (a clone in /tmp)
    # works in a folder of the home folder instead, removed at the end.
    moved = None
    if under_mounted(work):
        home = os.path.abspath(os.path.expanduser("~"))
        if under_mounted(home) or not os.path.isdir(home):
            print("SKIP: WORK %s and the home folder %s both lie where the cases mount over (/tmp, /var/tmp)"
                  % (work, home))
            return SKIP
        moved = tempfile.mkdtemp(prefix="setup-loader-noexec-", dir=home)
        work = moved
        keep_sanitizer_files(moved)
    try:
        return run_cases(pack, loader, work)
    finally:
        if moved:
            shutil.rmtree(moved, ignore_errors=True)


def keep_sanitizer_files(folder):
    """A sanitizer build's loader reads its suppressions file when it starts: one
    named in /tmp would be hidden by the cases' mounts, so it is read from a copy."""
    for variable in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
        items = os.environ.get(variable, "").split(":")
        for i, item in enumerate(items):
            key, _, path = item.partition("=")
            if key == "suppressions" and under_mounted(os.path.abspath(path)) and os.path.isfile(path):
                copy = os.path.join(folder, variable.lower() + "-" + os.path.basename(path))
                shutil.copyfile(path, copy)
                items[i] = "suppressions=" + copy
        if variable in os.environ:
            os.environ[variable] = ":".join(items)


def under_mounted(path):
    return any(path == folder or path.startswith(folder + "/") for folder in ("/tmp", "/var/tmp"))


def run_cases(pack, loader, work):
    if not shutil.which("unshare"):
        print("SKIP: unshare is missing (util-linux)")
        return SKIP
    namespace, why = namespace_command()
    if not namespace:
        print("SKIP: " + why)
        return SKIP
    os.makedirs(work, exist_ok=True)
    files = os.path.join(work, "files")
    os.makedirs(files, exist_ok=True)
    with open(os.path.join(files, "run.sh"), "w") as f:
        f.write(SCRIPT)
    with open(os.path.join(files, "notes.txt"), "w") as f:
        f.write("plain text\n")
    setup = os.path.join(work, "setup")
    p = subprocess.run([pack, "create", "-o", setup, "--stub", loader, "--run", "run.sh",
                        os.path.join(files, "run.sh"), os.path.join(files, "notes.txt")],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        print("FAIL: setup-pack failed: %s" % p.stdout.decode("latin-1"))
        return 1
    failed = 0
    for case in CASES:
        problem = run_case(case, namespace, setup, work)
        print("%s  %-24s %s" % ("FAIL" if problem else "ok  ", case["name"], problem or ""))
        failed += bool(problem)
    print("%d passed, %d failed (namespace: %s)" % (len(CASES) - failed, failed, " ".join(namespace)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
