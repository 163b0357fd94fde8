# SPDX-License-Identifier: Zlib
"""The one check of a create request and the one table of targets, as the packer's
users meet them.

usage: request_test.py SETUP_PACK SOURCE_DIR

Every refusal of the check (its rows in tools/packlib/request.cpp) is made once
through `create --check --json` (its code, field, limit, value and text), through
`create --check` and through `create` itself (one line naming the option, and the
exit status), so that a rule and its words have one home. Every warning likewise.
The table of targets, read from `targets --json`, is what the help, the refusal of
an unknown target, the look-up of loaders, the build, the CMake package and the
documents know: adding a target to the table and missing one of these places fails
here. So it is for the level's and the threads' ranges (from the help) and for the
CMake package's options (from their table in SetupPackCheck.cmake).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packtest  # noqa: E402

PACK = os.path.abspath(sys.argv.pop(1))
SOURCE = os.path.abspath(sys.argv.pop(1))


TABLE = json.loads(subprocess.run([PACK, "targets", "--json"], stdout=subprocess.PIPE, check=True).stdout)
LEVELS = packtest.help_range(PACK, "--level")
THREADS = packtest.help_range(PACK, "--threads")
# `native` and every target of the table, as the refusal of an unknown one lists
# them; the Windows ones as the refusal of branding for another does.
TARGETS = ", ".join(["native"] + [t["name"] for t in TABLE["targets"]])
WINDOWS = ", ".join(sorted(t["name"] for t in TABLE["targets"] if t["system"] == "windows"))
LEVEL_RANGE = "%d to %d" % LEVELS
THREADS_RANGE = "%d to %d" % THREADS


def table_codes():
    """The codes of the one table of texts, refusals and warnings apart (a warning's
    status is 0)."""
    with open(os.path.join(SOURCE, "tools", "packlib", "request.cpp")) as f:
        rows = re.findall(r'\{RequestCode::\w+, "([a-z-]+)", "\w+", (\d)', f.read())
    assert rows, "no rows found in request.cpp"
    return {c for c, s in rows if s != "0"}, {c for c, s in rows if s == "0"}


# Each refusal: the arguments after `create -o OUT`, the note the check gives
# (code, field, limit, value, text), create's exit status and its line.
REFUSALS = [
    (["--level", str(LEVELS[1] + 1), "a.txt"],
     ("level-range", "level", LEVEL_RANGE, str(LEVELS[1] + 1), 'must be %s (got "%d")' % (LEVEL_RANGE, LEVELS[1] + 1)),
     2, 'setup-pack: create: --level must be %s (got "%d") (see setup-pack create --help)' % (LEVEL_RANGE,
                                                                                             LEVELS[1] + 1)),
    (["--threads", str(THREADS[0] - 1), "a.txt"],
     ("threads-range", "threads", THREADS_RANGE, str(THREADS[0] - 1),
      'must be %s (got "%d")' % (THREADS_RANGE, THREADS[0] - 1)),
     2, 'setup-pack: create: --threads must be %s (got "%d") (see setup-pack create --help)' % (THREADS_RANGE,
                                                                                               THREADS[0] - 1)),
    (None, ("output-missing", "output", "", "", "is missing: no setup to make is named"),
     2, "setup-pack: create: no output named (-o OUT) (see setup-pack create --help)"),
    ([], ("files-missing", "files", "", "", "is empty: there are no files to pack"),
     2, "setup-pack: create: no files to pack (see setup-pack create --help)"),
    (["--run", "app"], ("run-without-files", "run", "", "app",
                        'marks "app" to start, but no files are named: the file must be listed too'),
     2, "setup-pack: create: no files to pack: --run marks one of the files to start, and the file must be listed "
        "too (create -o OUT --run app app) (see setup-pack create --help)"),
    (["--stub", "s", "--target", "win64", "a.txt"],
     ("stub-and-target", "stub", "", "s", "is named together with a target: name either a stub or a target"),
     2, "setup-pack: create: give either --stub or --target, not both (see setup-pack create --help)"),
    (["--target", "mac", "a.txt"],
     ("target-unknown", "target", TARGETS, "mac", 'must be one of %s (got "mac")' % TARGETS),
     2, 'setup-pack: create: --target must be one of %s (got "mac") (see setup-pack create --help)' % TARGETS),
    (["--target", "linux-arm64", "--version-info", "ProductName=x", "a.txt"],
     ("branding-not-windows", "version_info", WINDOWS, "linux-arm64",
      "is for the Windows targets (%s), not for linux-arm64" % WINDOWS),
     2, "setup-pack: create: --icon, --version-info and --execution-level are for the Windows targets (%s), not "
        "for linux-arm64 (see setup-pack create --help)" % WINDOWS),
    (["--run", "nosuch", "a.txt"],
     ("run-no-entry", "run", "", "nosuch", '"nosuch" names no entry (entries are named by the base names of the files)'),
     2, 'setup-pack: create: --run "nosuch" names no entry (entries are named by the base names of the files) '
        "(see setup-pack create --help)"),
    (["--target", "win64", "--execution-level", "admin", "a.txt"],
     ("execution-level-unknown", "execution_level", "asInvoker, highestAvailable or requireAdministrator", "admin",
      'must be asInvoker, highestAvailable or requireAdministrator (got "admin")'),
     2, "setup-pack: create: --execution-level must be asInvoker, highestAvailable or requireAdministrator "
        '(got "admin") (see setup-pack create --help)'),
    (["--target", "win64", "--version-info", "ProductName", "a.txt"],
     ("version-info-form", "version_info", "KEY=VALUE", "ProductName", 'takes KEY=VALUE (got "ProductName")'),
     2, 'setup-pack: create: --version-info takes KEY=VALUE (got "ProductName") (see setup-pack create --help)'),
    (["--target", "win64", "--version-info", "PrivateBuild=x", "a.txt"],
     ("version-info-key", "version_info", "ProductName, ProductVersion, FileVersion, CompanyName, FileDescription, "
      "LegalCopyright, LegalTrademarks, OriginalFilename, InternalName, Comments", "PrivateBuild=x",
      'names an unknown key "PrivateBuild" (keys: ProductName, ProductVersion, FileVersion, CompanyName, '
      "FileDescription, LegalCopyright, LegalTrademarks, OriginalFilename, InternalName, Comments)"),
     2, 'setup-pack: create: --version-info: unknown key "PrivateBuild" (keys: ProductName, ProductVersion, '
        "FileVersion, CompanyName, FileDescription, LegalCopyright, LegalTrademarks, OriginalFilename, "
        "InternalName, Comments) (see setup-pack create --help)"),
    (["--target", "win64", "--version-info", "FileVersion=1", "--version-info", "fileversion=2", "a.txt"],
     ("version-info-twice", "version_info", "", "fileversion=2", "FileVersion given more than once"),
     2, "setup-pack: create: --version-info FileVersion given more than once (see setup-pack create --help)"),
    (["--target", "win64", "--version-info", "FileVersion=2.0 beta", "a.txt"],
     ("version-info-value", "version_info", None, "2.0 beta", "FileVersion: the value is not a version number"),
     1, "setup-pack: error: --version-info FileVersion: the value is not a version number"),
    (["--target", "win64", "--version-info", "ProductName=x", "a.txt"],
     ("version-info-no-version", "version_info", "FileVersion or ProductVersion", "",
      "needs a version: add FileVersion=X.Y.Z.W (ProductVersion takes the same unless given)"),
     2, "setup-pack: create: --version-info needs a version: add --version-info FileVersion=X.Y.Z.W "
        "(ProductVersion takes the same unless given) (see setup-pack create --help)"),
    (["--password", "", "a.txt"],
     ("password-refused", "password", "the password is empty", "", "is refused: the password is empty"),
     1, "setup-pack: error: the password is empty"),
    (["sub/a.b\x01c"], ("entry-name", "files", None, "sub/a.b\x01c", 'names sub/a.b\x01c, whose name "a.b\x01c" '),
     1, 'setup-pack: error: sub/a.b\x01c: the name "a.b\x01c" '),
    (["a.txt", "sub/A.TXT"],
     ("entry-name-twice", "files", "the loader would unpack the second over the first", "a.txt and sub/A.TXT",
      'names two files that would be entries named "A.TXT" (a.txt and sub/A.TXT); the loader would unpack the '
      "second over the first"),
     1, 'setup-pack: error: two entries would be named "A.TXT" (a.txt and sub/A.TXT); the loader would unpack the '
        "second over the first"),
]

# Each warning: the arguments after `create -o OUT`, its code, field and the line
# create says (the setup made all the same).
WARNINGS = [
    (["-o", "w", "--target", "win64", "--run", "a.txt", "a.txt"], "output-not-exe", "output",
     "setup-pack: warning: the output w does not end in .exe, which Windows needs to start it as a program"),
    (["-o", "w.exe", "--target", "linux-x64", "--run", "a.txt", "a.txt"], "output-exe-not-windows", "output",
     "setup-pack: warning: the output w.exe ends in .exe, but it is a linux-x64 setup, which Windows cannot start"),
    (["-o", "w", "--target", "linux-x64", "--run", "b.sh", "--run", "a.sh", "a.sh", "b.sh"], "run-order", "run",
     'setup-pack: warning: programs run in archive order, not in the order they were marked to run: "a.sh" runs '
     'before "b.sh"'),
    (["-o", "w", "--target", "linux-x64", "a.txt"], "run-nothing", "run",
     "setup-pack: warning: no entry is marked to run: the setup will unpack its files and delete them again, "
     "starting nothing"),
    (["-o", "w", "--target", "linux-x64", "--run", "a.sh", "a.sh", "caf\u00e9.txt"], "name-not-ascii", "files",
     'setup-pack: warning: the name "caf\u00e9.txt" holds bytes outside ASCII; the loader takes names in the '
     "Windows ANSI code page, where they may read differently"),
    (["-o", "w", "--target", "linux-x64", "--run", "a.sh", "a.sh", "n" * 200], "name-long", "files",
     'setup-pack: warning: the name "%s..." is 200 bytes long; behind the loader\'s temporary folder its path may '
     "pass 259 bytes, and the entry would then fail" % ("n" * 40)),
]


class Packer(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="request-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.mkdir(os.path.join(self.dir, "sub"))
        for name in ("a.txt", "sub/A.TXT", "a.sh", "b.sh", "caf\u00e9.txt", "n" * 200, "sub/a.b\x01c"):
            with open(os.path.join(self.dir, name), "w") as f:
                f.write("#!/bin/sh\n" if name.endswith(".sh") else "text\n")

    def pack(self, *args, pack=PACK):
        p = subprocess.run([pack] + list(args), cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=300)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def listing(self):
        return sorted(os.listdir(self.dir))


class Refusals(Packer):
    def test_each_refusal_once_with_its_option(self):
        refusals, warnings = table_codes()
        self.assertEqual(sorted(c[1][0] for c in REFUSALS), sorted(refusals), "a refusal of the table is not tested")
        self.assertEqual(sorted(w[1] for w in WARNINGS), sorted(warnings), "a warning of the table is not tested")
        for args, (code, field, limit, value, text), status, line in REFUSALS:
            request = ["-o", "out.exe"] + args if args is not None else ["a.txt"]
            with self.subTest(code=code):
                before = self.listing()
                # --check --json: the note as a program reads it; nothing read or written.
                rc, out, err = self.pack("create", "--check", "--json", *request)
                self.assertEqual((rc, err), (1, ""), out)
                note = json.loads(out)["refusals"][0]
                self.assertEqual((note["code"], note["field"], note["value"]), (code, field, value))
                if limit is not None:
                    self.assertEqual(note["limit"], limit)
                self.assertTrue(note["text"].startswith(text), note["text"])
                self.assertNotRegex(note["text"], r"(^|\s)-", "the text names an option")
                # create --check as text, and create itself: the same line and status.
                for check in (["--check"], []):
                    rc, out, err = self.pack("create", *check, *request)
                    first = err.splitlines()[0]
                    self.assertEqual(rc, status, err)
                    self.assertTrue(first.startswith(line), first)
                    if not check:
                        self.assertEqual(len(err.splitlines()), 1, err)
                self.assertEqual(self.listing(), before, "a refusal left something behind")

    def test_each_warning_as_create_says_it(self):
        for args, code, field, line in WARNINGS:
            with self.subTest(code=code):
                rc, out, err = self.pack("create", "--check", "--json", *args)
                self.assertEqual((rc, err), (0, ""), out)
                notes = json.loads(out)
                self.assertEqual(notes["refusals"], [])
                self.assertIn((code, field), [(w["code"], w["field"]) for w in notes["warnings"]])
                rc, _, err = self.pack("create", "--check", *args)
                self.assertEqual(rc, 0)
                self.assertIn(line, err.splitlines())
                # Under --strict, a refusal: as JSON, and as create refuses it.
                rc, out, _ = self.pack("create", "--check", "--json", "--strict", *args)
                self.assertEqual(rc, 1)
                self.assertIn(code, [n["code"] for n in json.loads(out)["refusals"]])
                # create itself, where this packer has the target's loader: the same words.
                target = args[args.index("--target") + 1]
                if [t for t in TABLE["targets"] if t["name"] == target and t["loader"]]:
                    rc, _, err = self.pack("create", *args)
                    self.assertEqual(rc, 0, err)
                    self.assertIn(line, err.splitlines())

    def test_the_check_reads_no_file(self):
        # Files, stub, icon and password file that do not exist yet: nothing refused.
        before = self.listing()
        rc, out, err = self.pack("create", "--check", "--json", "-o", "later/setup.exe", "--target", "win64",
                                 "--icon", "later.ico", "--password-file", "later.txt", "--version-info",
                                 "FileVersion=1.2", "--run", "app.exe", "later/app.exe", "later/readme.txt")
        self.assertEqual((rc, err), (0, ""), out)
        self.assertEqual(json.loads(out), {"refusals": [], "warnings": []})
        rc, out, _ = self.pack("create", "--check", "--json", "-o", "s", "--stub", "missing", "--run", "x", "x")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.listing(), before, "the check wrote something")

    def test_a_command_line_that_cannot_be_read(self):
        for args in (["--bogus"], ["--level"], ["--json", "-o", "x", "a.txt"]):
            with self.subTest(args=args):
                rc, out, err = self.pack("create", "--check", "--json", *args) if args[0] != "--json" else \
                    self.pack("create", *args)
                self.assertEqual(rc, 2, err)
                self.assertEqual(out, "")


def read_source(*path):
    with open(os.path.join(SOURCE, *path), encoding="utf-8") as f:
        return f.read()


class Ranges(unittest.TestCase):
    """The level's and the threads' ranges, as the packer's help gives them, are the
    check's and every document's: changing one in the code and missing a place that
    says it fails here."""

    def test_the_check_and_the_documents_say_the_ranges_of_the_help(self):
        p = subprocess.run([PACK, "create", "--check", "--json", "-o", "x", "--level", "x", "--threads", "x",
                            "a.txt"], stdout=subprocess.PIPE)
        limits = {n["code"]: n["limit"] for n in json.loads(p.stdout)["refusals"]}
        self.assertEqual(limits, {"level-range": LEVEL_RANGE, "threads-range": THREADS_RANGE})
        low, high = LEVELS
        # Each place of the documents that gives a range, as it words it.
        places = {
            "docs/packer.md": [
                "[--level %d-%d]" % LEVELS,                        # the synopsis
                "(1 to %d; see [Choosing the level]" % high,       # what create does
                "`--level %d` stores every entry; 1 to %d are libdeflate's levels" % (low, high),
                "[LEVEL <%d-%d>]" % LEVELS,                        # setup_pack_add_setup's signature
                "| `LEVEL` | `--level` | %d to %d |" % LEVELS,    # and its options
                "`LEVEL must be %d to %d (got" % LEVELS,           # the refusal shown
                "on N threads, %d to %d (default" % THREADS,
                "| `THREADS` | `--threads` | %d to %d compression threads" % THREADS,
            ],
            "README.md": ["of 1 to %d unless `--level` says otherwise" % high],
        }
        for document, phrases in places.items():
            text = " ".join(read_source(document).split())
            for phrase in phrases:
                self.assertTrue(phrase in text, "%s does not say %r" % (document, phrase))


class CMakeOptions(unittest.TestCase):
    """setup_pack_add_setup()'s options, from their one table in SetupPackCheck.cmake
    (asked of CMake), are create's options, the CPack script's variables and the
    documents' rows: adding one and missing a place fails here."""

    def options(self):
        script = os.path.join(tempfile.mkdtemp(prefix="request-cmake-"), "options.cmake")
        self.addCleanup(shutil.rmtree, os.path.dirname(script), True)
        with open(script, "w") as f:
            f.write('include("%s")\n' % os.path.join(SOURCE, "packaging", "cmake", "SetupPackCheck.cmake"))
            f.write('foreach(kind "" flag one file many)\n  _setup_pack_options("${kind}" names)\n'
                    '  message("${kind}=${names}")\nendforeach()\n')
        p = subprocess.run(["cmake", "-P", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
        kinds = dict(line.split("=", 1) for line in p.stderr.decode().splitlines())
        return {k: v.split(";") if v else [] for k, v in kinds.items()}

    def test_each_option_has_every_place(self):
        kinds = self.options()
        every = kinds[""]
        self.assertEqual(sorted(every), sorted(kinds["flag"] + kinds["one"] + kinds["many"]))
        self.assertLessEqual(set(kinds["file"]), set(kinds["one"]))
        own = {"ALL", "OUTPUT", "FILES"}  # the function's own, not create's by that name
        self.assertLessEqual(own, set(every))
        helptext = packtest.create_help(PACK)
        docs = read_source("docs", "packer.md")
        signature = re.search(r"setup_pack_add_setup\(<name>(.*?)\)\n```", docs, re.S)
        self.assertTrue(signature, "docs/packer.md shows no signature of setup_pack_add_setup")
        cpack_doc = read_source("packaging", "cmake", "SetupPackCPack.cmake")
        config = read_source("packaging", "cmake", "SetupPackConfig.cmake")
        for option in every:
            with self.subTest(option=option):
                found = lambda pattern, text, where: self.assertTrue(re.search(pattern, text), "%s: %s" % (option,
                                                                                                            where))
                found(r"\b%s\b" % option, signature.group(1), "not in the signature in docs/packer.md")
                found(r"#.*\b%s\b" % option, config, "not in the signature in SetupPackConfig.cmake")
                if option == "ALL":
                    continue
                flag = "--" + option.lower().replace("_", "-")
                found(r"(?m)^\| [^|]*`%s`[^|]*\| " % option, docs, "no row in docs/packer.md's options")
                if option in own:
                    continue
                found(r"(?m)^  %s\b" % re.escape(flag), helptext, "create --help has no " + flag)
                found(r"(?m)^\| [^|]*`%s`[^|]*\| [^|]*`%s`" % (option, flag), docs,
                      "docs/packer.md does not give it as " + flag)
                variable = "CPACK_SETUP_PACK_" + option
                found(r"(?m)^\| `%s` \|" % variable, docs, "no row in docs/packer.md's CPack variables")
                found(r"(?m)^#   %s\b" % variable, cpack_doc, "not in SetupPackCPack.cmake's list")
                found(r"_setup_pack_create_args\([^)]*\b%s\b" % option, cpack_doc, "the CPack script does not pass it")
                found(r"_setup_pack_create_args\([^)]*\b%s\b" % option, config, "setup_pack_add_setup does not pass it")


class TargetTable(Packer):
    def table(self, pack=PACK):
        rc, out, err = self.pack("targets", "--json", pack=pack)
        self.assertEqual((rc, err), (0, ""))
        return json.loads(out)

    def test_every_place_knows_every_target(self):
        table = self.table()
        names = [t["name"] for t in table["targets"]]
        self.assertIn(table["native"], names)
        self.assertIn(table["default"], names)
        windows = sorted(t["name"] for t in table["targets"] if t["system"] == "windows")
        for t in table["targets"]:
            self.assertEqual(t["system"] == "windows", t["pe_machine"] != 0, t)
            self.assertEqual(t["suffix"], ".exe" if t["system"] == "windows" else "")
            self.assertEqual(t["loader_names"][-1], "setup-loader-%s%s" % (t["name"], t["suffix"]))
        # The refusal of an unknown target lists them all; each is taken.
        rc, out, _ = self.pack("create", "--check", "--json", "-o", "x", "--target", "nosuch", "a.txt")
        self.assertEqual(json.loads(out)["refusals"][0]["limit"], ", ".join(["native"] + names))
        for name in names + ["native"]:
            rc, out, _ = self.pack("create", "--check", "--json", "-o", "x", "--target", name, "--run", "a.txt",
                                   "a.txt")
            self.assertEqual(rc, 0, out)
        # The help names each, and the Windows ones as those branding is for.
        helptext = packtest.create_help(PACK)
        flat = " ".join(helptext.split())
        for name in names:
            self.assertIn(name, flat)
        self.assertIn("Windows loaders (%s) can carry" % ", ".join(windows), flat)
        self.assertIn(".exe for %s;" % " and ".join(windows), flat)
        rc, out, _ = self.pack("create", "--check", "--json", "-o", "x", "--target", names[0] if
                               names[0] not in windows else table["native"], "--icon", "i.ico", "a.txt")
        self.assertEqual(json.loads(out)["refusals"][0]["limit"], ", ".join(windows))
        # The text form shows every target too.
        _, text, _ = self.pack("targets")
        for name in names:
            self.assertRegex(text, r"(?m)^  %s " % re.escape(name))
        # The build: a preset for each loader, built by scripts/build.sh, copied beside
        # the packer and installed; the tests' own list of loader files.
        with open(os.path.join(SOURCE, "CMakePresets.json")) as f:
            presets = [p["name"] for p in json.load(f)["configurePresets"]]
        shipped = subprocess.run([os.path.join(SOURCE, "scripts", "build.sh"), "--list"], stdout=subprocess.PIPE,
                                 check=True).stdout.decode().split()
        with open(os.path.join(SOURCE, "tools", "setup-pack", "CMakeLists.txt")) as f:
            build = f.read()
        for t in table["targets"]:
            self.assertIn(t["built_by"], presets)
            self.assertIn(t["built_by"], shipped)
            self.assertRegex(build, r"foreach\(_t [^)]*\b%s\b" % re.escape(t["name"]), "not installed")
            self.assertEqual(packtest.LOADERS[t["name"]], t["loader_names"][-1])
        self.assertEqual(packtest.LOADERS["native"], packtest.LOADERS[table["native"]])
        self.assertEqual(sorted(k for k in packtest.LOADERS if k != "native"), sorted(names))
        # The CMake package asks the packer: it names no target of its own.
        for name in ("SetupPackConfig.cmake", "SetupPackCPack.cmake", "SetupPackCheck.cmake"):
            with open(os.path.join(SOURCE, "packaging", "cmake", name)) as f:
                code = [line for line in f.read().splitlines() if not line.lstrip().startswith("#")]
            for line in code:
                for target in names:
                    self.assertNotRegex(line, r"\b%s\b" % re.escape(target), "%s lists targets: %s" % (name, line))

    def test_the_documents_list_every_target(self):
        docs = read_source("docs", "packer.md")
        names = [t["name"] for t in TABLE["targets"]]
        for name in names + ["native"]:
            self.assertRegex(docs, r"(?m)^\| `%s` +\|" % re.escape(name), "docs/packer.md's table of targets")
        # The CMake package's TARGET, and its refusal of an unknown one as shown.
        row = re.search(r"(?m)^\| `TARGET` \| `--target` \|(.*)$", docs)
        self.assertTrue(row, "docs/packer.md has no row of TARGET")
        self.assertEqual(sorted(re.findall(r"`([\w-]+)`", row.group(1))), sorted(names + ["native"]), row.group(0))
        self.assertIn("TARGET must be one of %s (got" % TARGETS, docs)
        linux = [n for n in ["native"] + names if n == "native" or self.row(n)["system"] != "windows"]
        self.assertIn("a Linux target (%s)" % ", ".join("`%s`" % n for n in linux), docs)

    def row(self, name):
        return [t for t in TABLE["targets"] if t["name"] == name][0]

    def test_the_look_up_it_shows_is_the_one_create_makes(self):
        inst = os.path.join(self.dir, "inst")
        os.makedirs(os.path.join(inst, "stubs"))
        pack = os.path.join(inst, "setup-pack")
        shutil.copy(PACK, pack)
        table = self.table(pack)
        for t in table["targets"]:
            with self.subTest(target=t["name"]):
                self.assertIsNone(t["loader"])
                self.assertEqual(t["looked_in"][-3:], [os.path.join(inst, t["loader_names"][-1]),
                                                       os.path.join(inst, "stubs", t["loader_names"][-1]),
                                                       os.path.join(self.dir, "lib", "setup-pack",
                                                                    t["loader_names"][-1])])
                rc, _, err = self.pack("create", "-o", "x", "--target", t["name"], "a.txt", pack=pack)
                self.assertEqual(rc, 1)
                self.assertIn("no %s loader found (looked for %s); the %s preset builds it" %
                              (t["name"], ", ".join(t["looked_in"]), t["built_by"]), err)
                # A loader in stubs/: the one shown, the one taken.
                with open(os.path.join(inst, "stubs", t["loader_names"][-1]), "wb") as f:
                    f.write(b"not yet a program")
                shown = [u for u in self.table(pack)["targets"] if u["name"] == t["name"]][0]
                self.assertEqual(shown["loader"], t["looked_in"][-2])
                rc, _, err = self.pack("create", "-o", "x", "--target", t["name"], "a.txt", pack=pack)
                self.assertEqual(rc, 1)
                self.assertIn(shown["loader"] + " is not a program", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
