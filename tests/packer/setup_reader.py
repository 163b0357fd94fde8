# SPDX-License-Identifier: Zlib
"""A second, independent reader of setup files, written from the archive format
alone (docs/format.md), with nothing but the Python standard library.

It finds the marker, decodes the header and the directory records, takes each
entry's data from where the layout rules put it, checks nDataOffset against that
place, and unpacks method-1 data with zlib, insisting on a complete stream (check
value included) of exactly the recorded size.

Used by cli_test.py; also runs on its own:  python3 setup_reader.py SETUP [OUTDIR]
"""

import json
import struct
import sys
import zlib

MARKER = 0x12345678
HEADER_SIZE = 48
RECORD_SIZE = 280
NAME_FIELD = 260


class FormatError(Exception):
    pass


class Entry:
    def __init__(self, index, raw, record_at):
        name_field = raw[:NAME_FIELD]
        if b"\0" not in name_field:
            raise FormatError("entry %d: name without terminator" % index)
        self.index = index
        self.name = name_field[: name_field.index(b"\0")]
        (self.unpacked_size, self.stored_size, self.data_offset, self.method,
         self.run) = struct.unpack_from("<IIIii", raw, NAME_FIELD)
        self.record_at = record_at
        self.data_at = None
        self.content = None


class Setup:
    def __init__(self, data):
        self.size = len(data)
        self.marker_at = find_marker(data)
        if self.marker_at is None:
            raise FormatError("no marker")
        at = self.marker_at + 8
        if at + HEADER_SIZE > len(data):
            raise FormatError("header cut short")
        self.count, = struct.unpack_from("<i", data, at)
        self.password_field = data[at + 4:at + 44]
        self.password_length, = struct.unpack_from("<i", data, at + 44)
        self.protected = self.password_field[0] != 0
        check_password_field(self)

        at += HEADER_SIZE
        self.entries = []
        for i in range(max(self.count, 0)):
            raw = data[at:at + RECORD_SIZE]
            if len(raw) != RECORD_SIZE:
                raise FormatError("directory cut short at record %d" % i)
            self.entries.append(Entry(i, raw, at))
            at += RECORD_SIZE

        # Data: back to back in directory order, right behind the last record.
        for e in self.entries:
            e.data_at = at
            if e.data_offset != at:
                raise FormatError("entry %d: nDataOffset %d, but its data lies at %d"
                                  % (e.index, e.data_offset, at))
            stored = data[at:at + e.stored_size]
            if len(stored) != e.stored_size:
                raise FormatError("entry %d: data runs past the end" % e.index)
            at += e.stored_size
            if e.method == 0:
                e.content = bytes(stored)
            elif e.method == 1:
                inflater = zlib.decompressobj()
                e.content = inflater.decompress(stored)
                if not inflater.eof or inflater.unused_data:
                    raise FormatError("entry %d: not exactly one complete zlib stream" % e.index)
                if len(e.content) != e.unpacked_size:
                    raise FormatError("entry %d: inflates to %d bytes, record says %d"
                                      % (e.index, len(e.content), e.unpacked_size))
            else:
                raise FormatError("entry %d: method %d" % (e.index, e.method))
        self.data_end = at


def find_marker(data):
    """Offset of the first pair of marker words at offsets that are multiples of 4."""
    previous = None
    for off in range(0, len(data) - 3, 4):
        word, = struct.unpack_from("<I", data, off)
        if word == MARKER and previous == MARKER:
            return off - 4
        previous = word
    return None


def check_password_field(setup):
    field, n = setup.password_field, setup.password_length
    if not setup.protected:
        if any(field) or n != 0:
            raise FormatError("unprotected, but the password fields are not all zero")
        return
    if not 1 <= n <= 39:
        raise FormatError("password length %d" % n)
    if any(field[n:]):
        raise FormatError("bytes after the enciphered password are not zero")


def describe(setup):
    return {
        "marker_at": setup.marker_at,
        "protected": setup.protected,
        "password_length": setup.password_length,
        "count": setup.count,
        "data_end": setup.data_end,
        "entries": [{
            "name": e.name.decode("latin-1"),
            "method": e.method,
            "stored_size": e.stored_size,
            "unpacked_size": e.unpacked_size,
            "data_offset": e.data_offset,
            "run": e.run,
        } for e in setup.entries],
    }


def main(argv):
    with open(argv[1], "rb") as f:
        setup = Setup(f.read())
    print(json.dumps(describe(setup), indent=2))
    if len(argv) > 2:
        import os
        for e in setup.entries:
            with open(os.path.join(argv[2], e.name.decode("latin-1")), "wb") as out:
                out.write(e.content)


if __name__ == "__main__":
    main(sys.argv)
