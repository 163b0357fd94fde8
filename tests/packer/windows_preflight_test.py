# SPDX-License-Identifier: Zlib
"""What real Windows refuses and Wine lets through, told by create and verify before
a setup ships: programs that must run as administrator in a setup whose loader may
not, 32-bit setups that installer detection takes for installers, DLLs that neither
the setup nor Windows carries, programs cut short. The fixtures are real programs,
made here: NSIS installers (makensis), and programs built with mingw-w64's compilers;
a test whose tool is missing is skipped with the reason.

usage: windows_preflight_test.py PATH/TO/setup-pack   (the loaders beside it)
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from packtest import LOADERS as LOADER_NAMES, call, make_nsis  # noqa: E402

PACK = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
HERE = os.path.dirname(PACK or ".")
LOADERS = {t: os.path.join(HERE, LOADER_NAMES[t]) for t in ("win64", "win32")}
LEVELS = ["", "asInvoker", "highestAvailable", "requireAdministrator"]


def make_installer(folder, out, level):
    """A silent installer that puts a file under Program Files and writes an
    uninstall key; `level` is its RequestExecutionLevel ("" for NSIS's default)."""
    if not shutil.which("makensis"):
        raise unittest.SkipTest("makensis is missing (Debian's nsis; scripts/setup.sh installs it)")
    return make_nsis(folder, out, "Acme Preflight", "AcmePreflight", "Acme Preflight", level)


def tool(name):
    path = shutil.which(name)
    if not path:
        raise unittest.SkipTest("%s is missing (mingw-w64; scripts/setup.sh installs it)" % name)
    return path


def compile_c(folder, compiler, source, out, *flags):
    src = os.path.join(folder, out + (".cpp" if compiler.endswith("g++") else ".c"))
    with open(src, "w") as f:
        f.write(source)
    subprocess.run([tool(compiler), "-O1", "-s", "-o", os.path.join(folder, out), src] + list(flags),
                   cwd=folder, check=True)
    return os.path.join(folder, out)


def set_delay_directory(path, dll):
    """Points data directory 13 at the delay-load descriptor of `dll`, as Microsoft's
    linker does: GNU ld writes the descriptors (dlltool --output-delaylib) but leaves
    the directory empty."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    pe, = struct.unpack_from("<I", data, 0x3C)
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    sections = [struct.unpack_from("<IIII", data, pe + 24 + optional_size + 40 * i + 8) for i in range(count)]

    def rva(offset):
        for _, address, raw_size, raw in sections:
            if raw <= offset < raw + raw_size:
                return address + offset - raw
        raise AssertionError("offset %#x is in no section" % offset)

    name = rva(data.index(dll + b"\0"))
    descriptor = data.index(struct.pack("<II", 1, name))
    magic, = struct.unpack_from("<H", data, pe + 24)
    directories = pe + 24 + (112 if magic == 0x20B else 96)
    struct.pack_into("<II", data, directories + 8 * 13, rva(descriptor), 32)
    with open(path, "wb") as f:
        f.write(data)


MAIN_C = "int main(void) { return 0; }\n"
MAIN_CPP = "#include <iostream>\nint main() { std::cout << \"hello\" << std::endl; }\n"


class Preflight(unittest.TestCase):
    def setUp(self):
        missing = [p for p in LOADERS.values() if not os.path.isfile(p)]
        if missing:
            self.skipTest("no Windows loaders beside the packer (%s): build the shipped presets first" % missing)
        self.dir = tempfile.mkdtemp(prefix="preflight-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def pack(self, *args):
        p = call([PACK] + list(args), cwd=self.dir)
        return p.returncode, p.stderr.decode("utf-8", "replace")

    def warnings(self, err):
        return [line for line in err.splitlines() if "warning:" in line or "(refused by --strict)" in line]

    def check(self, out, args, expected):
        """create, verify, then both with --strict: `expected` (parts of the one warning
        each gives, or None) is said by both; with --strict both refuse and nothing is
        written."""
        rc, err = self.pack("create", "-o", out, *args)
        self.assertEqual(rc, 0, err)
        made = self.warnings(err)
        rc, verr = self.pack("verify", out)
        told = self.warnings(verr)
        if expected is None:
            self.assertEqual(made, [], err)
            self.assertEqual(told, [], verr)
            self.assertEqual(rc, 0, verr)
            return
        for lines, words in ((made, err), (told, verr)):
            self.assertEqual(len(lines), 1, words)
            for part in expected:
                self.assertIn(part, lines[0])
        with open(os.path.join(self.dir, out), "rb") as f:
            setup = f.read()
        rc, verr = self.pack("verify", "--strict", out)
        self.assertEqual(rc, 1, verr)
        self.assertIn("(refused by --strict)", verr)
        os.remove(os.path.join(self.dir, out))
        rc, err = self.pack("create", "--strict", "-o", out, *args)
        self.assertEqual(rc, 1, err)
        self.assertIn("(refused by --strict)", err)
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(out)], [])
        # A warning changes nothing of what is made.
        rc, err = self.pack("create", "-o", out, *args)
        self.assertEqual(rc, 0, err)
        with open(os.path.join(self.dir, out), "rb") as f:
            self.assertEqual(f.read(), setup)

    def test_nsis_installers_by_level(self):
        admin = make_installer(self.dir, "acme-installer.exe", "")
        user = make_installer(self.dir, "acme-user.exe", "user")
        for target in ("win64", "win32"):
            for level in LEVELS:
                for installer in (admin, user):
                    name = os.path.basename(installer)
                    with self.subTest(target=target, level=level, installer=name):
                        args = ["--target", target] + (["--execution-level", level] if level else [])
                        args += ["--run", name, name]
                        # No keyword of installer detection in the setup's own name.
                        out = "Acme-%s-%s-%s.exe" % (target, level or "none", "admin" if installer == admin else "user")
                        needs = name == "acme-installer.exe" and level != "requireAdministrator"
                        self.check(out, args, [
                            '"%s" runs only as administrator (it asks for requireAdministrator in its manifest)'
                            % name,
                            "a loader not running as administrator cannot start it",
                            "make the setup with --execution-level requireAdministrator"] if needs else None)

    def test_installer_detection(self):
        prog32 = compile_c(self.dir, "i686-w64-mingw32-gcc", MAIN_C, "update.exe")
        shutil.copy(prog32, os.path.join(self.dir, "tool.exe"))
        compile_c(self.dir, "x86_64-w64-mingw32-gcc", MAIN_C, "setup.exe")
        rc_file = os.path.join(self.dir, "version.rc")
        with open(rc_file, "w") as f:
            f.write('1 VERSIONINFO\nBEGIN\n BLOCK "StringFileInfo"\n BEGIN\n  BLOCK "040904b0"\n  BEGIN\n'
                    '   VALUE "FileDescription", "Acme Setup"\n  END\n END\nEND\n')
        subprocess.run([tool("i686-w64-mingw32-windres"), rc_file, "-O", "coff", "-o",
                        os.path.join(self.dir, "version.o")], check=True)
        compile_c(self.dir, "i686-w64-mingw32-gcc", MAIN_C, "acme.exe", os.path.join(self.dir, "version.o"))
        detected = ["runs only as administrator (it has no execution level, and Windows' installer detection "
                    "takes it for an installer", "make the setup with --execution-level requireAdministrator"]
        cases = [
            ("update.exe", detected + ['("update" in its file name "update.exe")']),
            ("acme.exe", detected + ['("setup" in its version information\'s FileDescription "Acme Setup")']),
            ("tool.exe", None),
            ("setup.exe", None),  # a 64-bit program is never taken for an installer
        ]
        for target in ("win64", "win32"):
            for i, (name, expected) in enumerate(cases):
                if target == "win32" and name == "setup.exe":
                    continue  # an x64 program in a win32 setup is another warning
                with self.subTest(target=target, entry=name):
                    self.check("Tools-%s-%d.exe" % (target, i), ["--target", target, "--run", name, name], expected)

    def test_setup_taken_for_an_installer(self):
        compile_c(self.dir, "i686-w64-mingw32-gcc", MAIN_C, "tool.exe")
        make_installer(self.dir, "acme-installer.exe", "")
        asked = "so Windows asks every user to let it run as administrator"
        cases = [
            # By its name, with no program that needs administrator.
            ("ninja-setup-1.13.0-win32.exe", [], "tool.exe",
             [asked, '"setup" in its file name "ninja-setup-1.13.0-win32.exe"',
              "make it with --execution-level asInvoker, as none of its programs needs administrator"]),
            # By the version information the publisher gave it.
            ("Acme.exe", ["--version-info", "ProductName=Acme Updater", "--version-info", "FileVersion=1.0"],
             "tool.exe", [asked, "\"update\" in its version information's ProductName \"Acme Updater\""]),
            # With one that does: requireAdministrator is the mend, and the program starts.
            ("AcmeSetup.exe", [], "acme-installer.exe",
             [asked, 'make it with --execution-level requireAdministrator, which ', '"acme-installer.exe" needs']),
            # Neither: the loader's own version information is not the publisher's.
            ("Acme.exe", [], "tool.exe", None),
        ]
        for out, extra, entry, expected in cases:
            with self.subTest(out=out, extra=extra, entry=entry):
                self.check(out, ["--target", "win32"] + extra + ["--run", entry, entry], expected)
                if expected:  # a level given, whatever it is, is no installer detection
                    self.check(out, ["--target", "win32", "--execution-level", "requireAdministrator"] + extra +
                               ["--run", entry, entry], None)
                    rc, err = self.pack("create", "-o", "x64-" + out, "--target", "win64", *extra, "--run", entry,
                                        entry)
                    self.assertNotIn("asks every user", err)

    def test_imports(self):
        # The DLLs of mingw-w64's runtime that a g++ program linked without -static
        # imports (objdump -p): the 32-bit one also takes libgcc's.
        for compiler, target, missing in (("x86_64-w64-mingw32-g++", "win64", ["libstdc++-6.dll"]),
                                          ("i686-w64-mingw32-g++", "win32",
                                           ["libgcc_s_dw2-1.dll", "libstdc++-6.dll"])):
            with self.subTest(target=target):
                dynamic = compile_c(self.dir, compiler, MAIN_CPP, "dyn-%s.exe" % target)
                compile_c(self.dir, compiler, MAIN_CPP, "static-%s.exe" % target, "-static")
                name = os.path.basename(dynamic)
                rc, err = self.pack("create", "-o", "dyn-%s-setup.exe" % target, "--target", target,
                                    "--execution-level", "asInvoker", "--run", name, name)
                self.assertEqual(rc, 0, err)
                lines = self.warnings(err)
                self.assertTrue(any('"libstdc++-6.dll", which neither the setup nor Windows carries' in w and
                                    "link the program with -static" in w for w in lines), err)
                # One warning for each DLL that is missing, naming it.
                self.assertEqual(len(lines), len(missing), err)
                for dll in missing:
                    self.assertEqual(len([w for w in lines if '"%s", which neither' % dll in w]), 1, err)
                self.check("static-%s-setup.exe" % target, ["--target", target, "--execution-level", "asInvoker",
                                                             "--run", "static-%s.exe" % target,
                                                             "static-%s.exe" % target], None)

        # A DLL of the program's own: carried, no word; left out, the warning; its own
        # imports are followed (a DLL that imports one that is missing), cycles and all.
        dlltool = tool("x86_64-w64-mingw32-dlltool")
        compile_c(self.dir, "x86_64-w64-mingw32-gcc",
                  "__declspec(dllexport) int lz4_version(void) { return 194; }\n", "liblz4.dll", "-shared")
        compile_c(self.dir, "x86_64-w64-mingw32-gcc",
                  "__declspec(dllimport) int lz4_version(void);\n"
                  "__declspec(dllexport) int extra(void) { return lz4_version(); }\n", "libextra.dll", "-shared",
                  os.path.join(self.dir, "liblz4.dll"))
        compile_c(self.dir, "x86_64-w64-mingw32-gcc",
                  "__declspec(dllimport) int extra(void);\nint main(void) { return extra() == 194 ? 0 : 1; }\n",
                  "app.exe", os.path.join(self.dir, "libextra.dll"))
        opts = ["--target", "win64", "--execution-level", "asInvoker", "--run", "app.exe", "app.exe"]
        # Carried in another case of letters, as Windows finds it.
        shutil.copy(os.path.join(self.dir, "liblz4.dll"), os.path.join(self.dir, "LibLZ4.Dll"))
        self.check("app-whole.exe", opts + ["libextra.dll", "LibLZ4.Dll"], None)
        self.check("app-no-lz4.exe", opts + ["libextra.dll"],
                   ['"app.exe" needs "liblz4.dll" (imported by the setup\'s "libextra.dll"), which '
                    "neither the setup nor Windows carries", "carry it in the setup"])
        self.check("app-none.exe", opts, ['"app.exe" imports "libextra.dll", which neither'])
        # Delay-loaded: the program starts, and fails where it first calls into it.
        with open(os.path.join(self.dir, "liblz4.def"), "w") as f:
            f.write("LIBRARY liblz4.dll\nEXPORTS\n  lz4_version\n")
        subprocess.run([dlltool, "--input-def", "liblz4.def", "--output-delaylib", "liblz4-delay.a"],
                       cwd=self.dir, check=True)
        compile_c(self.dir, "x86_64-w64-mingw32-gcc",
                  "int lz4_version(void);\nint main(int argc, char** argv) { return argc > 5 ? lz4_version() : 0; }\n",
                  "lazy.exe", os.path.join(self.dir, "liblz4-delay.a"))
        set_delay_directory(os.path.join(self.dir, "lazy.exe"), b"liblz4.dll")
        lazy = ["--target", "win64", "--execution-level", "asInvoker", "--run", "lazy.exe", "lazy.exe"]
        self.check("lazy-carried.exe", lazy + ["liblz4.dll"], None)
        self.check("lazy-missing.exe", lazy, ['"lazy.exe" delay-loads "liblz4.dll"',
                                               "Windows starts the program, but it fails where it first calls"])

    def test_cut_short(self):
        prog = compile_c(self.dir, "x86_64-w64-mingw32-g++", MAIN_CPP, "whole.exe", "-static")
        with open(prog, "rb") as f:
            data = f.read()
        self.assertGreater(len(data), 200 * 1024)
        with open(os.path.join(self.dir, "cut.exe"), "wb") as f:
            f.write(data[:100 * 1024])
        self.check("cut-setup.exe", ["--target", "win64", "--execution-level", "asInvoker", "--run", "cut.exe",
                                     "cut.exe"],
                   ['"cut.exe" is marked to run, but it is cut short: its section', "past the end of the file "
                    "(102400 bytes); Windows cannot load it"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
