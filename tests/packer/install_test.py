# SPDX-License-Identifier: Zlib
"""The packer as a user installs it: `cmake --install` into a prefix, and the Debian
package unpacked with `dpkg-deb -x` into a root of its own. Nothing is installed on
the machine.

usage: install_test.py BUILD_DIR VERSION [--package SOURCE_DIR WIN64_BIN WIN32_BIN]

With --package, scripts/package.sh makes the packages from the builds given (lintian
checks the .deb when it is there) into a scratch folder.

Each installed packer, run from where it was installed, must find its loaders
relative to itself and make a setup for every target (native, linux-x64,
linux-arm64, win32, win64) that `verify` passes, with the installed loader in
front; the native setup is run, and its program must run. `native` is the static
linux-x64 loader, and the Linux loaders installed need no shared library.
"""

import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import setup_reader  # noqa: E402
from packtest import LOADERS, call  # noqa: E402

BUILD = os.path.abspath(sys.argv.pop(1))
VERSION = sys.argv.pop(1)
PACKAGE = None
if len(sys.argv) >= 5 and sys.argv[1] == "--package":
    PACKAGE = [os.path.abspath(a) for a in sys.argv[2:5]]
    del sys.argv[1:5]

KINDS = {"native": "Linux x86-64 program", "linux-x64": "Linux x86-64 program", "linux-arm64": "Linux arm64 program",
         "win32": "Windows x86 program", "win64": "Windows x64 program"}
LINUX_LOADERS = ["setup-loader-linux-x64", "setup-loader-linux-arm64"]
CMAKE_PACKAGE = ["SetupPackConfig.cmake", "SetupPackConfigVersion.cmake", "SetupPackCPack.cmake",
                 "SetupPackCheck.cmake", "SetupPackLocation.cmake"]
INSTALLED = sorted(["bin/setup-pack", "share/man/man1/setup-pack.1", "share/doc/setup-pack/packer.md",
                    "share/doc/setup-pack/format.md"] + ["lib/setup-pack/" + n for n in set(LOADERS.values())] +
                   ["lib/cmake/SetupPack/" + n for n in CMAKE_PACKAGE])


def files_under(root):
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return sorted(found)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def packer_found_by_cmake(prefix):
    """The packer that find_package(SetupPack) finds under PREFIX (CMAKE_PREFIX_PATH)."""
    project = tempfile.mkdtemp(prefix="installed-find-")
    try:
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.19)\nproject(find NONE)\n"
                    "find_package(SetupPack %s REQUIRED)\n"
                    "get_target_property(_p SetupPack::setup-pack IMPORTED_LOCATION)\n"
                    "message(STATUS \"packer: ${_p}\")\n" % VERSION)
        p = call(["cmake", "-S", project, "-B", os.path.join(project, "build"), "-DCMAKE_PREFIX_PATH=" + prefix])
        out = p.stdout.decode()
        assert p.returncode == 0, p.stderr.decode()
        return re.search(r"^-- packer: (.*)$", out, re.M).group(1)
    finally:
        shutil.rmtree(project, True)


class InstalledPacker:
    """Checks shared by the packer of `cmake --install` and that of the package."""

    def check_static_loaders(self, loader_dir):
        # Programs with no interpreter and no shared library: they start on any Linux.
        for name in LINUX_LOADERS:
            path = os.path.join(loader_dir, name)
            self.assertTrue(os.access(path, os.X_OK), name)
            headers = call(["readelf", "-l", "-d", path]).stdout.decode()
            self.assertIn("Elf file type is EXEC", headers, name)
            self.assertNotIn("INTERP", headers, name)
            self.assertNotIn("NEEDED", headers, name)

    def check_makes_setups(self, packer, loader_dir):
        work = tempfile.mkdtemp(prefix="installed-work-")
        self.addCleanup(shutil.rmtree, work, True)
        script = b'#!/bin/sh\necho "ran from $(dirname "$0")" > "$SETUP_TEST_OUT"\n'
        batch = b"@echo ran> \"%SETUP_TEST_OUT%\"\r\n"
        for name, data in (("install.sh", script), ("install.bat", batch), ("notes.txt", b"notes\n" * 500)):
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        rc, out, _ = self.pack(packer, work, "--version")
        self.assertEqual((rc, out), (0, "setup-pack %s\n" % VERSION))
        for target, loader_name in LOADERS.items():
            with self.subTest(target=target):
                loader = os.path.join(loader_dir, loader_name)
                windows = target.startswith("win")
                setup = "demo-" + target + (".exe" if windows else "")
                program = "install.bat" if windows else "install.sh"
                rc, out, err = self.pack(packer, work, "create", "-o", setup, "--target", target,
                                         "--run", program, program, "notes.txt")
                self.assertEqual((rc, err), (0, ""))
                self.assertIn("(loader %s)" % os.path.normpath(loader), out)
                made = read(os.path.join(work, setup))
                self.assertEqual(made[:os.path.getsize(loader)], read(loader))
                parsed = setup_reader.Setup(made)
                self.assertEqual([e.name for e in parsed.entries], [program.encode(), b"notes.txt"])
                self.assertEqual(parsed.entries[0].content, batch if windows else script)
                rc, out, err = self.pack(packer, work, "verify", setup)
                self.assertEqual((rc, err), (0, ""), out)
                # The installed packer tells its own loaders, wherever the prefix went.
                shipped = "the %s loader of setup-pack %s" % (target.replace("native", "linux-x64"), VERSION)
                self.assertIn("%s: loader: %s\n" % (setup, shipped), out)
                rc, out, _ = self.pack(packer, work, "list", setup)
                self.assertIn("(%s)" % KINDS[target], out)
                self.assertIn("loader origin: %s\n" % shipped, out)
                # The hash by which a user checks that the loader is the one released.
                self.assertIn("loader sha256: %s\n" % hashlib.sha256(read(loader)).hexdigest(), out)
        # The native setup, started: its program runs from the loader's folder.
        temp = os.path.join(work, "temp")
        os.mkdir(temp)
        marker = os.path.join(work, "ran.txt")
        env = dict(os.environ, TMPDIR=temp, SETUP_TEST_OUT=marker)
        p = call([os.path.join(work, "demo-native")], env=env, stdin=subprocess.DEVNULL)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(read(marker).startswith(b"ran from " + temp.encode()), read(marker))
        self.assertEqual(os.listdir(temp), [], "the loader left files behind")

    def pack(self, packer, cwd, *args):
        p = call([packer] + list(args), cwd=cwd)
        return p.returncode, p.stdout.decode(), p.stderr.decode()


class CmakeInstall(InstalledPacker, unittest.TestCase):
    def setUp(self):
        self.prefix = tempfile.mkdtemp(prefix="installed-prefix-")
        self.addCleanup(shutil.rmtree, self.prefix, True)
        p = call(["cmake", "--install", BUILD, "--prefix", self.prefix])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotIn(b"Warning", p.stderr, "a loader was not installed")

    def test_layout_and_setups_for_every_target(self):
        self.assertEqual(files_under(self.prefix), INSTALLED)
        self.assertTrue(os.access(os.path.join(self.prefix, "bin/setup-pack"), os.X_OK))
        # The installed loaders are the builds' own (the native build keeps copies beside its packer).
        for name in set(LOADERS.values()):
            self.assertEqual(read(os.path.join(self.prefix, "lib/setup-pack", name)), read(os.path.join(BUILD, "bin", name)))
        self.check_static_loaders(os.path.join(self.prefix, "lib/setup-pack"))
        self.check_makes_setups(os.path.join(self.prefix, "bin/setup-pack"),
                                os.path.join(self.prefix, "lib/setup-pack"))
        self.check_doc_links(os.path.join(self.prefix, "share/doc/setup-pack"))

    def check_doc_links(self, doc_dir):
        # Every relative link of the installed documents reaches an installed file.
        for name in sorted(os.listdir(doc_dir)):
            with open(os.path.join(doc_dir, name), encoding="utf-8") as f:
                text = f.read()
            for target in re.findall(r"\]\(([^)#]+)(?:#[^)]*)?\)", text):
                if re.match(r"^[a-z]+:", target):
                    continue
                with self.subTest(document=name, link=target):
                    self.assertTrue(os.path.isfile(os.path.normpath(os.path.join(doc_dir, target))),
                                    "%s links to %s, which is not installed" % (name, target))

    def test_moved_prefix(self):
        # Relative to itself: the whole prefix moved elsewhere still works.
        moved = os.path.join(tempfile.mkdtemp(prefix="installed-moved-"), "elsewhere")
        self.addCleanup(shutil.rmtree, os.path.dirname(moved), True)
        shutil.move(self.prefix, moved)
        os.mkdir(self.prefix)
        self.check_makes_setups(os.path.join(moved, "bin/setup-pack"), os.path.join(moved, "lib/setup-pack"))
        # The CMake package finds the packer of the prefix it is in (tests/cmake/ builds with it).
        self.assertEqual(packer_found_by_cmake(moved), os.path.join(moved, "bin/setup-pack"))


@unittest.skipUnless(PACKAGE, "no --package")
class DebianPackage(InstalledPacker, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        source, cls.win64, cls.win32 = PACKAGE
        cls.source = source
        cls.out = tempfile.mkdtemp(prefix="package-out-")
        p = call(cls.package_command(cls.out), env=cls.environment(DEBFULLNAME="Jane Q. Packager",
                                                                    DEBEMAIL="jane@example.org"))
        cls.made = p
        arch = call(["dpkg", "--print-architecture"]).stdout.decode().strip()
        cls.deb = os.path.join(cls.out, "setup-pack_%s_%s.deb" % (VERSION, arch))
        cls.zip = os.path.join(cls.out, "setup-pack_%s_win64.zip" % VERSION)
        cls.root = os.path.join(cls.out, "root")
        if p.returncode == 0:
            call(["dpkg-deb", "-x", cls.deb, cls.root])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, True)

    @classmethod
    def package_command(cls, out, *extra):
        return [os.path.join(cls.source, "scripts/package.sh"), "--no-build", "--out", out, "--native", BUILD,
                "--win64-bin", cls.win64, "--win32-bin", cls.win32] + list(extra)

    @staticmethod
    def environment(**settings):
        env = {k: v for k, v in os.environ.items() if k not in ("DEBFULLNAME", "DEBEMAIL", "SOURCE_DATE_EPOCH")}
        env.update(settings)
        return env

    def setUp(self):
        self.assertEqual(self.made.returncode, 0, self.made.stderr.decode())

    def test_package_contents(self):
        self.assertNotIn(b"\nE: ", b"\n" + self.made.stderr, "lintian errors")
        fields = call(["dpkg-deb", "-f", self.deb, "Package", "Version", "Maintainer", "Depends"]).stdout.decode()
        self.assertIn("Package: setup-pack\nVersion: %s\nMaintainer: Jane Q. Packager <jane@example.org>\n"
                      % VERSION, fields)
        for dependency in ("libc6", "zlib1g"):
            self.assertIn(dependency, fields)
        usr = os.path.join(self.root, "usr")
        self.assertEqual(files_under(usr), sorted(
            [n for n in INSTALLED if not n.startswith("share/")] +
            ["share/man/man1/setup-pack.1.gz", "share/doc/setup-pack/packer.md.gz",
             "share/doc/setup-pack/format.md.gz", "share/doc/setup-pack/copyright",
             "share/doc/setup-pack/changelog.gz", "share/lintian/overrides/setup-pack"]))
        with gzip.open(os.path.join(usr, "share/man/man1/setup-pack.1.gz")) as f:
            self.assertEqual(f.read(), read(os.path.join(BUILD, "man/setup-pack.1")))
        # The ELF programs are stripped; the loaders are the builds' own.
        self.check_static_loaders(os.path.join(usr, "lib/setup-pack"))
        for name in LINUX_LOADERS:
            self.assertEqual(read(os.path.join(usr, "lib/setup-pack", name)), read(os.path.join(BUILD, "bin", name)))
        for program in ["bin/setup-pack"] + ["lib/setup-pack/" + n for n in LINUX_LOADERS]:
            sections = call(["readelf", "-S", os.path.join(usr, program)]).stdout
            self.assertNotIn(b".symtab", sections, program)
        for target, folder in (("win64", self.win64), ("win32", self.win32)):
            self.assertEqual(read(os.path.join(usr, "lib/setup-pack", LOADERS[target])),
                             read(os.path.join(folder, "setup-loader.exe")))
        # The project's files under the zlib licence, in the machine-readable format.
        copyright = read(os.path.join(usr, "share/doc/setup-pack/copyright")).decode()
        self.assertTrue(copyright.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                             "copyright-format/1.0/\n"), copyright[:100])
        self.assertIn("\nFiles: *\nCopyright: 2026 Setup Loader Project\nLicense: Zlib\n", copyright)
        self.assertNotIn("All rights reserved", copyright)
        # The published hashes: the packaged loaders, the packages.
        sums = dict(reversed(line.split("  ")) for line in read(os.path.join(self.out, "SHA256SUMS")).decode().splitlines())
        expected = {name: hashlib.sha256(read(os.path.join(usr, "lib/setup-pack", name))).hexdigest()
                    for name in LOADERS.values()}
        for package in (self.deb, self.zip):
            expected[os.path.basename(package)] = hashlib.sha256(read(package)).hexdigest()
        self.assertEqual(sums, expected)

    def test_maintainer_and_refusals(self):
        # Without DEBFULLNAME and DEBEMAIL: the placeholder, and one warning that says so.
        out = tempfile.mkdtemp(prefix="package-plain-")
        self.addCleanup(shutil.rmtree, out, True)
        p = call(self.package_command(out, "--no-lintian"), env=self.environment())
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual([line for line in p.stderr.decode().splitlines() if "warning" in line],
                         ["package: warning: DEBFULLNAME and DEBEMAIL are not set; the package's maintainer is "
                          "the placeholder Setup Loader Project <dev@example.invalid>"])
        maintainer = call(["dpkg-deb", "-f", os.path.join(out, os.path.basename(self.deb)), "Maintainer"])
        self.assertEqual(maintainer.stdout, b"Setup Loader Project <dev@example.invalid>\n")
        # The name may come with the address in DEBEMAIL, as Debian's tools allow.
        p = call(self.package_command(out, "--no-lintian"), env=self.environment(DEBEMAIL="Jane Doe <jd@example.org>"))
        self.assertEqual(p.returncode, 0, p.stderr)
        maintainer = call(["dpkg-deb", "-f", os.path.join(out, os.path.basename(self.deb)), "Maintainer"])
        self.assertEqual(maintainer.stdout, b"Jane Doe <jd@example.org>\n")

        # Refused with one line, before anything is made.
        for settings, says in (
                ({"SOURCE_DATE_EPOCH": "2026-12-14"}, "SOURCE_DATE_EPOCH must be a number"),
                ({"SOURCE_DATE_EPOCH": ""}, "SOURCE_DATE_EPOCH must be a number"),
                ({"DEBFULLNAME": "Jane Doe", "DEBEMAIL": "jane"}, "DEBEMAIL must be an e-mail address"),
                ({"DEBFULLNAME": "Jane Doe", "DEBEMAIL": "jane@localhost"}, "DEBEMAIL must be an e-mail address"),
                ({"DEBFULLNAME": "Jane Doe", "DEBEMAIL": "Jane <jane@example.org> x"}, "DEBEMAIL must be"),
                ({"DEBFULLNAME": "Jane Doe"}, "DEBEMAIL must be an e-mail address"),
                ({"DEBEMAIL": "jane@example.org"}, "DEBFULLNAME must name the maintainer"),
                ({"DEBFULLNAME": "Jane <Doe>", "DEBEMAIL": "jane@example.org"}, "DEBFULLNAME must name")):
            with self.subTest(settings=settings):
                refused = tempfile.mkdtemp(prefix="package-refused-")
                self.addCleanup(shutil.rmtree, refused, True)
                p = call(self.package_command(refused, "--no-lintian"), env=self.environment(**settings))
                self.assertEqual(p.returncode, 1)
                lines = p.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(says, lines[0])
                self.assertEqual(os.listdir(refused), [])

    def test_packaged_packer_makes_setups_for_every_target(self):
        self.check_makes_setups(os.path.join(self.root, "usr/bin/setup-pack"),
                                os.path.join(self.root, "usr/lib/setup-pack"))
        self.assertEqual(packer_found_by_cmake(os.path.join(self.root, "usr")),
                         os.path.join(self.root, "usr/bin/setup-pack"))

    def test_windows_zip(self):
        # setup-pack.exe with each loader beside it as setup-loader-<target>[.exe].
        top = "setup-pack-%s-win64/" % VERSION
        with zipfile.ZipFile(self.zip) as z:
            names = sorted(n for n in z.namelist() if not n.endswith("/"))
            self.assertEqual(names, sorted(top + n for n in ["setup-pack.exe", "packer.md", "format.md", "LICENSE.txt",
                                                             "copyright.txt"] + list(set(LOADERS.values())) +
                                                            ["cmake/" + n for n in CMAKE_PACKAGE]))
            for name in CMAKE_PACKAGE:
                if name != "SetupPackLocation.cmake":
                    self.assertEqual(z.read(top + "cmake/" + name),
                                     read(os.path.join(self.root, "usr/lib/cmake/SetupPack", name)))
            # The zip's CMake package, unpacked anywhere, finds the setup-pack.exe beside its folder.
            unpacked = tempfile.mkdtemp(prefix="package-unzipped-")
            self.addCleanup(shutil.rmtree, unpacked, True)
            z.extractall(unpacked)
            self.assertEqual(packer_found_by_cmake(os.path.join(unpacked, top)),
                             os.path.join(unpacked, top, "setup-pack.exe"))
            self.assertEqual(z.read(top + "LICENSE.txt"), read(os.path.join(self.source, "LICENSE")))
            self.assertEqual(z.read(top + "setup-pack.exe"), read(os.path.join(self.win64, "setup-pack.exe")))
            for name in set(LOADERS.values()):
                self.assertEqual(z.read(top + name), read(os.path.join(self.root, "usr/lib/setup-pack", name)))


if __name__ == "__main__":
    if not all(os.path.exists(os.path.join(BUILD, "bin", n)) for n in set(LOADERS.values())):
        print("skipped: the Windows or static Linux loaders are not built (build the presets win64, win32, "
              "linux-x64 and linux-arm64 first)")
        sys.exit(77)
    unittest.main(verbosity=2)
