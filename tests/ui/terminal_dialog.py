# SPDX-License-Identifier: Zlib
"""The Linux loader's password dialog, used through a terminal as a user would.

usage: terminal_dialog.py SETUP_PACK LOADER WORK [CASE...]
       terminal_dialog.py --list

Each case builds a protected setup in WORK/CASE with SETUP_PACK (LOADER as the
stub): a probe script flagged for running, which appends a line to a marker file,
and a data file. It runs the setup under pseudo-terminals: the one the dialog is
read from is the controlling terminal (and stdin/stdout, unless the case redirects
them); stderr is a second one, so that what goes where can be told apart. The case
waits for the dialog's prompt, types its keys and checks what the user saw on
either terminal, whether the probe ran, the messages, and that nothing is left in
the case's own TMPDIR. Without CASE names every case runs.
"""

import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import termios
import time
from dataclasses import dataclass
from typing import Optional

from dialog_cases import DATA, PASSWORD, PASSWORD_39, Failure, check, check_probe_ran, chosen, run_cases

PROBE = """#!/bin/sh
# Records that the setup ran: its own folder and the first line of data.txt beside it.
here=$(dirname "$0")
printf '%s\\t%s\\n' "$here" "$(head -n 1 "$here/data.txt")" >>"$SETUP_UI_MARKER"
"""

PROMPT = "Please type the password: "
DIALOG_LINES = ["Setup Password", "This setup program is password protected."]
STATUS = "Setup Loader: Please wait while the setup loads..."
BAD_PASSWORD = "Setup Loader: Incorrect password specified."

ESC, CTRL_C, CTRL_D, BACKSPACE = b"\x1b", b"\x03", b"\x04", b"\x7f"

# Generous limits that only stop a hung loader; nothing here measures speed.
PROMPT_WAIT = 30
ECHO_WAIT = 5
EXIT_WAIT = 60


@dataclass
class Case:
    name: str
    keys: Optional[bytes]  # None: no terminal at all, nothing can be typed
    runs: bool  # the probe runs (once)
    messages: int  # "Incorrect password specified." lines on stderr
    password: str = PASSWORD
    stars: int = 0  # asterisks left on the prompt line when the dialog ends
    terminal: str = "tty"  # tty: stdio on the terminal; redirected: only the controlling terminal


CASES = [
    Case("right", b"secret\r", runs=True, messages=0, stars=6),
    Case("right_newline", b"secret\n", runs=True, messages=0, stars=6),
    Case("capitals", b"SECRET\r", runs=True, messages=0, stars=6),
    # 40 characters typed; the dialog hands on the first 39, which are the password.
    Case("forty_typed", PASSWORD_39.encode() + b"!\r", runs=True, messages=0,
         password=PASSWORD_39, stars=40),
    Case("thirty_eight_typed", PASSWORD_39[:38].encode() + b"\r", runs=False, messages=1,
         password=PASSWORD_39, stars=38),
    Case("backspace_corrects", b"secrex" + BACKSPACE + b"t\r", runs=True, messages=0, stars=6),
    # A cursor key sends Esc and more at once: ignored, not taken for the Esc key.
    Case("arrow_key_ignored", b"sec\x1b[Dret\r", runs=True, messages=0, stars=6),
    Case("wrong", b"secrets\r", runs=False, messages=1, stars=7),
    Case("empty_ok", b"\r", runs=False, messages=1, stars=0),
    # Cancel after the right password was typed: the typed text must not be used.
    Case("esc", b"secret" + ESC, runs=False, messages=0, stars=6),
    Case("ctrl_d", b"secret" + CTRL_D, runs=False, messages=0, stars=6),
    Case("ctrl_d_empty", CTRL_D, runs=False, messages=0, stars=0),
    Case("ctrl_c", b"secret" + CTRL_C, runs=False, messages=0, stars=6),
    # stdin and stdout redirected: the dialog still runs on the controlling terminal.
    Case("redirected_stdio", b"secret\r", runs=True, messages=0, stars=6, terminal="redirected"),
    # No terminal at all: the dialog cannot be shown, which counts as a wrong password.
    Case("no_terminal", None, runs=False, messages=1, terminal="none"),
]


def screen(raw: bytes):
    """The lines a terminal shows after `raw`: CR, LF, backspace and erase-to-end-of-line."""
    lines, line, col = [], [], 0
    i = 0
    text = raw.decode("latin-1")
    while i < len(text):
        c = text[i]
        if text.startswith("\x1b[K", i):
            del line[col:]
            i += 3
            continue
        if c == "\r":
            col = 0
        elif c == "\n":
            lines.append("".join(line))
            line, col = [], 0
        elif c == "\b":
            col = max(col - 1, 0)
        else:
            if col < len(line):
                line[col] = c
            else:
                line.append(c)
            col += 1
        i += 1
    lines.append("".join(line))
    return lines


def make_setup(pack, loader, folder, password):
    """A protected setup in `folder`: the probe, flagged for running, and data.txt."""
    src = os.path.join(folder, "files")
    os.makedirs(src, exist_ok=True)
    with open(os.path.join(src, "probe"), "w") as f:
        f.write(PROBE)
    with open(os.path.join(src, "data.txt"), "w") as f:
        f.write(DATA + "\nsecond line\n")
    setup = os.path.join(folder, "setup")
    subprocess.run([pack, "create", "-o", setup, "--stub", loader, "--password", password,
                    "--run", "probe", os.path.join(src, "probe"), os.path.join(src, "data.txt")],
                   check=True, stdout=subprocess.DEVNULL)
    return setup


class Terminal:
    """A pseudo-terminal: the test holds both ends; the loader gets the slave."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        self.output = b""

    def pump(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 4096)
        except OSError:
            return False
        self.output += data
        return bool(data)

    def echo_off(self):
        return not (termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def await_prompt(self):
        """Waits until the password prompt is on the terminal and its echo is off.
        The dialog turns echo off after printing the prompt, dropping what was typed
        before: type once it has. A dialog that never does is typed at all the same,
        and its echo shows on the terminal below."""
        deadline = time.monotonic() + PROMPT_WAIT
        while PROMPT.encode() not in self.output:
            check(time.monotonic() < deadline, "no prompt on the terminal; it shows %r" % self.output)
            self.pump(0.1)
        echo_deadline = time.monotonic() + ECHO_WAIT
        while not self.echo_off() and time.monotonic() < echo_deadline:
            time.sleep(0.01)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def start_in_terminal(setup, env, dialog, errors, stdout_file):
    """Forks the setup with `dialog` as its controlling terminal and `errors` as stderr.
    With `stdout_file`, stdin is /dev/null and stdout goes to that file."""
    pid = os.fork()
    if pid == 0:
        try:
            os.setsid()
            # Opening the slave in the new session makes it the controlling terminal.
            fd = os.open(os.ttyname(dialog.slave), os.O_RDWR)
            if stdout_file:
                os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
                os.dup2(os.open(stdout_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 1)
            else:
                os.dup2(fd, 0)
                os.dup2(fd, 1)
            os.dup2(errors.slave, 2)
            os.closerange(3, 1024)
            os.execve(setup, [setup], env)
        except BaseException as e:  # noqa: BLE001 - report anything and leave the child
            os.write(2, ("exec failed: %r\n" % e).encode())
        os._exit(127)
    return pid


def wait_exit(pid, terminals, deadline):
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            for t in terminals:  # what is still buffered
                while t.pump(0.05):
                    pass
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            raise Failure("the loader did not end")
        ready, _, _ = select.select([t.master for t in terminals], [], [], 0.05)
        for t in terminals:
            if t.master in ready:
                t.pump(0)


def run_case(case, pack, loader, work):
    case_dir = os.path.join(work, case.name)
    shutil.rmtree(case_dir, ignore_errors=True)
    tmp = os.path.join(case_dir, "tmp")
    os.makedirs(tmp)
    marker = os.path.join(case_dir, "marker")
    setup = make_setup(pack, loader, case_dir, case.password)
    env = {k: v for k, v in os.environ.items() if k not in ("TMPDIR", "SETUP_UI_MARKER")}
    env.update(TMPDIR=tmp, SETUP_UI_MARKER=marker)
    stdout_file = os.path.join(case_dir, "stdout") if case.terminal == "redirected" else None

    stdout = stderr = b""
    if case.terminal == "none":
        p = subprocess.run([setup], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, start_new_session=True, timeout=EXIT_WAIT)
        code, stdout, stderr = p.returncode, p.stdout, p.stderr
        check(stdout == b"", "nothing on stdout without a terminal, got %r" % stdout)
        check(stderr == (BAD_PASSWORD + "\n").encode() * case.messages,
              "stderr without a terminal: %r" % stderr)
    else:
        dialog, errors = Terminal(), Terminal()
        try:
            modes = termios.tcgetattr(dialog.slave)
            pid = start_in_terminal(setup, env, dialog, errors, stdout_file)
            dialog.await_prompt()
            for key in case.keys:
                os.write(dialog.master, bytes([key]))
            code = wait_exit(pid, [dialog, errors], time.monotonic() + EXIT_WAIT)
            check(termios.tcgetattr(dialog.slave) == modes, "the terminal modes were not restored")
            stderr = errors.output
        finally:
            dialog.close()
            errors.close()

        shown = screen(dialog.output)
        expected = [""] + DIALOG_LINES + [PROMPT + "*" * case.stars, ""]
        check(shown == expected, "the dialog terminal shows %r, expected %r" % (shown, expected))
        # No echo: after the prompt only asterisks, the erasing of one, and the line end.
        answer = dialog.output.split(PROMPT.encode(), 1)[1]
        check(set(answer) <= set(b"*\b \r\n"), "the terminal shows more than asterisks: %r" % answer)
        check(b"&" not in dialog.output, "the label's mnemonic marker is shown: %r" % dialog.output)
        if stdout_file:
            with open(stdout_file, "rb") as f:
                out = f.read()
            check(out == b"", "nothing goes to a redirected stdout, got %r" % out)

        # stderr is a terminal: the progress line is shown there and gone at the end;
        # the only thing that stays is the message.
        text = stderr.decode("latin-1")
        check(STATUS in text, "no progress line on the stderr terminal: %r" % text)
        check(text.count(BAD_PASSWORD) == case.messages, "messages on stderr: %r" % text)
        shown = [l for l in screen(stderr) if l]
        check(shown == [BAD_PASSWORD] * case.messages, "the stderr terminal ends showing %r" % shown)

    check(code == 0, "exit code %d" % code)
    check_probe_ran(marker, case.runs, tmp, os.path.dirname, tmp.rstrip("/"))


def main(argv):
    if argv[1:] == ["--list"]:
        print(";".join(c.name for c in CASES))
        return 0
    if len(argv) < 4:
        sys.exit(__doc__)
    pack, loader, work = (os.path.abspath(a) for a in argv[1:4])
    cases = chosen(CASES, argv[4:])
    for f in (pack, loader):
        if not os.access(f, os.X_OK):
            sys.exit("FAIL: %s is missing" % f)
    os.makedirs(work, exist_ok=True)
    return run_cases(cases, lambda case: run_case(case, pack, loader, work), 22)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
