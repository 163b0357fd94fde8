# SPDX-License-Identifier: Zlib
"""What the packer's Python tests share: running a command (checked or not), the
loaders a packer keeps beside it, the ranges create's help gives, the layouts of an icon image (DIB) and of an
.ico file, a program's processor, and a real installer made with makensis."""

import functools
import itertools
import os
import re
import struct
import subprocess

# The loader file a packer takes for each --target (native: this processor's
# static Linux loader), as installed and as shipped in the zip.
LOADERS = {"native": "setup-loader-linux-x64", "linux-x64": "setup-loader-linux-x64",
           "linux-arm64": "setup-loader-linux-arm64", "win32": "setup-loader-win32.exe",
           "win64": "setup-loader-win64.exe"}


def call(args, timeout=300, **kw):
    """Runs args to its end with its output caught (bytes); whatever it exits with."""
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, **kw)


def run(args, cwd=None, code=0, timeout=300, env=None):
    """Runs args in cwd; its stdout as text. Fails unless it exits with `code`."""
    p = call(args, timeout=timeout, cwd=cwd, env=env)
    if p.returncode != code:
        raise AssertionError("%s: exit %d, expected %d: %s%s" % (" ".join(args), p.returncode, code,
                                                                 p.stdout.decode(errors="replace"),
                                                                 p.stderr.decode(errors="replace")))
    return p.stdout.decode("utf-8", errors="replace")


@functools.lru_cache(maxsize=None)
def create_help(pack):
    """What `pack create --help` prints, run once for all who ask."""
    return run([pack, "create", "--help"])


def help_range(pack, option):
    """The range the packer's own help gives an option: `[--level 0-12]` in create's
    synopsis, "on N threads, 1 to 256"."""
    flat = " ".join(create_help(pack).split())
    m = re.search(r"\[%s (\d+)-(\d+)\]" % re.escape(option), flat) or \
        re.search(r"%s N .*?(\d+) to (\d+)" % re.escape(option), flat)
    assert m, "create --help gives no range of " + option
    return int(m.group(1)), int(m.group(2))


def pe_machine(path):
    """The machine field of the PE program at `path` (0x8664 x64, 0x14C x86); 0
    for a file that is not one (a Linux loader)."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if head[:2] != b"MZ" or len(head) < 0x40:
        return 0
    pe, = struct.unpack_from("<I", head, 0x3C)
    if pe + 6 > len(head) or head[pe:pe + 4] != b"PE\0\0":
        return 0
    return struct.unpack_from("<H", head, pe + 4)[0]


def make_nsis(folder, out, install_dir, key, display, level="", payload="acme payload\n"):
    """Makes the installer `out` in `folder` with makensis: silent, it puts
    payload.txt (holding `payload`) in $PROGRAMFILES\\install_dir and writes the
    uninstall key `key` under HKLM with `display` as its DisplayName and the folder
    as its InstallLocation. `level` is its RequestExecutionLevel ("" for NSIS's
    default, requireAdministrator). Its path."""
    with open(os.path.join(folder, "payload.txt"), "w") as f:
        f.write(payload)
    uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key
    script = os.path.join(folder, out + ".nsi")
    with open(script, "w") as f:
        f.write("\n".join([
            'Name "%s"' % display,
            'OutFile "%s"' % out,
            "SilentInstall silent",
            "RequestExecutionLevel %s" % level if level else "",
            'InstallDir "$PROGRAMFILES\\%s"' % install_dir,
            "Section",
            '  SetOutPath "$INSTDIR"',
            '  File "payload.txt"',
            '  WriteRegStr HKLM "%s" "DisplayName" "%s"' % (uninstall, display),
            '  WriteRegStr HKLM "%s" "InstallLocation" "$INSTDIR"' % uninstall,
            "SectionEnd", ""]))
    subprocess.run(["makensis", "-V1", script], cwd=folder, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(folder, out)


def dib(side, bits, colour=lambda: 0, pixel_byte=lambda: 0):
    """An icon image as Windows keeps it in .ico files: a BITMAPINFOHEADER twice as
    high as the picture (picture and mask), the palette of an image of 8 bits or
    fewer (each entry colour(): 0xRRGGBB), the picture's rows (each byte
    pixel_byte()) and an empty mask. The palette is made before the picture."""
    colours = 1 << bits if bits <= 8 else 0
    header = struct.pack("<IiiHHIIiiII", 40, side, 2 * side, 1, bits, 0, 0, 0, 0, colours, 0)
    palette = b"".join(struct.pack("<I", colour() & 0xFFFFFF) for _ in range(colours))
    picture = bytes(pixel_byte() & 0xFF for _ in range((side * bits + 31) // 32 * 4 * side))
    mask = bytes((side + 31) // 32 * 4 * side)
    return header + palette + picture + mask


def repeating(pattern):
    """pixel_byte for dib(): the bytes of `pattern` over and over (a 32-bit pixel
    colour: every pixel the same)."""
    return itertools.cycle(pattern).__next__


def ico_file(images, count=None):
    """images: (width byte, height byte, colour count, bits, data), in file order;
    `count`, when given, is written as the directory's count instead of theirs."""
    head = struct.pack("<HHH", 0, 1, len(images) if count is None else count)
    body = b""
    offset = 6 + 16 * len(images)
    for width, height, colours, bits, data in images:
        head += struct.pack("<BBBBHHII", width, height, colours, 0, 1, bits, len(data), offset + len(body))
        body += data
    return head + body
