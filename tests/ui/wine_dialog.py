# SPDX-License-Identifier: Zlib
"""A Windows loader's password dialog under Wine, driven with real input.

usage: wine_dialog.py SETUP_PACK WIN_BIN WORK [CASE...]
       wine_dialog.py --list

Each case builds a protected setup in WORK/CASE with SETUP_PACK, the loader
WIN_BIN/setup-loader.exe as its stub (WIN_BIN: the bin folder of the win64 or
the win32 build), the probe WIN_BIN/ui-probe.exe flagged for running (it
appends a line to the file that SETUP_UI_MARKER names) and a data file. The
setup runs under Wine with TEMP and TMP pointing into the case's folder, on the
virtual display of the shared Wine session (tests/wine). The case waits for the
window "Setup Password", types on the keyboard with xdotool, checks what the
dialog and the progress window hold through WIN_BIN/ui-inspect.exe (of the same
build, so that its hook DLL can go into the loader's process; every text must
be shown whole: each in its own font within its control, the titles within
their captions), and ends the dialog its way
(keys such as Enter, Esc or Alt+F4, or a click on a button or on the close box).
Every message box "Setup Loader" that appears is checked and dismissed with Enter.
Afterwards: the exit code, whether the probe ran (once, from the temporary
directory), the number of message boxes, and an empty temporary folder. Without
CASE names every case runs. A missing Windows program fails the case.
"""

import os
import re
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass

from dialog_cases import DATA, PASSWORD, PASSWORD_39, Failure, check, check_probe_ran, chosen, run_cases

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "wine"))
import hiccup  # noqa: E402

# Generous limits that only stop a hung run; nothing here measures speed.
WINDOW_WAIT = 90
EXIT_WAIT = 90
# How many times at most a text is typed into the password box, when the display
# lost key presses.
TYPING_ATTEMPTS = 3

ES_PASSWORD = 0x20
BS_TYPEMASK, BS_DEFPUSHBUTTON = 0x0F, 0x01
SS_TYPEMASK, SS_ICON = 0x1F, 0x03


@dataclass
class Case:
    name: str
    typed: str
    finish: str  # keys for xdotool (space between), or ok_button, cancel_button, close_box
    runs: bool  # the probe runs (once)
    boxes: int  # "Incorrect password specified." message boxes
    password: str = PASSWORD
    before: str = ""  # keys pressed before typing
    branded: bool = False  # the setup carries an icon, version strings and a manifest of its own


# setup-pack options of a branded setup (the committed progress icon stands in for a
# publisher's icon): its dialogs must work exactly as those of a plain one.
BRANDING = ["--icon", os.path.join(HERE, "..", "..", "ui", "icons", "progress.ico"),
            "--version-info", "ProductName=Acme Studio", "--version-info", "FileVersion=3.1.4",
            "--execution-level", "asInvoker"]


CASES = [
    Case("right", "secret", "Return", runs=True, boxes=0),
    Case("capitals", "SECRET", "Return", runs=True, boxes=0),
    # 40 characters typed; the dialog hands on the first 39, which are the password.
    Case("forty_typed", PASSWORD_39 + "!", "Return", runs=True, boxes=0, password=PASSWORD_39),
    Case("ok_button", "Secret", "ok_button", runs=True, boxes=0),
    Case("wrong", "secrets", "Return", runs=False, boxes=1),
    Case("empty_ok", "", "Return", runs=False, boxes=1),
    # The ways to cancel, each after the right password was typed: the typed text
    # must not be used, and no message follows.
    Case("escape", "secret", "Escape", runs=False, boxes=0),
    Case("cancel_button", "secret", "cancel_button", runs=False, boxes=0),
    Case("close_box", "secret", "close_box", runs=False, boxes=0),
    Case("alt_f4", "secret", "alt+F4", runs=False, boxes=0),
    # The tab order is edit box, OK, Cancel: Enter on the focused Cancel cancels.
    Case("tab_to_cancel", "secret", "Tab Tab Return", runs=False, boxes=0),
    # Alt+P, the label's mnemonic, brings the focus back to the edit box.
    Case("mnemonic", "secret", "Return", runs=True, boxes=0, before="Tab alt+p"),
    Case("branded_right", "secret", "Return", runs=True, boxes=0, branded=True),
    Case("branded_wrong", "wrong", "Return", runs=False, boxes=1, branded=True),
]


def winpath(path):
    """The Windows name of a Unix path, through drive Z: of the prefix."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Session:
    """The shared Wine prefix and display, as tests/wine sets them up."""

    def __init__(self, win_bin):
        p = subprocess.run([os.path.join(HERE, "wine-session-env.sh")], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=900)
        check(p.returncode == 0, "Wine could not be set up (%d): %s" % (p.returncode, p.stderr))
        self.env = dict(os.environ)
        for line in p.stdout.splitlines():
            key, _, value = line.partition("=")
            self.env[key] = value
        self.wine = self.env.pop("WINE")
        self.inspector = os.path.join(win_bin, "ui-inspect.exe")

    def xdotool(self, *args, ok_codes=(0,)):
        p = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=60)
        check(p.returncode in ok_codes, "xdotool %s ended with %d; %s"
              % (" ".join(map(str, args)), p.returncode, hiccup.output(p.stdout, p.stderr)))
        return p.stdout

    def x_windows(self, program):
        """The mapped X windows of `program` (its WM_CLASS), by id, with their names."""
        ids = self.xdotool("search", "--onlyvisible", "--classname", "^%s$" % re.escape(program),
                           ok_codes=(0, 1)).split()
        found = {}
        for xid in ids:
            p = subprocess.run(["xdotool", "getwindowname", xid], env=self.env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, timeout=60)
            if p.returncode == 0:  # a window may be gone by now
                found[xid] = p.stdout.rstrip("\n")
        return found

    def inspect(self, program):
        """What ui-inspect reports on the windows of `program`: top-level windows with children.
        Wine's own errors are let through, so that a run that Wine ended says why;
        Wine's own failure (tests/wine/hiccup.py) is run once more."""
        env = dict(self.env, WINEDEBUG="-all,err+all")
        p = hiccup.run_once_more([self.wine, self.inspector, program], name="ui-inspect " + program, env=env,
                                 text=True, errors="replace", timeout=120)
        why = hiccup.wine_failure(p.returncode, p.stderr)
        check(p.returncode == 0, "ui-inspect %s ended with %d%s; %s"
              % (program, p.returncode, " (%s)" % why if why else "", hiccup.output(p.stdout, p.stderr)))
        windows = []
        for line in p.stdout.splitlines():
            f = line.split("\t")
            if f[0] == "W":
                windows.append(dict(hwnd=int(f[1], 16), owner=int(f[2], 16), visible=f[3] == "1",
                                    cls=f[4], title=f[5], focus=int(f[6], 16), active=int(f[7], 16),
                                    rect=rect(f[8]), close=rect(f[9]), title_width=int(f[10]),
                                    caption_width=int(f[11]), children=[]))
            elif f[0] == "C":
                check(windows, "ui-inspect listed a control before any window: %r" % line)
                windows[-1]["children"].append(dict(
                    hwnd=int(f[1], 16), id=int(f[3]), cls=f[4], style=int(f[5], 16), rect=rect(f[6]),
                    password_char=int(f[7]), length=int(f[8]), text_width=int(f[9]), client_width=int(f[10]),
                    text=f[11]))
        return [w for w in windows if w["visible"]]


def rect(text):
    return tuple(int(v) for v in text.split(","))


def centre(r):
    return (r[0] + r[2]) // 2, (r[1] + r[3]) // 2


def one(items, what):
    check(len(items) == 1, "expected one %s, found %d: %r" % (what, len(items), items))
    return items[0]


def child(window, cls, **match):
    return one([c for c in window["children"] if c["cls"].lower() == cls.lower()
                and all(c[k] == v for k, v in match.items())],
               "%s %r in %r" % (cls, match, window["title"]))


def check_texts_fit(window):
    """Every text of the window is shown whole: each static text and button in
    its own font within its client area, the title within the caption (a text
    too wide for a one-line static wraps onto a line that is cut off)."""
    check(0 <= window["title_width"] <= window["caption_width"],
          "the title %r needs %d pixels, the caption has %d"
          % (window["title"], window["title_width"], window["caption_width"]))
    for c in window["children"]:
        cls = c["cls"].lower()
        if cls == "button" or (cls == "static" and c["style"] & SS_TYPEMASK != SS_ICON):
            check(0 <= c["text_width"] <= c["client_width"],
                  "%r in %r needs %d pixels in its font, the %s has %d"
                  % (c["text"], window["title"], c["text_width"], cls, c["client_width"]))


def check_progress(progress):
    check(progress["cls"] == "#32770" and progress["owner"] == 0,
          "the progress window is not an unowned dialog: %r" % progress)
    child(progress, "Static", text="Please wait while the setup loads...")
    check_texts_fit(progress)


def check_dialog(windows, typed):
    """The password dialog and its owner, the progress window, with `typed` in the box."""
    dialog = one([w for w in windows if w["title"] == "Setup Password"], "password dialog")
    progress = one([w for w in windows if w["title"] == "Setup Loader"], "progress window")
    check_progress(progress)
    check(dialog["cls"] == "#32770", "the password dialog's class is %s, expected #32770" % dialog["cls"])
    check(dialog["owner"] == progress["hwnd"], "the password dialog's owner is %x, expected the progress window %x"
          % (dialog["owner"], progress["hwnd"]))
    child(dialog, "Static", text="This setup program is password protected.")
    child(dialog, "Static", text="Please type the &password:")
    ok = child(dialog, "Button", id=1, text="OK")
    cancel = child(dialog, "Button", id=2, text="Cancel")
    check(ok["style"] & BS_TYPEMASK == BS_DEFPUSHBUTTON, "OK has the button type %x, expected the default"
          " push button %x" % (ok["style"] & BS_TYPEMASK, BS_DEFPUSHBUTTON))
    edit = child(dialog, "Edit", id=1000)
    check(edit["style"] & ES_PASSWORD and edit["password_char"] == ord("*"),
          "the edit box does not hide its text: style %x, character %d" % (edit["style"], edit["password_char"]))
    check(dialog["focus"] == edit["hwnd"] and dialog["active"] == dialog["hwnd"],
          "the focus is on %x and the active window is %x, expected the edit box %x of the dialog %x"
          % (dialog["focus"], dialog["active"], edit["hwnd"], dialog["hwnd"]))
    check(edit["text"] == typed, "the edit box holds %r, typed %r" % (edit["text"], typed))
    check_texts_fit(dialog)
    return dialog, ok, cancel, progress


def check_box(windows, progress_hwnd):
    box = one([w for w in windows if w["title"] == "Setup Loader" and w["hwnd"] != progress_hwnd],
              "message box")
    check(box["cls"] == "#32770", "the message box's class is %s, expected #32770" % box["cls"])
    check(box["owner"] == progress_hwnd, "the message box's owner is %x, expected the progress window %x"
          % (box["owner"], progress_hwnd))
    child(box, "Static", text="Incorrect password specified.")
    buttons = [c["text"] for c in box["children"] if c["cls"].lower() == "button"]
    check(buttons == ["OK"], "the message box has the buttons %r, expected ['OK']" % buttons)


def loader_pids(program):
    """Unix processes whose command line names `program` (Wine shows the Windows path)."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    cmdline = f.read().decode("latin-1")
            except OSError:
                continue
            if program in cmdline.lower():
                pids.append(int(entry))
    return pids


def make_setup(pack, win_bin, folder, program, password, branded=False):
    src = os.path.join(folder, "files")
    os.makedirs(src, exist_ok=True)
    shutil.copy(os.path.join(win_bin, "ui-probe.exe"), os.path.join(src, "probe.exe"))
    with open(os.path.join(src, "data.txt"), "w") as f:
        f.write(DATA + "\r\nsecond line\r\n")
    setup = os.path.join(folder, program)
    p = subprocess.run([pack, "create", "-o", setup, "--stub", os.path.join(win_bin, "setup-loader.exe"),
                        "--password", password, "--run", "probe.exe"] + (BRANDING if branded else []) + [
                        os.path.join(src, "probe.exe"), os.path.join(src, "data.txt")],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    check(p.returncode == 0, "setup-pack ended with %d; %s" % (p.returncode, hiccup.output(p.stdout, p.stderr)))
    return setup


def run_case(case, session, pack, win_bin, work):
    folder = os.path.join(work, case.name)
    shutil.rmtree(folder, ignore_errors=True)
    temp = os.path.join(folder, "temp")
    os.makedirs(temp)
    marker = os.path.join(folder, "marker.txt")
    # The X class of the loader's windows is its file name: one per case, so that
    # windows of other programs on the display never count.
    program = "uidlg_%s.exe" % case.name
    setup = make_setup(pack, win_bin, folder, program, case.password, case.branded)
    # Wine takes TEMP and TMP from the prefix, not from the Unix environment;
    # e2e_launch.exe sets them for the loader, and says why if it cannot start it.
    env = dict(session.env, SETUP_UI_MARKER=winpath(marker))
    wine_log = os.path.join(folder, "wine.log")
    with open(wine_log, "wb") as log:
        proc = subprocess.Popen([session.wine, os.path.join(win_bin, "e2e_launch.exe"),
                                 winpath(setup).encode("utf-8").hex(), "TEMP=" + winpath(temp),
                                 "TMP=" + winpath(temp)], env=env,
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        drive(case, session, program, proc, wine_log)
    finally:
        if proc.poll() is None:
            for pid in loader_pids(program):
                os.kill(pid, 9)
            proc.kill()
            proc.wait()

    check(proc.returncode == 0, "the setup ended with %d, expected 0; %s" % (proc.returncode, wine_said(wine_log)))
    check_probe_ran(marker, case.runs, temp, lambda folder: folder.rsplit("\\", 1)[0], winpath(temp))


def wine_said(path):
    """What Wine, the launcher and the loader printed (Wine's errors among them)."""
    with open(path, "rb") as f:
        return hiccup.output(b"", f.read())


def edit_text(windows):
    """What the password dialog's edit box holds, in what ui-inspect reported."""
    dialog = one([w for w in windows if w["title"] == "Setup Password"], "password dialog")
    return child(dialog, "Edit", id=1000)["text"]


def type_text(session, program, text):
    """Types `text` into the focused edit box and returns what ui-inspect reports then.
    On a busy machine the X server or Wine now and then loses a key press (seen:
    'scret' for 'secret'); that says nothing of the dialog, so the box is emptied with
    BackSpace and the text typed again. Any other difference is left for the dialog's
    check to report."""
    for attempt in range(1, TYPING_ATTEMPTS + 1):
        session.xdotool("type", "--delay", 40, text)
        windows = session.inspect(program)
        held = edit_text(windows)
        if not hiccup.lost_keys(held, text) or attempt == TYPING_ATTEMPTS:
            return windows
        print("note  typed %r, the edit box holds %r: a key press was lost on the display; typed again"
              % (text, held))
        if held:
            session.xdotool("key", "--delay", 40, *["BackSpace"] * len(held))
            left = edit_text(session.inspect(program))
            check(left == "", "BackSpace %d times left %r in the edit box" % (len(held), left))


def drive(case, session, program, proc, wine_log):
    deadline = time.monotonic() + WINDOW_WAIT
    shown = {}
    while True:
        check(proc.poll() is None, "the loader ended (exit %s) without showing the window \"Setup Password\";"
              " windows of %s last seen: %r; %s" % (proc.poll(), program, shown, wine_said(wine_log)))
        check(time.monotonic() < deadline, "no window \"Setup Password\" appeared in %d s; windows of %s: %r"
              % (WINDOW_WAIT, program, shown))
        shown = session.x_windows(program)
        dialog_ids = [x for x, name in shown.items() if name == "Setup Password"]
        if dialog_ids:
            break
        time.sleep(0.1)
    dialog_xid = one(dialog_ids, "X window \"Setup Password\"")
    progress_xids = [x for x, name in shown.items() if name == "Setup Loader"]
    one(progress_xids, "X window \"Setup Loader\" beside the dialog")

    session.xdotool("windowfocus", "--sync", dialog_xid)
    if case.before:
        session.xdotool("key", "--delay", 50, *case.before.split())
    windows = type_text(session, program, case.typed) if case.typed else session.inspect(program)
    dialog, ok, cancel, progress = check_dialog(windows, case.typed)
    if case.finish == "ok_button":
        session.xdotool("mousemove", *centre(ok["rect"]), "click", 1)
    elif case.finish == "cancel_button":
        session.xdotool("mousemove", *centre(cancel["rect"]), "click", 1)
    elif case.finish == "close_box":
        check(dialog["close"] != (0, 0, 0, 0), "the dialog has no close box")
        session.xdotool("mousemove", *centre(dialog["close"]), "click", 1)
    else:
        session.xdotool("key", "--delay", 50, *case.finish.split())

    # Until the loader ends: each message box is checked and answered with Enter;
    # the password dialog must not come back.
    boxes = []
    deadline = time.monotonic() + EXIT_WAIT
    while proc.poll() is None:
        shown = session.x_windows(program)
        check(time.monotonic() < deadline, "the loader did not end within %d s; its windows: %r"
              % (EXIT_WAIT, shown))
        check("Setup Password" not in [n for x, n in shown.items() if x != dialog_xid],
              "the password dialog was shown again: %r" % shown)
        for xid, name in shown.items():
            if name == "Setup Loader" and xid not in progress_xids and xid not in boxes:
                boxes.append(xid)
                check_box(session.inspect(program), progress["hwnd"])
                session.xdotool("windowfocus", "--sync", xid)
                session.xdotool("key", "Return")
        time.sleep(0.1)
    check(len(boxes) == case.boxes, "%d message boxes \"Setup Loader\", expected %d" % (len(boxes), case.boxes))


def main(argv):
    if argv[1:] == ["--list"]:
        print(";".join(c.name for c in CASES))
        return 0
    if len(argv) < 4:
        sys.exit(__doc__)
    pack, win_bin, work = argv[1], argv[2], os.path.abspath(argv[3])
    cases = chosen(CASES, argv[4:])
    if not win_bin:
        print("FAIL: no Windows build named: configure the native build with -DSETUP_WIN64_BIN and"
              " -DSETUP_WIN32_BIN (the native preset does)")
        return 1
    win_bin = os.path.abspath(win_bin)
    missing = [f for f in ("setup-loader.exe", "ui-probe.exe", "ui-inspect.exe", "ui-measure.dll", "e2e_launch.exe")
               if not os.path.isfile(os.path.join(win_bin, f))]
    if missing:
        print("FAIL: missing in %s: %s (build the targets setup-loader ui-probe ui-inspect ui-measure e2e_launch"
              " of that preset)"
              % (win_bin, " ".join(missing)))
        return 1
    for tool in ("xdotool",):
        if not shutil.which(tool):
            print("FAIL: %s is not installed" % tool)
            return 1
    try:
        session = Session(win_bin)
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    os.makedirs(work, exist_ok=True)
    return run_cases(cases, lambda case: run_case(case, session, pack, win_bin, work), 16)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
