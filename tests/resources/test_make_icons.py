#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Tests of ui/icons/make_icons.py: the icon image layout, the .ico directory,
the --check mode and the rejection of malformed pictures.

    test_make_icons.py ICONS_DIR
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

if len(sys.argv) < 2:
    sys.exit("usage: test_make_icons.py ICONS_DIR")
ICONS_DIR = os.path.abspath(sys.argv.pop(1))
sys.path.insert(0, ICONS_DIR)
sys.dont_write_bytecode = True  # leave no cache in the source tree
import make_icons  # noqa: E402

SCRIPT = os.path.join(ICONS_DIR, "make_icons.py")

# The standard 16-colour palette as 0xRRGGBB, written out independently of the builder.
STANDARD_PALETTE = [
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
]


def decode_image(image):
    """Pixel rows (top first) as (palette index, transparent) from one icon image."""
    size = struct.unpack_from("<i", image, 4)[0]
    palette_end = 40 + 16 * 4
    xor_stride = (size * 4 + 31) // 32 * 4
    and_stride = (size + 31) // 32 * 4
    and_start = palette_end + xor_stride * size
    rows = []
    for y in range(size):
        stored = size - 1 - y  # bitmaps are stored bottom-up
        pixels = []
        for x in range(size):
            byte = image[palette_end + stored * xor_stride + x // 2]
            index = byte >> 4 if x % 2 == 0 else byte & 0x0F
            masked = bool(image[and_start + stored * and_stride + x // 8] & (0x80 >> (x % 8)))
            pixels.append((index, masked))
        rows.append(pixels)
    return rows


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_text(path):
    with open(path) as f:
        return f.read()


def run_builder(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


class ImageLayout(unittest.TestCase):
    def test_committed_pictures_round_trip_with_the_standard_layout(self):
        for output, pictures in make_icons.ICONS:
            for picture in pictures:
                with self.subTest(picture=picture):
                    rows = make_icons.read_picture(os.path.join(ICONS_DIR, picture))
                    size = len(rows)
                    image = make_icons.encode_image(rows)
                    self.assertEqual(len(image), {32: 744, 16: 296}[size])
                    header = struct.unpack_from("<IiiHHIIiiII", image, 0)
                    self.assertEqual(header[:6], (40, size, 2 * size, 1, 4, 0))
                    self.assertEqual(header[6], len(image) - 40 - 64)
                    self.assertIn(header[9], (0, 16))
                    palette = [struct.unpack_from("<I", image, 40 + 4 * i)[0] for i in range(16)]
                    self.assertEqual(palette, STANDARD_PALETTE)  # BGR0 bytes read little-endian
                    decoded = decode_image(image)
                    for y, row in enumerate(rows):
                        for x, char in enumerate(row):
                            if char == ".":
                                self.assertEqual(decoded[y][x], (0, True), (x, y))
                            else:
                                self.assertEqual(decoded[y][x], (make_icons.COLOURS[char], False), (x, y))

    def test_pixel_order_of_a_small_fixture(self):
        # Top row: red, transparent, then white; every other row black.
        rows = ["R.W" + "K" * 13] + ["K" * 16] * 15
        image = make_icons.encode_image(rows)
        xor_top = 40 + 64 + 15 * 8  # the top row is the last colour row
        and_top = 40 + 64 + 16 * 8 + 15 * 4
        self.assertEqual(image[xor_top:xor_top + 2], bytes([0x90, 0xF0]))  # first pixel in the high nibble
        self.assertEqual(image[and_top:and_top + 4], bytes([0x40, 0, 0, 0]))
        self.assertEqual(image[40 + 64:40 + 64 + 8], bytes(8))  # bottom row: black, opaque
        self.assertEqual(image[40 + 64 + 128:40 + 64 + 132], bytes(4))

    def test_icon_directory_points_at_each_image(self):
        small = ["W" * 16] * 16
        large = ["." * 32] * 32
        data = make_icons.encode_icon([large, small])
        self.assertEqual(struct.unpack_from("<HHH", data, 0), (0, 1, 2))
        expected = [(32, 744, 6 + 32), (16, 296, 6 + 32 + 744)]
        for i, (side, size, offset) in enumerate(expected):
            entry = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
            self.assertEqual(entry, (side, side, 16, 0, 1, 4, size, offset))
        self.assertEqual(len(data), 6 + 32 + 744 + 296)
        self.assertEqual(data[38 + 744:], make_icons.encode_image(small))


class BuilderRuns(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        for _, pictures in make_icons.ICONS:
            for picture in pictures:
                shutil.copy(os.path.join(ICONS_DIR, picture), self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def edit_picture(self, name, edit):
        path = os.path.join(self.dir, name)
        lines = read_text(path).split("\n")
        edit(lines)
        with open(path, "w") as f:
            f.write("\n".join(lines))

    def first_row(self, lines):
        return next(i for i, line in enumerate(lines) if not line.startswith("#"))

    def test_written_icons_pass_check_and_are_deterministic(self):
        self.assertEqual(run_builder("--dir", self.dir).returncode, 0)
        first = {name: read_bytes(os.path.join(self.dir, name)) for name, _ in make_icons.ICONS}
        self.assertEqual(run_builder("--dir", self.dir, "--check").returncode, 0)
        self.assertEqual(run_builder("--dir", self.dir).returncode, 0)
        for name, data in first.items():
            self.assertEqual(read_bytes(os.path.join(self.dir, name)), data, name)

    def test_check_names_an_icon_whose_picture_changed(self):
        self.assertEqual(run_builder("--dir", self.dir).returncode, 0)

        def flip(lines):
            i = self.first_row(lines) + 10
            lines[i] = ("M" if lines[i][10] != "M" else "G").join([lines[i][:10], lines[i][11:]])
        self.edit_picture("progress-32.txt", flip)
        result = run_builder("--dir", self.dir, "--check")
        self.assertEqual(result.returncode, 1)
        self.assertIn("progress.ico", result.stderr)
        self.assertNotIn("main.ico", result.stderr)

    def test_check_fails_when_an_icon_is_missing(self):
        result = run_builder("--dir", self.dir, "--check")  # nothing written yet
        self.assertEqual(result.returncode, 1)

    def test_malformed_pictures_are_rejected(self):
        cases = [
            ("a row too short", lambda l: l.__setitem__(self.first_row(l) + 3, l[self.first_row(l) + 3][1:]),
             "row 4 has 31 pixels"),
            ("a row too many", lambda l: l.insert(self.first_row(l), "." * 32), "33 rows"),
            ("a row missing", lambda l: l.pop(self.first_row(l)), "31 rows"),
            ("an unknown colour", lambda l: l.__setitem__(self.first_row(l), "x" + l[self.first_row(l)][1:]),
             "row 1 column 1: unknown colour 'x'"),
        ]
        original = read_text(os.path.join(self.dir, "password-32.txt"))
        for label, edit, message in cases:
            with self.subTest(label):
                with open(os.path.join(self.dir, "password-32.txt"), "w") as f:
                    f.write(original)
                self.edit_picture("password-32.txt", edit)
                result = run_builder("--dir", self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("password-32.txt", result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "password.ico")))


if __name__ == "__main__":
    unittest.main()
