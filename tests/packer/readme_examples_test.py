# SPDX-License-Identifier: Zlib
"""The packer's examples in README.md and docs/packer.md, run as written.

usage: readme_examples_test.py SETUP_PACK SOURCE_DIR PRESET=BIN...

The commands are read from the documents themselves: every fenced block (but the
CMake ones) that holds a command of the packer (`$ setup-pack ...`,
`$ build/native/bin/setup-pack ...`, `C:\\dist> setup-pack.exe ...`), each line
after its prompt, joined with the lines its trailing backslash continues. A document's
commands run one after another in one temporary folder, so that a setup made by
one example is the one the next lists or verifies, with the built packer in the place of the one
they name (a Windows prompt's packer, which takes the loader beside it, gets
`--target` of the Windows build it would be; the presets are PRESET=BIN, the bin
folders of the Windows builds), `build/PRESET/bin/` meaning those folders, and
small stand-ins of the right kind for the files the examples name but do not make:
a Windows program of the setup's own machine for setup.exe (the no-op program of
the Windows build of that target), bytes that do not compress for a .cab, text for
a .txt, the password for secret.txt, an icon, a self-signed code-signing
certificate. Every command must exit with 0 and say nothing on stderr but notes:
an example that warns as written fails here, as does a command of a program this
test does not know (it must then be taught to run it, or to pass it over and why).
Exit 77 when a build this needs is missing.
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from packtest import pe_machine  # noqa: E402

PACK = os.path.abspath(sys.argv.pop(1))
SOURCE = os.path.abspath(sys.argv.pop(1))
BINS = {}
while len(sys.argv) > 1 and "=" in sys.argv[1]:
    preset, folder = sys.argv.pop(1).split("=", 1)
    BINS[preset] = os.path.abspath(folder)
BINS["native"] = os.path.dirname(PACK)

DOCUMENTS = ["README.md", os.path.join("docs", "packer.md")]
PROMPT = re.compile(r"^(\$|[A-Z]:\\[^>]*>) (.*)$")
# The names the packer goes by in the examples, and the one a Windows prompt runs.
PACKER_NAMES = {"setup-pack", "build/native/bin/setup-pack", "~/.local/bin/setup-pack"}
WINDOWS_PACKER = "setup-pack.exe"
# Programs beside the packer that its examples run, through the shell as written.
SHELL_PROGRAMS = {"printf", "osslsigncode"}
# Commands passed over, and why: they build, package or install the project itself
# (the built packer stands in for the one they install), or read what only a
# release has.
PASSED_OVER = {
    "cmake": "installs the build; the built packer stands in for the installed one",
    "scripts/package.sh": "packages the builds",
    "sudo": "installs the package on the machine",
    "man": "reads the installed manual page (packer_man_page checks its text)",
    "grep": "reads a release's SHA256SUMS",
}


# create's options whose values name no file to pack.
VALUES = {"-o", "--target", "--stub", "--level", "--threads", "--password", "--version-info", "--execution-level"}


def examples(document):
    """(line number, prompt, command) of every command in the document's blocks
    that hold a command of the packer, in order."""
    with open(os.path.join(SOURCE, document), encoding="utf-8") as f:
        lines = f.read().splitlines()
    blocks, block, fence = [], None, None
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if block is None and stripped.startswith("```"):
            block, fence = [], stripped[3:]
        elif block is not None and stripped == "```":
            if fence != "cmake":
                blocks.append(block)
            block = None
        elif block is not None:
            block.append((number, stripped))
    found = []
    for block in blocks:
        commands, i = [], 0
        while i < len(block):
            number, line = block[i]
            m = PROMPT.match(line)
            i += 1
            if not m:
                continue  # what the command printed
            text = m.group(2)
            while text.endswith("\\") and i < len(block):
                text = text[:-1] + block[i][1]
                i += 1
            commands.append((number, m.group(1), text))
        if any(program_of(prompt, text) in PACKER_NAMES | {WINDOWS_PACKER} for _, prompt, text in commands):
            found += commands
    return found


def program_of(prompt, text):
    words = shlex.split(text, posix=not prompt.endswith(">"))
    return words[0] if words else ""


class Examples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        out = subprocess.run([PACK, "targets", "--json"], stdout=subprocess.PIPE, check=True).stdout
        cls.table = json.loads(out)
        missing = [t["name"] for t in cls.table["targets"] if not t["loader"]]
        missing += [p + " (its bench-noop.exe)" for t in cls.table["targets"] if t["system"] == "windows"
                    for p in [t["built_by"]] if not os.path.isfile(os.path.join(BINS.get(p, "-"), "bench-noop.exe"))]
        if missing:
            print("skipped: this build lacks %s" % ", ".join(missing))
            sys.exit(77)

    def fresh_folder(self):
        self.dir = tempfile.mkdtemp(prefix="readme-examples-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.made = set()

    def target(self, name):
        name = self.table["native"] if name == "native" else name
        return [t for t in self.table["targets"] if t["name"] == name][0]

    def path(self, word):
        """A path of the examples as this machine has it."""
        if word in PACKER_NAMES:
            return PACK
        m = re.match(r"^build/([\w-]+)/bin/(.*)$", word)
        if m and m.group(1) in BINS:
            return os.path.join(BINS[m.group(1)], m.group(2))
        return word

    def stand_ins(self, words):
        """Writes the files a create command names and no example made, once, but
        a program: of the machine the setup's target wants."""
        target = None
        if "--target" in words:
            target = self.target(words[words.index("--target") + 1])
        elif "--stub" in words:
            machine = pe_machine(words[words.index("--stub") + 1])
            target = [t for t in self.table["targets"] if t["pe_machine"] == machine][0]
        else:
            target = self.target(self.table["default"])
        for i, name in enumerate(words[2:], 2):
            place = os.path.join(self.dir, name)
            if name in self.made or "/" in name or name.startswith("-") or words[i - 1] in VALUES:
                continue
            if name.endswith(".exe"):
                self.assertEqual(target["system"], "windows", "%s in a %s setup" % (name, target["name"]))
                if not os.path.exists(place) or pe_machine(place) != target["pe_machine"]:
                    shutil.copy(os.path.join(BINS[target["built_by"]], "bench-noop.exe"), place)
                continue
            if os.path.exists(place):
                continue  # written for an example before
            elif name.endswith(".cab"):
                with open(place, "wb") as f:
                    f.write(os.urandom(48 * 1024))
            elif name == "secret.txt":
                with open(place, "w") as f:
                    f.write("Acme 2026\n")
            elif name.endswith(".txt"):
                with open(place, "w") as f:
                    f.write("Read me before you install.\n")
            elif name.endswith(".ico"):
                shutil.copy(os.path.join(SOURCE, "examples", "cmake", "hello.ico"), place)

    def certificate(self):
        """key.pem, cert.pem and, as its own authority, ca.pem: a self-signed
        code-signing certificate, as the README makes one to try signing."""
        if os.path.exists(os.path.join(self.dir, "ca.pem")):
            return
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
                        "cert.pem", "-days", "30", "-subj", "/CN=Acme Test Signing", "-addext",
                        "extendedKeyUsage=codeSigning"], cwd=self.dir, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        shutil.copy(os.path.join(self.dir, "cert.pem"), os.path.join(self.dir, "ca.pem"))

    def run_example(self, where, prompt, text):
        words = shlex.split(text, posix=not prompt.endswith(">"))
        program = words[0]
        if program in PASSED_OVER:
            return "passed over: " + PASSED_OVER[program]
        if program in PACKER_NAMES or program == WINDOWS_PACKER:
            words = [PACK] + [self.path(w) for w in words[1:]]
            if program == WINDOWS_PACKER and words[1] == "create" and "--target" not in words:
                # The Windows packer takes the loader of its own build: the win64 one.
                words[2:2] = ["--target", [t["name"] for t in self.table["targets"]
                                           if t["built_by"] == "win64"][0]]
            if words[1] == "create":
                self.stand_ins(words)
            command, shell = words, False
        elif program in SHELL_PROGRAMS or (program.startswith("./") and program[2:] in self.made):
            if program == "osslsigncode":
                self.certificate()
            command, shell = text, True
        else:
            self.fail("%s: no way to run %s is known to this test" % (where, program))
        before = set(os.listdir(self.dir))
        p = subprocess.run(command, shell=shell, cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=300)
        said = p.stderr.decode(errors="replace").splitlines()
        self.assertEqual(p.returncode, 0, "%s: %s exits with %d: %s" % (where, text, p.returncode, "\n".join(said)))
        loud = [line for line in said if not line.startswith("setup-pack: note: ")]
        self.assertEqual(loud, [], "%s: %s says on stderr" % (where, text))
        self.made |= set(os.listdir(self.dir)) - before
        return p.stdout.decode(errors="replace")

    def test_every_example_runs_as_written(self):
        # Each document in a folder of its own, as a reader follows one of them.
        ran = 0
        for document in DOCUMENTS:
            self.fresh_folder()
            found = examples(document)
            self.assertTrue(found, "no examples of the packer found in " + document)
            for number, prompt, text in found:
                where = "%s:%d" % (document, number)
                with self.subTest(example=where):
                    said = self.run_example(where, prompt, text)
                    print("%s: %s%s" % (where, text, " (%s)" % said if said.startswith("passed over") else ""))
                    ran += not said.startswith("passed over")
                    if text.startswith("./"):
                        # The Linux example's setup runs its script, which says so.
                        self.assertRegex(said, r"^installing from /", where)
        self.assertGreater(ran, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
