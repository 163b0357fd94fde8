# SPDX-License-Identifier: Zlib
"""What the packer's Python tests share: running a command that must exit with a
given code, and laying out an .ico file from its images."""

import struct
import subprocess


def run(args, cwd, code=0, timeout=300):
    """Runs args in cwd; its stdout as text. Fails unless it exits with `code`."""
    p = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    if p.returncode != code:
        raise AssertionError("%s: exit %d, expected %d: %s%s" % (" ".join(args), p.returncode, code,
                                                                 p.stdout.decode(errors="replace"),
                                                                 p.stderr.decode(errors="replace")))
    return p.stdout.decode("utf-8", errors="replace")


def ico_file(images):
    """images: (width byte, height byte, colour count, bits, data), in file order."""
    head = struct.pack("<HHH", 0, 1, len(images))
    body = b""
    offset = 6 + 16 * len(images)
    for width, height, colours, bits, data in images:
        head += struct.pack("<BBBBHHII", width, height, colours, 0, 1, bits, len(data), offset + len(body))
        body += data
    return head + body
