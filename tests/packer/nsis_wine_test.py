# SPDX-License-Identifier: Zlib
"""A setup that asks for administrator runs a real installer that asks for it too.

usage: nsis_wine_test.py PATH/TO/native/setup-pack TARGET PATH/TO/tests/wine/run.sh

The installer is made here by Debian's makensis with NSIS's default execution
level (requireAdministrator, the one create warns of in a setup whose loader may
not run as administrator), silent, putting a file under $PROGRAMFILES and writing
an uninstall key under HKLM. The native packer makes a setup of it with the
loader of TARGET (win64 or win32) and `--execution-level requireAdministrator`,
which it must make without a warning, and the setup is started under Wine in the
prefix of the session (SETUP_WINE_HOME): the installer's file must then be in the
prefix's Program Files, its key in the registry, and nothing new left in the
user's Temp folder. An NSIS installer is a 32-bit program: in a 64-bit prefix it
writes to "Program Files (x86)" and to the 32-bit view of the registry
(WOW6432Node), which is where the test looks. What the installer made is removed
again at the end, and before the run should an interrupted one have left it.

A run that Wine itself ended (tests/wine/hiccup.py) is started once more; what it
left in Temp is removed first. Exits 77 (skipped), with the reason, where makensis
or the loader is missing.
"""

import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "wine"))
import hiccup  # noqa: E402
from packtest import LOADERS, call, make_nsis, pe_machine  # noqa: E402

UNINSTALL = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"


class Failure(Exception):
    pass


def check(ok, message, *args):
    if not ok:
        raise Failure(message % args if args else message)


class Wine:
    def __init__(self, run_sh):
        self.run_sh = run_sh
        self.home = os.environ.get("SETUP_WINE_HOME") or "/tmp/setup-loader-wine-%d" % os.getuid()
        self.prefix = os.path.join(self.home, "prefix")

    def run(self, *command, debug=None, before_again=None, timeout=300):
        """Runs a Windows program to its end, once more when Wine itself failed;
        its exit code, stdout and stderr (text)."""
        env = dict(os.environ)
        if debug:
            env["SETUP_WINE_DEBUG"] = debug
        p = hiccup.run_once_more((self.run_sh,) + command, name=os.path.basename(command[0]),
                                 before_again=before_again, env=env, stdin=subprocess.DEVNULL, timeout=timeout)
        out, err = p.stdout.decode("latin-1"), p.stderr.decode("latin-1")
        check(p.returncode != 125, "Wine cannot be set up: %s", err.strip())
        return p.returncode, out, err

    def reg(self, *args):
        return self.run(os.path.join(self.prefix, "drive_c", "windows", "system32", "reg.exe"), *args)

    def user_temp(self):
        """The user's Temp folder in the prefix."""
        users = os.path.join(self.prefix, "drive_c", "users")
        check(os.path.isdir(users), "no users folder in the prefix %s: is the Wine session up?", self.prefix)
        found = [os.path.join(users, u, "Temp") for u in sorted(os.listdir(users))
                 if u != "Public" and os.path.isdir(os.path.join(users, u, "Temp"))]
        check(len(found) == 1, "cannot tell the user's Temp folder among %s", os.listdir(users))
        return found[0]


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    pack, target, run_sh = os.path.abspath(argv[1]), argv[2], os.path.abspath(argv[3])
    loader = os.path.join(os.path.dirname(pack), LOADERS[target])
    if not os.path.isfile(loader):
        print("skipped: no %s loader beside the packer (%s): build the shipped presets first" % (target, loader))
        return SKIP
    if not shutil.which("makensis"):
        print("skipped: makensis is missing (Debian's nsis; scripts/setup.sh installs it)")
        return SKIP
    wine = Wine(run_sh)
    # Names of this build's own, so that the two builds' tests meet in nothing the
    # installer makes.
    folder, key, display = "Acme Wine %s" % target, "AcmeWineTest-%s" % target, "Acme Wine Test %s" % target
    work = tempfile.mkdtemp(prefix="nsis-wine-%s-" % target)
    installed = None
    view = None
    try:
        installer = make_nsis(work, "acme-installer.exe", folder, key, display,
                              payload="acme payload for %s\n" % target)

        # Where the installer writes, as Windows keeps a 32-bit program's view of a
        # 64-bit system apart.
        drive_c = os.path.join(wine.prefix, "drive_c")
        wow64 = os.path.isdir(os.path.join(drive_c, "Program Files (x86)"))
        is32 = pe_machine(installer) == 0x14C
        program_files = "Program Files (x86)" if is32 and wow64 else "Program Files"
        view = "/reg:32" if is32 else "/reg:64"
        installed = os.path.join(drive_c, program_files, folder)

        def key_query():
            return wine.reg("query", UNINSTALL + key, "/v", "DisplayName", view)

        def remove_installed():
            shutil.rmtree(installed, ignore_errors=True)
            code, _, _ = key_query()
            if code == 0:
                code, out, err = wine.reg("delete", UNINSTALL + key, view, "/f")
                check(code == 0, "reg delete of %s ended with %d: %s", key, code, hiccup.output(out, err))

        remove_installed()
        code, _, _ = key_query()
        check(code != 0 and not os.path.exists(installed), "the installer's files or key are there before it ran")

        setup = os.path.join(work, "AcmeWine-%s.exe" % target)
        p = call([pack, "create", "-o", setup, "--target", target, "--execution-level",
                  "requireAdministrator", "--run", "acme-installer.exe", "acme-installer.exe"], cwd=work)
        err = p.stderr.decode("utf-8", "replace")
        check(p.returncode == 0, "create ended with %d: %s", p.returncode, err)
        check("warning:" not in err, "create warned of a setup that asks for administrator: %s", err)

        temp = wine.user_temp()
        before = sorted(os.listdir(temp))

        def clear_temp():
            for name in sorted(set(os.listdir(temp)) - set(before)):
                path = os.path.join(temp, name)
                print("removing %s, left by the run that Wine ended" % path)
                shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)

        code, out, err = wine.run(setup, debug="-all,err+all", before_again=clear_temp)
        check(code == 0, "the setup ended with %d; %s", code, hiccup.output(out, err))

        payload = os.path.join(installed, "payload.txt")
        check(os.path.isfile(payload), "the installer did not run: no %s (%s holds %s)", payload,
              os.path.join(drive_c, program_files),
              sorted(os.listdir(os.path.join(drive_c, program_files))))
        with open(payload) as f:
            check(f.read() == "acme payload for %s\n" % target, "%s holds other text than the payload", payload)
        code, out, err = key_query()
        check(code == 0 and display in out, "the uninstall key %s is not in the registry (%s): %s", key, view,
              hiccup.output(out, err))
        left = sorted(set(os.listdir(temp)) - set(before))
        check(left == [], "left in the user's Temp folder %s: %s", temp, left)
        print("ok: the %s setup with requireAdministrator ran the NSIS installer: %s and the key %s (%s) are "
              "there, and nothing is left in Temp" % (target, payload, key, view))

        remove_installed()
        code, _, _ = key_query()
        check(code != 0 and not os.path.exists(installed), "what the installer made could not be removed")
        installed = None
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        if installed:
            shutil.rmtree(installed, ignore_errors=True)
            if view:
                wine.reg("delete", UNINSTALL + key, view, "/f")
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
