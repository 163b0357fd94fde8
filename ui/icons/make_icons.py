#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Builds the loader's .ico files from the pixel pictures next to this script.

Each picture is a text file (NAME-SIZE.txt) of SIZE rows with SIZE characters,
one character per pixel; lines starting with '#' are comments. The characters
name the 16 colours of the standard palette, or transparency:

    .  transparent      d  gray             K  black
    r  maroon           R  red              s  silver
    g  green            G  lime             W  white
    y  olive            Y  yellow
    b  navy             B  blue
    p  purple           M  fuchsia
    t  teal             C  aqua

Every image is written with 4 bits per pixel, a 16-entry palette and a 1-bit
transparency mask (744 bytes at 32 x 32, 296 bytes at 16 x 16). The output is
a pure function of the pictures, so running the script twice gives the same
bytes.

    make_icons.py           rewrite the .ico files
    make_icons.py --check   exit 1 if a committed .ico differs from its pictures
"""

import argparse
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Output file -> its pictures, in the order of the icon directory.
ICONS = [
    ("main.ico", ["main-32.txt", "main-16.txt"]),
    ("progress.ico", ["progress-32.txt"]),
    ("password.ico", ["password-32.txt"]),
]

# The 16-colour standard palette as (red, green, blue), by palette index.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]

# Picture character -> palette index; TRANSPARENT has no colour of its own.
TRANSPARENT = "."
COLOURS = {
    "K": 0, "r": 1, "g": 2, "y": 3, "b": 4, "p": 5, "t": 6, "s": 7,
    "d": 8, "R": 9, "G": 10, "Y": 11, "B": 12, "M": 13, "C": 14, "W": 15,
}

BITS_PER_PIXEL = 4
BITMAPINFOHEADER_SIZE = 40


class PictureError(Exception):
    pass


def read_picture(path):
    """Returns the rows of a picture file after checking its shape and characters."""
    name = os.path.basename(path)
    try:
        size = int(name.rsplit("-", 1)[1].split(".")[0])
    except (IndexError, ValueError):
        raise PictureError(f"{name}: the name must end in -SIZE.txt")
    with open(path, encoding="ascii") as f:
        rows = [line.rstrip("\n") for line in f if not line.startswith("#")]
    while rows and rows[-1] == "":
        rows.pop()
    if len(rows) != size:
        raise PictureError(f"{name}: {len(rows)} rows, expected {size}")
    for number, row in enumerate(rows, 1):
        if len(row) != size:
            raise PictureError(f"{name}: row {number} has {len(row)} pixels, expected {size}")
        for column, char in enumerate(row, 1):
            if char != TRANSPARENT and char not in COLOURS:
                raise PictureError(f"{name}: row {number} column {column}: unknown colour {char!r}")
    return rows


def row_stride(width, bits):
    """Bytes of one bitmap row: rows are padded to whole 32-bit words."""
    return (width * bits + 31) // 32 * 4


def encode_image(rows):
    """The icon image: header, palette, colour bits, then mask bits (rows bottom-up)."""
    size = len(rows)
    xor_stride = row_stride(size, BITS_PER_PIXEL)
    and_stride = row_stride(size, 1)
    xor_bits = bytearray()
    and_bits = bytearray()
    for row in reversed(rows):
        colour_row = bytearray(xor_stride)
        mask_row = bytearray(and_stride)
        for x, char in enumerate(row):
            if char == TRANSPARENT:
                mask_row[x // 8] |= 0x80 >> (x % 8)
                index = 0  # black under a set mask bit leaves the screen as it is
            else:
                index = COLOURS[char]
            colour_row[x // 2] |= index << (4 if x % 2 == 0 else 0)
        xor_bits += colour_row
        and_bits += mask_row
    header = struct.pack(
        "<IiiHHIIiiII",
        BITMAPINFOHEADER_SIZE,
        size,                           # width
        size * 2,                       # height: the colour bits and the mask stacked
        1,                              # planes
        BITS_PER_PIXEL,
        0,                              # uncompressed
        len(xor_bits) + len(and_bits),  # image size
        0, 0,                           # resolution: none
        0, 0,                           # colours used/important: the full palette
    )
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + bytes(xor_bits) + bytes(and_bits)


def encode_icon(pictures):
    """A whole .ico file: directory, one entry per image, then the images."""
    images = [(len(rows), encode_image(rows)) for rows in pictures]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, image in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 1 << BITS_PER_PIXEL, 0,
                               1, BITS_PER_PIXEL, len(image), offset)
        offset += len(image)
    return directory + entries + b"".join(image for _, image in images)


def build_all(directory):
    """Output file name -> its bytes, for every icon."""
    return {
        output: encode_icon([read_picture(os.path.join(directory, p)) for p in pictures])
        for output, pictures in ICONS
    }


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--check", action="store_true",
                        help="compare with the .ico files on disk instead of writing them")
    parser.add_argument("--dir", default=HERE, help="folder of the pictures and the icons")
    args = parser.parse_args(argv)
    try:
        icons = build_all(args.dir)
    except (PictureError, OSError) as error:
        print(f"make_icons: {error}", file=sys.stderr)
        return 2
    stale = []
    for output, data in icons.items():
        path = os.path.join(args.dir, output)
        if args.check:
            try:
                with open(path, "rb") as f:
                    on_disk = f.read()
            except OSError:
                on_disk = None
            if on_disk != data:
                stale.append(output)
        else:
            with open(path, "wb") as f:
                f.write(data)
    if stale:
        print("make_icons: out of date with their pictures: " + ", ".join(stale)
              + " (run ui/icons/make_icons.py)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
