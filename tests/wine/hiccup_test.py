# SPDX-License-Identifier: Zlib
"""Which failed runs under Wine are Wine's own (started again) and which are the
program's (never started again): hiccup.py's cases, and its command line as
compare.sh runs it."""

import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hiccup  # noqa: E402

LDSO = "Inconsistency detected by ld.so: dl-close.c: 150: _dl_close_worker: Assertion failed!"
PAGE_FAULT = "wine: Unhandled page fault on read access to 00000000 at address 00401234 (thread 0024)"


class Policy(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (exit code, what Wine wrote, Wine's own failure?)
            (127, LDSO, True),
            (127, "0024:err:x\n" + LDSO + "\n", True),
            (1, "wine client error:0: write: Bad file descriptor", True),
            (1, "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018", True),
            (0, LDSO, False),                       # a run that ended well is no failure
            (5, LDSO, False),                       # ld.so's words, but not its exit code
            (127, "", False),                       # nothing of Wine's: the program's
            (3, "", False),
            (127, PAGE_FAULT + "\n" + LDSO, False),  # a crash is never retried
            (1, "wine: Unhandled exception 0xc0000005 in thread 24\nwine client error:0: x", False),
            (1, "err:seh:start_process Unhandled exception code c0000005", False),
            (122, "e2e_launch: CreateProcessW failed (8)", True),   # never started
            (1, "e2e_launch: CreateProcessW failed (8)", False),    # the program's own exit code
        ]
        for code, stderr, wine in cases:
            with self.subTest(code=code, stderr=stderr[:40]):
                self.assertEqual(hiccup.wine_failure(code, stderr) is not None, wine)

    def test_lost_keys(self):
        cases = [
            # (what the box holds, what was typed, keys lost on the way?)
            ("scret", "secret", True),
            ("", "secret", True),
            ("secre", "secret", True),
            ("secret", "secret", False),   # all there
            ("secrets", "secret", False),  # one more: the program's
            ("sceret", "secret", False),   # moved
            ("xecret", "secret", False),   # changed
            ("", "", False),
        ]
        for held, typed, lost in cases:
            with self.subTest(held=held, typed=typed):
                self.assertEqual(hiccup.lost_keys(held, typed), lost)

    def test_run_once_more(self):
        # A stand-in for a program under Wine: its first `failing` runs write the
        # words and exit with the code, the others end well; each run adds a line
        # to the count file.
        script = ('echo run >> "$0"; if [ "$(wc -l < "$0")" -le "$1" ]; then printf "%s" "$2" >&2; exit "$3"; fi;'
                  ' echo done')
        cases = [
            # (words, exit code, failing runs, silent_is_wine, runs, last exit code)
            (LDSO, 127, 1, False, 2, 0),            # Wine's own failure: once more
            (LDSO, 127, 5, False, 2, 127),          # two runs at most
            (PAGE_FAULT, 1, 1, False, 1, 1),        # a crash is the program's
            ("cannot open x", 2, 1, False, 1, 2),   # so is what it says itself
            ("", 3, 1, True, 2, 0),                 # not a word, from a program that always says why
            ("", 3, 1, False, 1, 3),
            ("cannot open x", 2, 1, True, 1, 2),
            ("", 0, 0, True, 1, 0),
        ]
        for words, code, failing, silent_is_wine, runs, last in cases:
            with self.subTest(words=words[:20], code=code, failing=failing, silent_is_wine=silent_is_wine):
                with tempfile.TemporaryDirectory() as folder:
                    count = os.path.join(folder, "runs")
                    cleared = []
                    said = io.StringIO()
                    with contextlib.redirect_stdout(said):
                        p = hiccup.run_once_more(["sh", "-c", script, count, str(failing), words, str(code)],
                                                 silent_is_wine=silent_is_wine,
                                                 before_again=lambda: cleared.append(1), text=True)
                    with open(count) as f:
                        self.assertEqual(len(f.read().splitlines()), runs)
                    self.assertEqual((p.returncode, len(cleared)), (last, runs - 1))
                    self.assertEqual(p.stdout, "done\n" if last == 0 else "")
                    notes = said.getvalue().splitlines()
                    self.assertEqual(len(notes), runs - 1, notes)
                    self.assertTrue(all(n.startswith("note  sh: ") and n.endswith("(exit %d); once more" % code)
                                        for n in notes), notes)

    def test_command_line(self):
        with tempfile.NamedTemporaryFile("w", suffix=".err", delete=False) as f:
            f.write(LDSO + "\n")
        self.addCleanup(os.remove, f.name)
        script = os.path.join(HERE, "hiccup.py")
        yes = subprocess.run([sys.executable, script, "127", f.name], stdout=subprocess.PIPE)
        self.assertEqual((yes.returncode, yes.stdout), (0, b"Wine died as it ended (ld.so)\n"))
        no = subprocess.run([sys.executable, script, "1", f.name], stdout=subprocess.PIPE)
        self.assertEqual((no.returncode, no.stdout), (1, b""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
