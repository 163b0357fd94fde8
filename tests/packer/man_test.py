# SPDX-License-Identifier: Zlib
"""The manual page says what the help texts say.

usage: man_test.py SETUP_PACK MAN_PAGE

The page is made from the help texts at build time (docs/make-man.py). Rendered
as text, it must hold every line of `setup-pack --help` and of `COMMAND --help` for
each command that the main help lists, and groff must find nothing wrong with it.
Every line missing is reported. Every option of a command's help (an indented
line beginning with '-') must be laid out as an option: an item (.TP) of that
command's subsection, its term as the help writes it.
"""

import re
import subprocess
import sys
import unittest

PACK, PAGE = sys.argv.pop(1), sys.argv.pop(1)


def flat(text):
    return " ".join(text.split())


def help_text(*args):
    p = subprocess.run([PACK] + list(args), stdout=subprocess.PIPE, check=True)
    return p.stdout.decode("ascii")


class ManPage(unittest.TestCase):
    def rendered(self):
        p = subprocess.run(["groff", "-man", "-Tascii", "-ww", "-rLL=2000n", "-rHY=0", PAGE],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((p.returncode, p.stderr.decode()), (0, ""), "groff warns about the page")
        return flat(re.sub(r".\x08", "", p.stdout.decode("ascii")))

    def test_every_help_line_is_in_the_page(self):
        page = self.rendered()
        main = help_text("--help")
        commands = re.search(r"\ncommands:\n((?:  .*\n)+)", main).group(1)
        names = [line.split()[0] for line in commands.splitlines()]
        self.assertIn("create", names)
        missing = []
        for args in [["--help"]] + [[name, "--help"] for name in names]:
            for line in help_text(*args).splitlines():
                line = flat(re.sub(r"^usage: ", "", line))
                if line and line not in page:
                    missing.append("%s: %s" % (" ".join(args), line))
        self.assertEqual(missing, [], "help lines missing from the manual page")
        version = help_text("--version").strip()
        self.assertIn(version, page)
        self.assertRegex(page, r"^SETUP-PACK\(1\) User Commands SETUP-PACK\(1\) NAME setup-pack - ")

    def test_every_option_is_an_item(self):
        with open(PAGE, encoding="ascii") as f:
            source = f.read().split("\n")

        def plain(roff):
            return re.sub(r"\\f[BIR]", "", roff).replace("\\-", "-").replace("\\&", "").replace("\\e", "\\")

        # The items of each subsection (.SS NAME): the line after each .TP.
        items, section = {}, None
        for i, line in enumerate(source):
            if line.startswith(".SS "):
                section = plain(line[4:])
            elif line == ".TP" and section:
                items.setdefault(section, []).append(plain(source[i + 1]))
        commands = re.search(r"\ncommands:\n((?:  .*\n)+)", help_text("--help")).group(1)
        missing = []
        for name in [line.split()[0] for line in commands.splitlines()]:
            options = re.findall(r"^  (-\S.*?)(?:\s{2,}|$)", help_text(name, "--help"), re.M)
            self.assertTrue(options, "%s --help lists no options" % name)
            missing += ["%s: %s" % (name, o) for o in options if o not in items.get(name, [])]
        self.assertEqual(missing, [], "options of the help that the manual page does not lay out as options")

if __name__ == "__main__":
    unittest.main(verbosity=2)
