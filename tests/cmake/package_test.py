# SPDX-License-Identifier: Zlib
"""The CMake package as a CMake user meets it: the packer installed with
`cmake --install` into a prefix that is then moved, examples/cmake (copied, so
that touching its files changes nothing in the source tree) configured against it
with CMAKE_PREFIX_PATH and built, for Linux (Ninja and Makefiles) and, with its
mingw-w64 toolchains, for win64 and win32; then cpack.

usage: package_test.py BUILD_DIR SOURCE_DIR                   the builds, runs and refusals
       package_test.py BUILD_DIR SOURCE_DIR --wine TARGET RUN  the Windows setups of TARGET
                                                               started under Wine (RUN: tests/wine/run.sh)
"""

import hashlib
import json
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packer"))
import setup_reader  # noqa: E402
from packtest import call, run  # noqa: E402

BUILD = os.path.abspath(sys.argv.pop(1))
SOURCE = os.path.abspath(sys.argv.pop(1))
WINE = None
if len(sys.argv) >= 4 and sys.argv[1] == "--wine":
    WINE = (sys.argv[2], os.path.abspath(sys.argv[3]))
    del sys.argv[1:4]

EXAMPLE = os.path.join(SOURCE, "examples", "cmake")
# Each build of the example: its toolchain, generator and what it makes.
BUILDS = {
    "linux": (None, "Ninja", ["hello-setup"]),
    "linux-make": (None, "Unix Makefiles", ["hello-setup"]),
    "win64": ("mingw-w64-x86_64.cmake", "Ninja", ["hello-setup.exe", "hello-setup-branded.exe"]),
    "win32": ("mingw-w64-i686.cmake", "Unix Makefiles", ["hello-setup.exe", "hello-setup-branded.exe"]),
}
README_LINE = "This file was unpacked by the setup loader and will be deleted when the setup ends."


class Workspace:
    """The packer installed into a prefix and moved elsewhere, and a copy of the example."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="cmake-package-")
        first = os.path.join(self.root, "installed")
        run(["cmake", "--install", BUILD, "--prefix", first])
        self.prefix = os.path.join(self.root, "moved", "elsewhere")
        os.makedirs(os.path.dirname(self.prefix))
        shutil.move(first, self.prefix)
        self.packer = os.path.join(self.prefix, "bin", "setup-pack")
        self.example = os.path.join(self.root, "example")
        shutil.copytree(EXAMPLE, self.example)

    def configure(self, name, *extra):
        toolchain, generator, _ = BUILDS[name]
        folder = os.path.join(self.root, "build-" + name)
        args = ["cmake", "-S", self.example, "-B", folder, "-G", generator, "-DCMAKE_PREFIX_PATH=" + self.prefix]
        if toolchain:
            args.append("-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(self.example, "toolchains", toolchain))
        run(args + list(extra))
        return folder

    def build(self, folder, *extra):
        return run(["cmake", "--build", folder] + list(extra))

    def remove(self):
        shutil.rmtree(self.root, True)


def made_in(output):
    """The setups a build made, by the comment of their rule."""
    return sorted(os.path.basename(m) for m in re.findall(r"Making the setup (\S+)", output))


def mtimes(folder, names):
    return {n: os.stat(os.path.join(folder, n)).st_mtime_ns for n in names}


def touch_after(path, outputs):
    """Gives PATH the time of now, once now is later than every one of OUTPUTS: a
    file system's clock ticks in milliseconds, and a time equal to an output's is
    no change to a build tool."""
    newest = max(os.stat(o).st_mtime_ns for o in outputs)
    while time.time_ns() <= newest + 20_000_000:
        time.sleep(0.005)
    os.utime(path)
    assert os.stat(path).st_mtime_ns > newest


def single_line(test, text, start):
    """The one line of TEXT that begins (after CMake's indent) with START."""
    lines = [line.strip() for line in text.splitlines() if line.strip().startswith(start)]
    test.assertEqual(len(lines), 1, text)
    return lines[0]


class Example(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ws = Workspace()
        cls.folders = {}
        try:
            for name in BUILDS:
                cls.folders[name] = cls.ws.configure(name)
                cls.ws.build(cls.folders[name])
        except BaseException:
            cls.ws.remove()  # tearDownClass does not run when this fails
            raise

    @classmethod
    def tearDownClass(cls):
        cls.ws.remove()

    def pack(self, *args):
        p = call([self.ws.packer] + list(args))
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def start_linux_setup(self, setup):
        temp = tempfile.mkdtemp(prefix="cmake-run-")
        self.addCleanup(shutil.rmtree, temp, True)
        report = os.path.join(temp, "report.txt")
        os.mkdir(os.path.join(temp, "tmp"))
        p = call([setup], env=dict(os.environ, TMPDIR=os.path.join(temp, "tmp"), SETUP_EXAMPLE_REPORT=report),
                 stdin=subprocess.DEVNULL)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(report) as f:
            said = f.read().splitlines()
        self.assertRegex(said[0], r"^Hello from the example program, running from %s/TMP" % re.escape(os.path.join(temp, "tmp")))
        self.assertEqual(said[1], "readme.txt says: " + README_LINE)
        self.assertEqual(os.listdir(os.path.join(temp, "tmp")), [], "the setup left files behind")

    def test_setups_made_from_the_build(self):
        for name in ("linux", "linux-make"):
            with self.subTest(build=name):
                self.start_linux_setup(os.path.join(self.folders[name], "hello-setup"))
        for name in ("win64", "win32"):
            folder = self.folders[name]
            for setup in BUILDS[name][2]:
                with self.subTest(build=name, setup=setup):
                    path = os.path.join(folder, setup)
                    # --strict: no program the loader cannot start (a PE32 in the win32 setup).
                    rc, out, err = self.pack("verify", "--strict", path)
                    self.assertEqual((rc, err), (0, ""), out)
                    rc, out, _ = self.pack("list", "--json", path)
                    listed = json.loads(out)
                    self.assertEqual([e["name"] for e in listed["entries"]], ["hello.exe", "readme.txt"])
                    self.assertEqual(listed["loader_target"], name)
                    # A Windows setup names its execution level (asInvoker) in a manifest, so that
                    # Windows takes no "hello-setup.exe" for an installer: its loader is branded.
                    plain = "branded" not in setup and name.startswith("linux")
                    self.assertEqual(listed["loader_origin"], "shipped" if plain else "branded")
                    with open(path, "rb") as f:
                        data = f.read()
                    with open(os.path.join(folder, "hello.exe"), "rb") as f:
                        self.assertEqual(setup_reader.Setup(data).entries[0].content, f.read())
                    if "branded" in setup:
                        self.assertIn("Example Ltd".encode("utf-16-le"), data)

    def test_a_target_in_files_is_built_first(self):
        # From an empty build folder, the setup's target alone builds the program it packs.
        fresh = os.path.join(self.ws.root, "build-fresh")
        run(["cmake", "-S", self.ws.example, "-B", fresh, "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + self.ws.prefix])
        out = self.ws.build(fresh, "--target", "hello-setup")
        self.assertIn("Linking C executable hello", out)
        self.assertEqual(made_in(out), ["hello-setup"])
        self.start_linux_setup(os.path.join(fresh, "hello-setup"))

    def test_rebuilds(self):
        ex, prefix = self.ws.example, self.ws.prefix
        loaders = os.path.join(prefix, "lib", "setup-pack")
        # What is touched, and which setups each build must make again: all that use it, no other.
        cases = [
            ("nothing", "win64", None, []),
            ("nothing", "win32", None, []),
            ("nothing", "linux", None, []),
            ("nothing", "linux-make", None, []),
            ("the icon", "win64", os.path.join(ex, "hello.ico"), ["hello-setup-branded.exe"]),
            ("the icon", "win32", os.path.join(ex, "hello.ico"), ["hello-setup-branded.exe"]),
            ("the text file", "win64", os.path.join(ex, "readme.txt"), ["hello-setup-branded.exe", "hello-setup.exe"]),
            ("the text file", "linux", os.path.join(ex, "readme.txt"), ["hello-setup"]),
            ("the program's source", "linux-make", os.path.join(ex, "hello.c"), ["hello-setup"]),
            ("the program's source", "win32", os.path.join(ex, "hello.c"), ["hello-setup-branded.exe", "hello-setup.exe"]),
            ("the win64 loader", "win64", os.path.join(loaders, "setup-loader-win64.exe"),
             ["hello-setup-branded.exe", "hello-setup.exe"]),
            ("the win64 loader", "win32", os.path.join(loaders, "setup-loader-win64.exe"), []),
            ("the win32 loader", "win32", os.path.join(loaders, "setup-loader-win32.exe"),
             ["hello-setup-branded.exe", "hello-setup.exe"]),
            ("the linux-x64 loader", "linux", os.path.join(loaders, "setup-loader-linux-x64"), ["hello-setup"]),
            ("the linux-x64 loader", "linux-make", os.path.join(loaders, "setup-loader-linux-x64"), ["hello-setup"]),
            ("the packer", "linux", self.ws.packer, ["hello-setup"]),
            ("the packer", "win64", self.ws.packer, ["hello-setup-branded.exe", "hello-setup.exe"]),
        ]
        for what, name, path, remade in cases:
            with self.subTest(touched=what, build=name):
                folder = self.folders[name]
                setups = BUILDS[name][2]
                self.ws.build(folder)  # whatever an earlier case left to do
                before = mtimes(folder, setups)
                if path:
                    # Later than the setups and than the stamps that stand for some
                    # of them, which are touched a moment after their setup is made.
                    stamps = glob.glob(os.path.join(folder, "CMakeFiles", "setup-pack", "*.made"))
                    touch_after(path, [os.path.join(folder, n) for n in setups] + stamps)
                out = self.ws.build(folder)
                self.assertEqual(made_in(out), remade, out)
                after = mtimes(folder, setups)
                self.assertEqual(sorted(n for n in setups if after[n] != before[n]), remade)

    def test_cpack(self):
        for name in ("linux", "win64"):
            folder = self.folders[name]
            setup = "hello-1.2.0-" + ("Linux" if name == "linux" else name + ".exe")
            with self.subTest(build=name):
                run(["cpack"], cwd=folder)
                path = os.path.join(folder, setup)
                with open(path, "rb") as f:
                    data = f.read()
                with open(path + ".sha256") as f:
                    self.assertEqual(f.read().split(), [hashlib.sha256(data).hexdigest(), setup])
                # The staged bin folder's files, the program marked to run.
                entries = setup_reader.Setup(data).entries
                program = "hello.exe" if name == "win64" else "hello"
                self.assertEqual(sorted(e.name.decode() for e in entries), sorted([program, "readme.txt"]))
                rc, out, err = self.pack("verify", "--strict", path)
                self.assertEqual((rc, err), (0, ""), out)
                if name == "linux":
                    self.start_linux_setup(path)
                else:
                    # CPACK_SETUP_PACK_BRAND: CPack's name, vendor and version, and the icon.
                    self.assertEqual(json.loads(self.pack("list", "--json", path)[1])["loader_origin"], "branded")
                    for text in ("hello", "Example Ltd", "1.2.0"):
                        self.assertIn(text.encode("utf-16-le"), data)

    def test_cpack_refusals(self):
        folder = self.folders["win64"]
        cases = [
            ("a staged folder with a subfolder", ["-D", "CPACK_SETUP_PACK_FOLDER="],
             "setup-pack: the staging root holds folders (bin), and a setup's entries have none: "
             "name the folder to pack with CPACK_SETUP_PACK_FOLDER"),
            ("a folder the install does not hold", ["-D", "CPACK_SETUP_PACK_FOLDER=lib"],
             "setup-pack: CPACK_SETUP_PACK_FOLDER names lib, which the staged install does not hold (its top: bin)"),
            ("a level the packer refuses", ["-D", "CPACK_SETUP_PACK_LEVEL=13"],
             "setup-pack: create: --level must be 0 to 12 (got \"13\") (see setup-pack create --help)"),
        ]
        for what, args, says in cases:
            with self.subTest(case=what):
                out = tempfile.mkdtemp(prefix="cmake-cpack-")
                self.addCleanup(shutil.rmtree, out, True)
                p = call(["cpack", "-B", out] + args, cwd=folder)
                self.assertNotEqual(p.returncode, 0)
                text = p.stdout.decode() + p.stderr.decode()
                self.assertEqual(single_line(self, text, "setup-pack:"), says)
                self.assertEqual([n for n in os.listdir(out) if n.startswith("hello")], [], "a setup was left")

    def fixture_project(self, body, *cmake_args):
        project = tempfile.mkdtemp(prefix="cmake-call-")
        self.addCleanup(shutil.rmtree, project, True)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.19)\nproject(call NONE)\n" + body)
        for name, data in (("a.txt", "a\n"), ("a.ico", ""), ("install.sh", "echo no interpreter line\n")):
            with open(os.path.join(project, name), "w") as f:
                f.write(data)
        p = call(["cmake", "-S", project, "-B", os.path.join(project, "build"), "-G", "Ninja"] + list(cmake_args))
        return project, p

    def test_wrong_calls_stop_the_configure_step(self):
        cases = [
            ("OUTPTU x.exe FILES a.txt", "unknown option OUTPTU (the options are ALL, OUTPUT, TARGET, FILES, RUN, "
                                         "LEVEL, PASSWORD_FILE, ICON, VERSION_INFO, EXECUTION_LEVEL, STRICT)"),
            ("TARGET win64", "no FILES: name the files to pack (FILES $<TARGET_FILE:app> readme.txt)"),
            ("FILES", "no FILES: name the files to pack (FILES $<TARGET_FILE:app> readme.txt)"),
            ("LEVEL FILES a.txt", "LEVEL needs a value"),
            ("TARGET bogus FILES a.txt",
             "TARGET must be one of native, linux-x64, linux-arm64, win64, win32 (got \"bogus\")"),
            ("LEVEL 13 FILES a.txt", "LEVEL must be 0 to 12 (got \"13\")"),
            ("TARGET linux-x64 ICON a.ico FILES a.txt",
             "ICON, VERSION_INFO and EXECUTION_LEVEL are for the Windows targets (win32, win64), not for linux-x64"),
        ]
        for args, says in cases:
            with self.subTest(call=args):
                _, p = self.fixture_project("find_package(SetupPack 1.0 REQUIRED)\nsetup_pack_add_setup(bad %s)\n" % args,
                                            "-DCMAKE_PREFIX_PATH=" + self.ws.prefix)
                self.assertNotEqual(p.returncode, 0)
                line = single_line(self, p.stderr.decode(), "setup_pack_add_setup(")
                self.assertEqual(line, "setup_pack_add_setup(bad): " + says)

    def test_finding_the_package(self):
        call_ok = "find_package(SetupPack 1.0 REQUIRED)\nmessage(STATUS \"script: ${SETUP_PACK_CPACK_SCRIPT}\")\n"
        # SetupPack_DIR alone, the prefix wherever it went.
        _, p = self.fixture_project(call_ok, "-DSetupPack_DIR=" + os.path.join(self.ws.prefix, "lib/cmake/SetupPack"))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("-- script: %s/lib/cmake/SetupPack/SetupPackCPack.cmake\n" % self.ws.prefix, p.stdout.decode())
        # Another major version: CMake's own refusal, naming the version found.
        _, p = self.fixture_project("find_package(SetupPack 2.0 REQUIRED)\n", "-DCMAKE_PREFIX_PATH=" + self.ws.prefix)
        self.assertNotEqual(p.returncode, 0)
        self.assertRegex(p.stderr.decode(), r"SetupPackConfig\.cmake, version: 1\.0\.0")

    def test_a_failed_build_leaves_no_setup(self):
        # STRICT: a script without "#!" cannot be started; the packer's refusal, and nothing made.
        project, p = self.fixture_project(
            "find_package(SetupPack 1.0 REQUIRED)\n"
            "setup_pack_add_setup(broken ALL STRICT TARGET linux-x64 OUTPUT out/broken RUN install.sh FILES install.sh a.txt)\n",
            "-DCMAKE_PREFIX_PATH=" + self.ws.prefix)
        self.assertEqual(p.returncode, 0, p.stderr)
        b = call(["cmake", "--build", os.path.join(project, "build")])
        self.assertNotEqual(b.returncode, 0)
        line = single_line(self, b.stdout.decode() + b.stderr.decode(), "setup-pack: error:")
        self.assertIn("install.sh", line)
        self.assertEqual(os.listdir(os.path.join(project, "build", "out")), [])


def wine_main(target, wine_run):
    if not (os.path.exists("/usr/lib/wine/wine64") or shutil.which("wine64")):
        print("skipped: Wine is not installed")
        return 77
    ws = Workspace()
    try:
        folder = ws.configure(target)
        ws.build(folder)
        run(["cpack"], cwd=folder)
        failed = []
        for setup in BUILDS[target][2] + ["hello-1.2.0-%s.exe" % target]:
            report = os.path.join(ws.root, setup + ".txt")
            env = dict(os.environ, SETUP_EXAMPLE_REPORT="Z:" + report.replace("/", "\\"))
            p = call([wine_run, os.path.join(folder, setup)], env=env, timeout=300)
            said = open(report).read().splitlines() if os.path.exists(report) else []
            if (p.returncode != 0 or len(said) != 2 or not said[0].startswith("Hello from the example program")
                    or said[1] != "readme.txt says: " + README_LINE):
                failed.append("%s: exit %d, its program reported %r; %s" % (setup, p.returncode, said,
                                                                           p.stderr.decode(errors="replace")[-2000:]))
            else:
                print("%s: started %s" % (setup, said[0]))
        for f in failed:
            print("FAILED " + f)
        return 1 if failed else 0
    finally:
        ws.remove()


if __name__ == "__main__":
    if WINE:
        sys.exit(wine_main(*WINE))
    unittest.main(verbosity=2)
