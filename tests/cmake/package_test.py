# SPDX-License-Identifier: Zlib
"""The CMake package as a CMake user meets it: the packer installed with
`cmake --install` into a prefix that is then moved, examples/cmake (copied, so
that touching its files changes nothing in the source tree) configured against it
with CMAKE_PREFIX_PATH and built, for Linux (Ninja and Makefiles, and Ninja
Multi-Config) and, with its mingw-w64 toolchains, for win64 and win32; then cpack,
with each CPACK_SETUP_PACK_* variable; README.md's CMake block as written; and one
small fixture project for the cases the example does not show.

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


def holds_text(data, text):
    """Whether DATA holds TEXT in UTF-16, as a program's version information keeps it."""
    return text.encode("utf-16-le") in data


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
            ("a staged folder with a subfolder", "CPACK_SETUP_PACK_FOLDER=",
             "setup-pack: the staging root holds folders (bin), and a setup's entries have none: "
             "name the folder to pack with CPACK_SETUP_PACK_FOLDER"),
            ("a folder the install does not hold", "CPACK_SETUP_PACK_FOLDER=lib",
             "setup-pack: CPACK_SETUP_PACK_FOLDER names lib, which the staged install does not hold (its top: bin)"),
            ("a level the packer refuses", "CPACK_SETUP_PACK_LEVEL=13",
             "setup-pack: CPACK_SETUP_PACK_LEVEL must be 0 to 12 (got \"13\")"),
            ("an entry to run that is none of the files", "CPACK_SETUP_PACK_RUN=hello.ex",
             "setup-pack: CPACK_SETUP_PACK_RUN \"hello.ex\" names no entry (entries are named by the base names "
             "of the files)"),
        ]
        for what, define, says in cases:
            with self.subTest(case=what):
                rc, said, made = self.cpack_in(folder, define)
                self.assertNotEqual(rc, 0)
                self.assertEqual(single_line(self, said, "setup-pack:"), says)
                self.assertEqual([n for n in made if n.startswith("hello")], [], "a setup was left")

    def fixture_project(self, body, *cmake_args, generator="Ninja"):
        """A project of BODY with a few files to pack, configured in its build/:
        (its folder, the configure step's result)."""
        project = tempfile.mkdtemp(prefix="cmake-call-")
        self.addCleanup(shutil.rmtree, project, True)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.19)\nproject(call VERSION 2.1 LANGUAGES NONE)\n" + body)
        for name, data in (("a.txt", "a\n"), ("a.ico", ""), ("install.sh", "echo no interpreter line\n"),
                           ("run.bat", "@echo off\r\n")):
            with open(os.path.join(project, name), "w") as f:
                f.write(data)
        p = call(["cmake", "-S", project, "-B", os.path.join(project, "build"), "-G", generator] + list(cmake_args))
        return project, p

    def fixture_built(self, body, *cmake_args, generator="Ninja"):
        """fixture_project, configured against the installed prefix (which must
        succeed), and its build's result."""
        project, p = self.fixture_project("find_package(SetupPack 1.0 REQUIRED)\n" + body,
                                          "-DCMAKE_PREFIX_PATH=" + self.ws.prefix, *cmake_args, generator=generator)
        self.assertEqual(p.returncode, 0, p.stderr)
        b = call(["cmake", "--build", os.path.join(project, "build")])
        return project, b.returncode, b.stdout.decode() + b.stderr.decode()

    def test_wrong_calls_stop_the_configure_step(self):
        cases = [
            ("OUTPTU x.exe FILES a.txt", "unknown option OUTPTU (the options are ALL, OUTPUT, TARGET, STUB, FILES, "
                                         "RUN, LEVEL, THREADS, PASSWORD_FILE, ICON, VERSION_INFO, EXECUTION_LEVEL, "
                                         "STRICT)"),
            ("TARGET win64", "no FILES: name the files to pack (FILES $<TARGET_FILE:app> readme.txt)"),
            ("FILES", "no FILES: name the files to pack (FILES $<TARGET_FILE:app> readme.txt)"),
            ("LEVEL FILES a.txt", "LEVEL needs a value"),
            ("TARGET bogus FILES a.txt",
             "TARGET must be one of native, linux-x64, linux-arm64, win64, win32 (got \"bogus\")"),
            ("LEVEL 13 FILES a.txt", "LEVEL must be 0 to 12 (got \"13\")"),
            ("THREADS 0 FILES a.txt", "THREADS must be 1 to 256 (got \"0\")"),
            ("STUB a.txt TARGET win64 FILES a.txt",
             "STUB is named together with a target: name either a stub or a target"),
            ("TARGET linux-x64 ICON a.ico FILES a.txt", "ICON is for the Windows targets (win32, win64), not for linux-x64"),
        ]
        for args, says in cases:
            with self.subTest(call=args):
                _, p = self.fixture_project("find_package(SetupPack 1.0 REQUIRED)\nsetup_pack_add_setup(bad %s)\n" % args,
                                            "-DCMAKE_PREFIX_PATH=" + self.ws.prefix)
                self.assertNotEqual(p.returncode, 0)
                line = single_line(self, p.stderr.decode(), "setup_pack_add_setup(")
                self.assertEqual(line, "setup_pack_add_setup(bad): " + says)

    def test_each_refusal_of_the_packer_names_the_option(self):
        # The packer's own check (create --check --json) decides and words each
        # refusal; the configure step names the field as the function does.
        cases = [
            ("LEVEL 13 FILES a.txt", ["--level", "13"], "level-range", "LEVEL"),
            ("TARGET mac FILES a.txt", ["--target", "mac"], "target-unknown", "TARGET"),
            ("TARGET native EXECUTION_LEVEL asInvoker FILES a.txt", ["--target", "native", "--execution-level",
                                                                    "asInvoker"], "branding-not-windows",
             "EXECUTION_LEVEL"),
            ("TARGET win64 EXECUTION_LEVEL admin FILES a.txt", ["--target", "win64", "--execution-level", "admin"],
             "execution-level-unknown", "EXECUTION_LEVEL"),
            ("TARGET win64 VERSION_INFO PrivateBuild=x FILES a.txt", ["--target", "win64", "--version-info",
                                                                     "PrivateBuild=x"], "version-info-key",
             "VERSION_INFO"),
            ("TARGET win64 VERSION_INFO ProductName=x FILES a.txt", ["--target", "win64", "--version-info",
                                                                    "ProductName=x"], "version-info-no-version",
             "VERSION_INFO"),
            ("TARGET win64 VERSION_INFO FileVersion=1.2.3.4.5 FILES a.txt",
             ["--target", "win64", "--version-info", "FileVersion=1.2.3.4.5"], "version-info-value", "VERSION_INFO"),
            ("RUN inst-typo FILES a.txt", ["--run", "inst-typo"], "run-no-entry", "RUN"),
            ("FILES a.txt sub/A.TXT", [], "entry-name-twice", "FILES"),
        ]
        for args, request, code, name in cases:
            with self.subTest(call=args):
                rc, out, _ = self.pack("create", "--check", "--json", "-o", "bad", *request, "a.txt",
                                       *(["sub/A.TXT"] if "sub/" in args else []))
                self.assertEqual(rc, 1, out)
                refusal = json.loads(out)["refusals"][0]
                self.assertEqual(refusal["code"], code)
                self.assertEqual(refusal["field"].upper(), name)
                _, p = self.fixture_project("find_package(SetupPack 1.0 REQUIRED)\nsetup_pack_add_setup(bad %s)\n" % args,
                                            "-DCMAKE_PREFIX_PATH=" + self.ws.prefix)
                self.assertNotEqual(p.returncode, 0)
                line = single_line(self, p.stderr.decode(), "setup_pack_add_setup(")
                self.assertEqual(line, "setup_pack_add_setup(bad): %s %s" % (name, refusal["text"]))
                self.assertNotIn("--", line)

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


    def cpack_in(self, folder, *args):
        """cpack in the configured build FOLDER with -D ARGS, into a folder of its
        own: (exit status, its output, the setups it left there by name)."""
        out = tempfile.mkdtemp(prefix="cmake-cpack-")
        self.addCleanup(shutil.rmtree, out, True)
        defines = [x for a in args for x in ("-D", a)]
        p = call(["cpack", "-B", out] + defines, cwd=folder)
        made = {n: os.path.join(out, n) for n in os.listdir(out) if os.path.isfile(os.path.join(out, n))}
        return p.returncode, p.stdout.decode() + p.stderr.decode(), made

    def test_installed_packer_is_stripped(self):
        # cmake --install strips the packer as the Debian package ships it.
        sections = run(["readelf", "-S", "--wide", self.ws.packer])
        self.assertIn(".text", sections)
        for name in (".symtab", ".debug_info", ".comment"):
            self.assertNotIn(name, sections)

    def test_loaders_not_built_are_named(self):
        # A native build puts the other builds' loaders beside its packer; one not
        # built yet is named with the preset that builds it, the others copied.
        out = os.path.join(self.ws.root, "loaders-beside")
        os.makedirs(out)
        loaders = os.path.join(self.ws.prefix, "lib", "setup-pack")
        shutil.copy(os.path.join(loaders, "setup-loader-linux-x64"), os.path.join(self.ws.root, "setup-loader"))
        p = call(["cmake", "-DOUT=" + out, "-DWIN64=" + os.path.join(self.ws.root, "no-win64"),
                  "-DWIN32=" + os.path.join(self.ws.root, "no-win32"), "-DLINUX_X64=" + self.ws.root,
                  "-P", os.path.join(SOURCE, "cmake", "copy-stubs.cmake")])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr.decode().strip(), "setup-pack: no loader for win64, win32 beside %s/setup-pack: the "
                         "presets of those names build them (then build this one again)" % out)
        self.assertEqual(os.listdir(out), ["setup-loader-linux-x64"])

    def test_readme_block_as_written(self):
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = f.read()
        section = readme[readme.index("\n## From CMake\n"):]
        block = re.search(r"```cmake\n(.*?)```", section, re.S).group(1)
        project = os.path.join(self.ws.root, "readme-block")
        os.makedirs(project)
        for name in ("hello.c", "readme.txt"):
            shutil.copy(os.path.join(EXAMPLE, name), project)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.19)\nproject(hello LANGUAGES C)\n"
                    "add_executable(hello hello.c)\n" + block)
        build = os.path.join(project, "build")
        said = run(["cmake", "-S", project, "-B", build, "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + self.ws.prefix,
                    "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(EXAMPLE, "toolchains", "mingw-w64-x86_64.cmake")])
        said += self.ws.build(build)
        said += run(["cpack"], cwd=build)
        self.assertNotRegex(said, r"(?i)warning", "the block as written warns")
        setups = [os.path.join(build, "hello-setup.exe"), os.path.join(build, "hello-0.1.1-win64.exe")]
        for path in setups:
            rc, out, err = self.pack("verify", "--strict", path)
            self.assertEqual((rc, err), (0, ""), out)
            listed = json.loads(self.pack("list", "--json", path)[1])
            self.assertEqual(listed["loader_target"], "win64")
            self.assertEqual([(e["name"], e["run"]) for e in listed["entries"]],
                             [("hello.exe", True), ("readme.txt", False)])
        with open(setups[1], "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(setups[1] + ".sha256") as f:
            self.assertEqual(f.read().split(), [digest, "hello-0.1.1-win64.exe"])

    def test_cpack_variables_reach_create(self):
        folder = self.folders["win64"]
        setup = "hello-1.2.0-win64.exe"
        with open(os.path.join(self.ws.root, "password.txt"), "w") as f:
            f.write("Secret1\n")
        loaders = os.path.join(self.ws.prefix, "lib", "setup-pack")
        # The variable, and what the setup made must show of it.
        cases = [
            ("EXECUTION_LEVEL", ["CPACK_SETUP_PACK_EXECUTION_LEVEL=requireAdministrator"],
             lambda data, listed: self.assertIn(b'level="requireAdministrator"', data)),
            ("PASSWORD_FILE", ["CPACK_SETUP_PACK_PASSWORD_FILE=" + os.path.join(self.ws.root, "password.txt")],
             lambda data, listed: self.assertTrue(setup_reader.Setup(data).protected)),
            ("LEVEL", ["CPACK_SETUP_PACK_LEVEL=0"],
             lambda data, listed: self.assertEqual({e["method"] for e in listed["entries"]}, {"stored"})),
            ("ICON without BRAND", ["CPACK_SETUP_PACK_BRAND=OFF"],
             lambda data, listed: (self.assertEqual(listed["loader_origin"], "branded"),
                                   self.assertFalse(holds_text(data, "Example Ltd")))),
            # A key given twice is refused: ProductVersion here replaces BRAND's.
            ("VERSION_INFO over BRAND", ["CPACK_SETUP_PACK_VERSION_INFO=FileDescription=Hello tool;ProductVersion=3.4.5"],
             lambda data, listed: self.assertEqual([holds_text(data, t) for t in ("Hello tool", "3.4.5", "Example Ltd")],
                                                   [True, True, True])),
            ("STUB", ["CPACK_SETUP_PACK_TARGET=", "CPACK_SETUP_PACK_ICON=",
                      "CPACK_SETUP_PACK_STUB=" + os.path.join(loaders, "setup-loader-win32.exe")],
             lambda data, listed: self.assertEqual(listed["loader_target"], "win32")),
            ("THREADS", ["CPACK_SETUP_PACK_THREADS=1"],
             lambda data, listed: self.assertEqual(listed["count"], 2)),
        ]
        for what, args, check in cases:
            with self.subTest(variable=what):
                rc, said, made = self.cpack_in(folder, *args)
                self.assertEqual(rc, 0, said)
                self.assertIn(setup, made, said)
                with open(made[setup], "rb") as f:
                    data = f.read()
                check(data, json.loads(self.pack("list", "--json", made[setup])[1]))
        # Values the packer refuses fail cpack, naming the variable and the value,
        # with no setup left.
        for what, value in [("THREADS", "0"), ("EXECUTION_LEVEL", "root")]:
            with self.subTest(refused=what):
                rc, said, made = self.cpack_in(folder, "CPACK_SETUP_PACK_%s=%s" % (what, value))
                self.assertNotEqual(rc, 0, said)
                line = single_line(self, said, "setup-pack:")
                self.assertTrue(line.startswith("setup-pack: CPACK_SETUP_PACK_%s " % what), line)
                self.assertIn('"%s"' % value, line)
                self.assertNotIn(setup, made)

    def test_cpack_warnings_and_strict(self):
        # A text file marked to run: the packer's warning, a CMake warning of cpack;
        # with CPACK_SETUP_PACK_STRICT a failed cpack and no setup.
        folder = self.folders["win64"]
        warning = 'setup-pack: warning: the entry "readme.txt" is marked to run'
        rc, said, made = self.cpack_in(folder, "CPACK_SETUP_PACK_RUN=readme.txt")
        self.assertEqual(rc, 0, said)
        self.assertRegex(said, r"CMake Warning at [^\n]*SetupPackCPack\.cmake:\d+ \(message\):\n +" + re.escape(warning))
        self.assertIn("hello-1.2.0-win64.exe", made)
        rc, said, made = self.cpack_in(folder, "CPACK_SETUP_PACK_RUN=readme.txt", "CPACK_SETUP_PACK_STRICT=ON")
        self.assertNotEqual(rc, 0, said)
        self.assertIn("readme.txt", single_line(self, said, "setup-pack: error:"))
        self.assertNotIn("hello-1.2.0-win64.exe", made)

    def test_cpack_branding_and_links(self):
        # A project of its own for the vendor (CPack's default must never brand a
        # setup) and for a symbolic link in the staged folder, installed as
        # projects install `lz4cat` beside `lz4`.
        body = ("file(CREATE_LINK a.txt ${CMAKE_CURRENT_BINARY_DIR}/b.txt SYMBOLIC)\n"
                "install(FILES run.bat a.txt DESTINATION bin)\n"
                "if(WITH_LINK)\n  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/b.txt DESTINATION bin)\nendif()\n"
                "set(CPACK_GENERATOR External)\nset(CPACK_EXTERNAL_ENABLE_STAGING ON)\n"
                "set(CPACK_EXTERNAL_PACKAGE_SCRIPT \"${SETUP_PACK_CPACK_SCRIPT}\")\n"
                "set(CPACK_SETUP_PACK_FOLDER bin)\nset(CPACK_SETUP_PACK_TARGET win64)\n"
                "set(CPACK_SETUP_PACK_RUN run.bat)\nset(CPACK_SETUP_PACK_BRAND ON)\ninclude(CPack)\n")
        for what, args, company in [("no vendor", [], None), ("a vendor", ["-DCPACK_PACKAGE_VENDOR=Acme Tools"], "Acme Tools")]:
            with self.subTest(case=what):
                project, rc, said = self.fixture_built(body, *args)
                self.assertEqual(rc, 0, said)
                rc, said, made = self.cpack_in(os.path.join(project, "build"))
                self.assertEqual(rc, 0, said)
                self.assertNotIn("Warning", said)
                with open(made["call-2.1-Linux.exe"], "rb") as f:
                    data = f.read()
                self.assertTrue(holds_text(data, "call"))
                self.assertFalse(holds_text(data, "Humanity"))
                self.assertEqual(holds_text(data, "CompanyName"), company is not None)
                if company:
                    self.assertTrue(holds_text(data, company))
        project, rc, said = self.fixture_built(body, "-DWITH_LINK=ON")
        self.assertEqual(rc, 0, said)
        build = os.path.join(project, "build")
        rc, said, made = self.cpack_in(build)
        self.assertEqual(rc, 0, said)
        self.assertRegex(said, r"CMake Warning at [^\n]*\(message\):\n +setup-pack: warning: bin/b\.txt is a symbolic "
                               r"link to a\.txt: the setup holds a full copy of that file under the name b\.txt")
        with open(made["call-2.1-Linux.exe"], "rb") as f:
            entries = {e.name.decode(): e.content for e in setup_reader.Setup(f.read()).entries}
        self.assertEqual(entries, {"a.txt": b"a\n", "b.txt": b"a\n", "run.bat": b"@echo off\r\n"})
        rc, said, made = self.cpack_in(build, "CPACK_SETUP_PACK_STRICT=ON")
        self.assertNotEqual(rc, 0, said)
        self.assertIn("bin/b.txt is a symbolic link to a.txt", single_line(self, said, "setup-pack: error:"))
        self.assertEqual([n for n in made if n.startswith("call")], [])

    def test_build_warnings_and_strict(self):
        # Nothing marked to run: a warning of the build-time create in the build's
        # output; STRICT fails the build and makes nothing.
        for strict in ("", "STRICT"):
            with self.subTest(strict=strict):
                project, rc, said = self.fixture_built(
                    "setup_pack_add_setup(warned ALL %s TARGET win64 FILES a.txt)\n" % strict)
                setup = os.path.join(project, "build", "warned.exe")
                if strict:
                    self.assertNotEqual(rc, 0, said)
                    self.assertIn("no entry is marked to run", single_line(self, said, "setup-pack: error:"))
                    self.assertFalse(os.path.exists(setup))
                else:
                    self.assertEqual(rc, 0, said)
                    self.assertIn("no entry is marked to run", single_line(self, said, "setup-pack: warning:"))
                    self.assertTrue(os.path.exists(setup))

    def test_stub(self):
        # STUB: the loader file named, a dependency of the setup; the default
        # output takes .exe from it.
        folder = tempfile.mkdtemp(prefix="cmake-stub-")
        self.addCleanup(shutil.rmtree, folder, True)
        loader = os.path.join(folder, "myloader.exe")
        shutil.copy(os.path.join(self.ws.prefix, "lib", "setup-pack", "setup-loader-win32.exe"), loader)
        project, rc, said = self.fixture_built("setup_pack_add_setup(stubbed ALL STUB %s RUN run.bat FILES run.bat a.txt)\n"
                                               % loader)
        self.assertEqual(rc, 0, said)
        build = os.path.join(project, "build")
        setup = os.path.join(build, "stubbed.exe")
        self.assertEqual(json.loads(self.pack("list", "--json", setup)[1])["loader_target"], "win32")
        self.assertEqual(made_in(self.ws.build(build)), [])
        touch_after(loader, [setup])
        self.assertEqual(made_in(self.ws.build(build)), ["stubbed.exe"])

    def test_a_deleted_setup_is_made_again(self):
        # Through a stamp (Linux, the setup named as its target) or not (Windows),
        # Ninja and make alike: the next build makes what was deleted, the one
        # after it nothing.
        for name in BUILDS:
            folder = self.folders[name]
            with self.subTest(build=name):
                self.ws.build(folder)
                for setup in BUILDS[name][2]:
                    os.remove(os.path.join(folder, setup))
                self.assertEqual(made_in(self.ws.build(folder)), sorted(BUILDS[name][2]))
                for setup in BUILDS[name][2]:
                    self.assertTrue(os.path.isfile(os.path.join(folder, setup)))
                self.assertEqual(made_in(self.ws.build(folder)), [])

    def test_multi_config(self):
        # One setup per configuration, each with that configuration's program,
        # unless the call names the setup.
        folder = os.path.join(self.ws.root, "build-multi")
        run(["cmake", "-S", self.ws.example, "-B", folder, "-G", "Ninja Multi-Config",
             "-DCMAKE_PREFIX_PATH=" + self.ws.prefix])
        programs = {}
        for config in ("Debug", "Release"):
            self.ws.build(folder, "--config", config)
            with open(os.path.join(folder, config, "hello-setup"), "rb") as f:
                entries = setup_reader.Setup(f.read()).entries
            with open(os.path.join(folder, config, "hello"), "rb") as f:
                programs[config] = f.read()
            self.assertEqual(entries[0].content, programs[config])
        self.assertNotEqual(programs["Debug"], programs["Release"])
        self.assertFalse(os.path.exists(os.path.join(folder, "hello-setup")))
        project, rc, said = self.fixture_built("setup_pack_add_setup(named ALL OUTPUT out/named TARGET linux-x64 "
                                               "RUN install.sh FILES install.sh)\n", generator="Ninja Multi-Config")
        self.assertEqual(rc, 0, said)
        self.assertEqual(os.listdir(os.path.join(project, "build", "out")), ["named"])
        self.assertFalse(os.path.exists(os.path.join(project, "build", "Debug", "named")))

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
