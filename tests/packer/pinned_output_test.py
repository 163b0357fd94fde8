# SPDX-License-Identifier: Zlib
"""The bytes that setup-pack create writes, pinned.

usage: pinned_output_test.py PATH/TO/setup-pack [--record]

Makes fixed inputs in a temporary folder, every byte generated here (nothing built,
nothing read from the tree):

  - files: notes.txt (2.5 MiB of text, three of the packer's 1 MiB pieces, compressed),
    data.bin (300 KiB of SHA-256 output, stored), empty.dat (0 bytes), setup.sh
    (a script of 280 bytes, compressed);
  - stand-in loaders: native.bin (bytes beginning like an ELF file, of a length that
    is no multiple of 4), win64.bin (PE32+, x64) and win32.bin (PE32, x86), minimal
    programs that branding accepts: .text, then .rsrc (icon groups 1 and 2 with one
    icon each, version information with a string table), then .reloc;
  - brand.ico: a 32 x 32 DIB of 4 bits and a 48 x 48 PNG.

Then runs `setup-pack create --stub STAND-IN ...` for every case of CASES and
VERSION_INFO_CASES with --threads 1, --threads 3 and without --threads, and checks:

  - the three outputs are the same bytes, and their SHA-256 is the one recorded;
  - the inputs are the bytes they were when the hashes were recorded (INPUTS_SHA256:
    a change of this script's generators is not a change of the packer);
  - every case's hash differs from every other's (each option changes the output),
    but for the cases of SAME_BYTES, which must equal their twin's;
  - an unbranded output begins with its stand-in, byte for byte, and `verify`
    accepts every output;
  - a branded output differs from the same case without the branding options, and
    pefile finds in it what was asked for: the .ico's images in icon group 1 (group
    2 kept), the version strings and numbers, the manifest's execution level, and a
    header checksum over the whole setup.

The hashes hold for the libdeflate built into the packer (Debian's source package
of 1.14, fetched by scripts/static-deps.sh); another version may compress
differently.

--record runs the same cases and every check but the recorded hashes, and prints
the hash found for each case, table by table, to be copied into the tables below:
for a deliberate change of the output only. A change of what --version-info writes
re-records VERSION_INFO_CASES alone; CASES must then still pass as they are.

Needs /usr/bin/python3 with pefile (python3-pefile, installed by scripts/setup.sh).
"""

import hashlib
import json
import os
import shlex
import struct
import subprocess
import sys
import tempfile
import zlib

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from packtest import call, dib, ico_file  # noqa: E402

# One case a line: name, stand-in (native, win64, win32), SHA-256 of the setup, options
# before the files. Every case packs FILES, in that order, into OUT_NAME.
CASES = [
    ("native-default",        "native", "c7e1d42f644c44056ef9d4eae5db949e34871162be8825f567bb51713f272c25", ""),
    ("native-level6",         "native", "c7e1d42f644c44056ef9d4eae5db949e34871162be8825f567bb51713f272c25", "--level 6"),
    ("native-level0",         "native", "1c12f7680d62a6ee4b2b2627b24bd5377e2138a56d30f557e8574d311ec2d5cc", "--level 0"),
    ("native-level1",         "native", "4d6cfce63539b06b814a80d1faf9907f9399af37ddb43961c7da433b75b9fbbe", "--level 1"),
    ("native-level9",         "native", "73c95fbc6697932f32fe3e1163ba0b0102cb0fa60f17f5cd1a60a13af4ff35aa", "--level 9"),
    ("native-level12",        "native", "b8a0253694f8ca73b9a4b835f6c9fa4d810d2ecc7d2af232bf77cec1f4be10e5", "--level 12"),
    ("native-password",       "native", "8cd89ef9522d2ba4505b795b657df6a93842348545945684ce2390ccb34ca23e", "--password 'Open Sesame 42'"),
    ("native-run-one",        "native", "3598209408354b97d88a7823f22d8a9efa680c9420f6e58ebef18090e534f3b2", "--run setup.sh"),
    ("native-run-two",        "native", "e0fc91527b7f83f40adee84b9de8cdd0e85924145916172efa11d0f720176fec", "--run SETUP.SH --run notes.txt"),
    ("win64-default",         "win64",  "66b0b6e7ad57ad79510c2966031cbf16f6076602da3c16bd8a9cb97072a34916", ""),
    ("win64-level1-run",      "win64",  "424519047430eab68c8ec13fba933f79b40d6a8545b845a6a88a8bc4c7f7e65c", "--level 1 --run setup.sh"),
    ("win64-password-level9", "win64",  "ef0bc0457c1755f4fe14f87f75b91117a21bd24140dae753427e27fbbf07b9e7", "--level 9 --password secret"),
    ("win64-level11",         "win64",  "a9f96c8efb733e95489af3aa27dff6aae22bb731493665a2994f62e25a237687", "--level 11"),
    ("win64-icon",            "win64",  "8a0b9f2f765f7f430bf1dfe6a319196bd8df189880fb9b432256808211428f00", "--icon ICO"),
    ("win64-manifest",        "win64",  "eab10c72f078eac3e1ff7344e3307662c25f397f853840ee87ac48c21c96ee7b", "--execution-level requireAdministrator"),
    ("win32-default",         "win32",  "b0cf9a227a7508ad6adc7fb8e5bc9611c70ff93304dcf003444e6edf32f7b137", ""),
    ("win32-level0-run",      "win32",  "bc8a0fd2ecc13111d5c3626d6b85a0478a7fbab5975bf817b60331023169a7da", "--level 0 --run setup.sh"),
    ("win32-icon",            "win32",  "5e58bd5803d6ebe9e7aa1c8e455ea77bac72fe51b078d2b12b908458a72ba466", "--icon ICO"),
    ("win32-manifest",        "win32",  "faf569b819db8b6c2575bc4a3bf38c79e575d1987233757779bab4b4f558f803", "--execution-level asInvoker"),
]

# Every case with --version-info, kept apart: a change of what --version-info writes
# re-records these (--record), and only these.
VERSION_INFO_CASES = [
    ("win64-version",         "win64",  "d9037a4e783b4f380fdb6a412027de6d90fc2c5539ebe6142e774ae13380d686",
     "--version-info 'ProductName=Acme Studio' --version-info companyname=Acme --version-info FileVersion=4.2.17.1"),
    ("win32-version",         "win32",  "ca48819ddc5a4a5002db02c469284f1c7be2afcc7ce799b20eb3e5f152f1c184",
     "--version-info 'LegalCopyright=\u00a9 2026 Acme' --version-info ProductVersion=4.2"),
    ("win64-all-branding",    "win64",  "bb728355a66cf80b258effe3ed11e8dfaa6bdb0850c374ef575babb7397bd0bf",
     "--icon ICO --version-info 'ProductName=Acme Studio' --version-info FileVersion=4.2.17.1 "
     "--execution-level requireAdministrator"),
    ("win32-all-branding",    "win32",  "e0f1d0924de2c59e3b5c7adb3e282b2b0216b056d5487edf9d223cccfd76d649",
     "--icon ICO --version-info 'ProductName=Acme Studio' --version-info FileVersion=4.2.17.1 "
     "--execution-level asInvoker"),
]

# The cases that must give the same bytes as another: level 6 is the default.
SAME_BYTES = {"native-level6": "native-default"}

# Every input file, stand-in and the .ico, by name (see inputs_digest).
INPUTS_SHA256 = "e7f5f5783b0b7a68f39a500b10fd458a40debffa62128e55323651b891994b84"

FILES = ["notes.txt", "data.bin", "empty.dat", "setup.sh"]
OUT_NAME = "AcmeSetup.exe"
THREADS = [["--threads", "1"], ["--threads", "3"], []]
BRANDING_OPTIONS = {"--icon", "--version-info", "--execution-level"}


# ---- inputs ---------------------------------------------------------------------------

def splitmix64(state):
    """An endless stream of 64-bit numbers from `state`, the same in every Python."""
    mask = (1 << 64) - 1
    while True:
        state = (state + 0x9E3779B97F4A7C15) & mask
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
        yield z ^ (z >> 31)


def text_file(size):
    words = ("setup loader archive entry block stream folder window progress password "
             "temporary delete unpack marker header record icon version manifest level "
             "thread zlib stored the a of to and in is it").split()
    numbers = splitmix64(20261214)
    out, line = [], []
    total = 0
    while total < size:
        n = next(numbers)
        line.append(words[n % len(words)])
        if (n >> 32) % 11 == 0:
            line[-1] += "."
        if len(line) >= 8 + (n >> 40) % 9:
            text = " ".join(line) + "\n"
            out.append(text)
            total += len(text)
            line = []
    return "".join(out).encode()[:size]


def random_file(size):
    blocks = (hashlib.sha256(b"pinned-output %d" % i).digest() for i in range((size + 31) // 32))
    return b"".join(blocks)[:size]


def native_standin():
    head = b"\x7fELF\x02\x01\x01" + bytes(9) + struct.pack("<HHI", 2, 0x3E, 1)
    body = b"".join(b"stand-in native loader, line %03d\n" % i for i in range(30))
    data = head + body + b"\x90" * 3
    assert len(data) % 4 != 0
    return data


def seeded_dib(side, bits, seed):
    """An icon DIB whose palette and pixels come from splitmix64(seed)."""
    numbers = splitmix64(seed)
    return dib(side, bits, colour=lambda: next(numbers), pixel_byte=lambda: next(numbers))


def png(side):
    """An RGBA PNG whose image data is a zlib stream of stored blocks (no compressor involved)."""
    raw = b"".join(b"\0" + bytes((x * 5 + y * 3 + c * 40) & 0xFF for x in range(side) for c in range(4))
                   for y in range(side))
    stream = b"\x78\x01"
    for at in range(0, len(raw), 65535):
        piece = raw[at:at + 65535]
        stream += struct.pack("<BHH", 1 if at + 65535 >= len(raw) else 0, len(piece), len(piece) ^ 0xFFFF) + piece
    stream += struct.pack(">I", zlib.adler32(raw))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", stream) + chunk(b"IEND", b""))


# (width byte, height byte, colour count, bits, data)
ICO_IMAGES = [(32, 32, 16, 4, seeded_dib(32, 4, 7)), (48, 48, 0, 32, png(48))]


def pad4(b):
    return b + bytes(-len(b) % 4)


def version_node(key, value=b"", text=False, children=()):
    """A version block node: length, value length (in characters for text), type, key,
    value and children, each at a multiple of 4."""
    node = struct.pack("<HHH", 0, len(value) // 2 if text else len(value), 1 if text else 0)
    node = pad4(node + key.encode("utf-16-le") + b"\0\0") + value
    for child in children:
        node = pad4(node) + child
    return struct.pack("<H", len(node)) + node[2:]


STANDIN_STRINGS = {"CompanyName": "Stand-in Loader Co", "FileDescription": "Stand-in for the setup loader",
                   "FileVersion": "1.2.3.4", "InternalName": "setup-loader", "OriginalFilename": "setup-loader.exe",
                   "ProductName": "Stand-in Loader", "ProductVersion": "1.2"}


def version_resource():
    def string(key, value):
        return version_node(key, (value + "\0").encode("utf-16-le"), text=True)
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, 0x00010002, 0x00030004, 0x00010002, 0, 0x3F, 0,
                        0x00040004, 1, 0, 0, 0)
    table = version_node("040904B0", text=True, children=[string(k, v) for k, v in STANDIN_STRINGS.items()])
    return version_node("VS_VERSION_INFO", fixed, children=[
        version_node("StringFileInfo", text=True, children=[table]),
        version_node("VarFileInfo", text=True, children=[version_node("Translation", struct.pack("<HH", 0x0409, 1200))]),
    ])


def group_icon(entries):
    """entries: (width, height, colours, bits, size, icon id)."""
    data = struct.pack("<HHH", 0, 1, len(entries))
    for width, height, colours, bits, size, icon_id in entries:
        data += struct.pack("<BBBBHHIH", width, height, colours, 0, 1, bits, size, icon_id)
    return data


STANDIN_ICONS = {1: seeded_dib(16, 4, 1), 2: seeded_dib(16, 4, 2)}


def resource_section(rva):
    """As a linker lays it out: the root table (types), one table of names per type,
    one table of languages per name, the data entries, then the data at multiples of
    8; every resource in English (0x409)."""
    resources = {
        3: {i: data for i, data in STANDIN_ICONS.items()},
        14: {i: group_icon([(16, 16, 16, 4, len(STANDIN_ICONS[i]), i)]) for i in STANDIN_ICONS},
        16: {1: version_resource()},
    }
    types = sorted(resources)
    names = [(t, n) for t in types for n in sorted(resources[t])]
    type_at = 16 + 8 * len(types)
    lang_at = type_at + sum(16 + 8 * len(resources[t]) for t in types)
    entry_at = lang_at + 24 * len(names)
    out = struct.pack("<IIHHHH", 0, 0, 0, 0, 0, len(types))
    table = type_at
    for t in types:
        out += struct.pack("<II", t, 0x80000000 | table)
        table += 16 + 8 * len(resources[t])
    index = 0
    for t in types:
        out += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, len(resources[t]))
        for n in sorted(resources[t]):
            out += struct.pack("<II", n, 0x80000000 | (lang_at + 24 * index))
            index += 1
    for i in range(len(names)):
        out += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 0x0409, entry_at + 16 * i)
    assert len(out) == entry_at
    blobs = b""
    entries = b""
    blob_base = entry_at + 16 * len(names)
    for t, n in names:
        blobs = blobs.ljust((blob_base + len(blobs) + 7) // 8 * 8 - blob_base, b"\0")
        entries += struct.pack("<IIII", rva + blob_base + len(blobs), len(resources[t][n]), 0, 0)
        blobs += resources[t][n]
    return out + entries + blobs


def pe_standin(is64):
    """A minimal program: .text, .rsrc (the resource directory begins it), .reloc."""
    file_align, section_align = 0x200, 0x1000

    def align(v, a):
        return (v + a - 1) // a * a
    # xor eax, eax; ret; then a pointer to the code, which the one relocation names.
    image_base = 0x140000000 if is64 else 0x400000
    pointer = struct.pack("<Q" if is64 else "<I", image_base + 0x1000)
    code = (b"\x31\xc0\xc3".ljust(8, b"\xcc") + pointer).ljust(0x40, b"\xcc")
    rsrc = resource_section(0x2000)
    reloc_rva = align(0x2000 + len(rsrc), section_align)
    reloc = struct.pack("<IIHH", 0x1000, 12, (10 if is64 else 3) << 12 | 8, 0)
    sections = [(b".text", code, 0x1000, 0x60000020), (b".rsrc", rsrc, 0x2000, 0x40000040),
                (b".reloc", reloc, reloc_rva, 0x42000040)]
    image_size = align(reloc_rva + len(reloc), section_align)
    directories = [(0, 0)] * 16
    directories[2] = (0x2000, len(rsrc))
    directories[5] = (reloc_rva, len(reloc))
    dirs = b"".join(struct.pack("<II", *d) for d in directories)
    initialized = align(len(rsrc), file_align) + align(len(reloc), file_align)
    if is64:
        optional = struct.pack("<HBBIIIII", 0x20B, 2, 40, file_align, initialized, 0, 0x1000, 0x1000)
        optional += struct.pack("<QII6HIIIIHH4QII", image_base, section_align, file_align, 4, 0, 0, 0, 5, 2,
                                0, image_size, 0x200, 0, 2, 0x8160, 0x200000, 0x1000, 0x100000, 0x1000, 0, 16)
    else:
        optional = struct.pack("<HBBIIIIII", 0x10B, 2, 40, file_align, initialized, 0, 0x1000, 0x1000, 0x2000)
        optional += struct.pack("<III6HIIIIHH4III", image_base, section_align, file_align, 4, 0, 0, 0, 4, 0,
                                0, image_size, 0x200, 0, 2, 0x0140, 0x200000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += dirs
    coff = struct.pack("<HHIIIHH", 0x8664 if is64 else 0x014C, len(sections), 0x5F000000, 0, 0, len(optional),
                       0x0022 if is64 else 0x0102)
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x80)
    dos = dos.ljust(0x80, b"\0")
    headers = dos + b"PE\0\0" + coff + optional
    table = b""
    body = b""
    raw_at = 0x200
    for name, data, rva, flags in sections:
        raw = align(len(data), file_align)
        table += struct.pack("<8sIIIIIIHHI", name, len(data), rva, raw, raw_at, 0, 0, 0, 0, flags)
        body += data.ljust(raw, b"\0")
        raw_at += raw
    headers += table
    assert len(headers) <= 0x200
    return headers.ljust(0x200, b"\0") + body


# ---- running ---------------------------------------------------------------------------

def inputs_digest(named):
    digest = hashlib.sha256()
    for name in sorted(named):
        digest.update(b"%s %d\n" % (name.encode(), len(named[name])) + named[name])
    return digest.hexdigest()


def run(args):
    """The packer's run that must succeed: its CompletedProcess (the pinned hashes
    need its bytes, not text)."""
    p = call(args)
    if p.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (" ".join(args), p.returncode, p.stderr.decode().strip()))
    return p


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def options(text, ico):
    return [ico if a == "ICO" else a for a in shlex.split(text)]


def without_branding(args):
    out, i = [], 0
    while i < len(args):
        if args[i] in BRANDING_OPTIONS:
            i += 2
        else:
            out.append(args[i])
            i += 1
    return out


def check_branding(path, args, problems, name):
    """What the branding options asked for, read back with pefile."""
    pe = pefile.PE(path)
    if not pe.verify_checksum():
        problems.append("%s: the header checksum is not that of the whole setup" % name)
    resources = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                d = lang.data.struct
                resources[(t.id, n.id)] = pe.get_data(d.OffsetToData, d.Size)
    asked = {}
    for i in range(0, len(args) - 1):
        if args[i] in BRANDING_OPTIONS:
            asked.setdefault(args[i], []).append(args[i + 1])
    if "--icon" in asked:
        group = resources[(14, 1)]
        count = struct.unpack_from("<H", group, 4)[0]
        found = []
        for k in range(count):
            width, height, colours, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * k)
            found.append((width, height, colours, bits, resources.get((3, icon_id))))
        if found != list(ICO_IMAGES):
            problems.append("%s: icon group 1 does not hold the .ico's images" % name)
        if resources.get((14, 2)) != group_icon([(16, 16, 16, 4, len(STANDIN_ICONS[2]), 2)]) or \
                resources.get((3, 2)) != STANDIN_ICONS[2]:
            problems.append("%s: icon group 2 or its image changed" % name)
    if "--version-info" in asked:
        strings = {}
        for info in pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        # The keys given (by any case) and OriginalFilename the setup's name; none of the
        # stand-in's own; the version not given takes the other's value.
        wanted = {"OriginalFilename": OUT_NAME}
        for item in asked["--version-info"]:
            key, value = item.split("=", 1)
            wanted[next((k for k in STANDIN_STRINGS if k.lower() == key.lower()), key)] = value
        wanted.setdefault("FileVersion", wanted.get("ProductVersion"))
        wanted.setdefault("ProductVersion", wanted.get("FileVersion"))
        if strings != wanted:
            problems.append("%s: version strings %s, expected %s" % (name, strings, wanted))
        fixed = pe.VS_FIXEDFILEINFO[0]
        for key, ms, ls in (("FileVersion", fixed.FileVersionMS, fixed.FileVersionLS),
                            ("ProductVersion", fixed.ProductVersionMS, fixed.ProductVersionLS)):
            parts = [int(p) for p in wanted[key].split(".")] + [0] * (4 - wanted[key].count(".") - 1)
            if (ms, ls) != (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]):
                problems.append("%s: the fixed %s is not %s" % (name, key, wanted[key]))
    if "--execution-level" in asked:
        manifest = resources.get((24, 1), b"").decode("utf-8", "replace")
        if 'requestedExecutionLevel level="%s"' % asked["--execution-level"][0] not in manifest:
            problems.append("%s: the manifest does not request %s" % (name, asked["--execution-level"][0]))
    pe.close()


def main():
    args = sys.argv[1:]
    record = "--record" in args
    args = [a for a in args if a != "--record"]
    if len(args) != 1:
        sys.exit(__doc__)
    packer = os.path.abspath(args[0])
    problems = []
    with tempfile.TemporaryDirectory(prefix="pinned-") as tmp:
        script = b"#!/bin/sh\n" + b"".join(b"echo 'installing part %d of 9'\n" % i for i in range(1, 10))
        inputs = {"notes.txt": text_file(2560 * 1024), "data.bin": random_file(300 * 1024),
                  "empty.dat": b"", "setup.sh": script}
        standins = {"native": native_standin(), "win64": pe_standin(True), "win32": pe_standin(False)}
        named = dict(inputs, **{s + ".bin": d for s, d in standins.items()}, **{"brand.ico": ico_file(ICO_IMAGES)})
        for name, data in named.items():
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(data)
        ico = os.path.join(tmp, "brand.ico")
        if not record and inputs_digest(named) != INPUTS_SHA256:
            problems.append("the inputs: expected sha256 %s, got %s; the generators changed, and the hashes "
                            "below compare other inputs" % (INPUTS_SHA256, inputs_digest(named)))
        files = [os.path.join(tmp, n) for n in FILES]

        table = CASES + VERSION_INFO_CASES
        names = [c[0] for c in table]
        assert len(set(names)) == len(names), "two cases share a name"
        found = {}
        for name, stub, _, text in table:
            case_args = options(text, ico)
            hashes = []
            for k, threads in enumerate(THREADS):
                out = os.path.join(tmp, "out", name, str(k), OUT_NAME)
                os.makedirs(os.path.dirname(out))
                try:
                    run([packer, "create", "-o", out, "--stub", os.path.join(tmp, stub + ".bin")] + threads
                        + case_args + files)
                except AssertionError as e:
                    sys.exit("FAIL %s: %s" % (name, e))
                hashes.append(sha256(out))
            found[name] = hashes[0]
            for threads, h in zip(THREADS[1:], hashes[1:]):
                if h != hashes[0]:
                    problems.append("%s: %s gives %s, --threads 1 gives %s"
                                    % (name, " ".join(threads) or "the default thread count", h, hashes[0]))
            out = os.path.join(tmp, "out", name, "0", OUT_NAME)
            password = case_args[case_args.index("--password"):][:2] if "--password" in case_args else []
            verify = subprocess.run([packer, "verify"] + password + [out], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, timeout=300)
            if verify.returncode != 0:
                problems.append("%s: verify refuses the setup: %s" % (name, verify.stderr.decode().strip()))
            with open(out, "rb") as f:
                head = f.read(len(standins[stub]))
            branded = without_branding(case_args) != case_args
            if not branded and head != standins[stub]:
                problems.append("%s: the setup does not begin with its stand-in, byte for byte" % name)
            if branded:
                check_branding(out, case_args, problems, name)

        # Branding must have acted: each branded case differs from the same case unbranded.
        for name, stub, _, text in table:
            plain = without_branding(options(text, ico))
            if plain == options(text, ico):
                continue
            twins = [n for n, s, _, t in table if s == stub and options(t, ico) == plain]
            assert twins, "%s: no case of the table is the same without branding" % name
            if found[name] == found[twins[0]]:
                problems.append("%s: the same bytes as %s; branding changed nothing" % (name, twins[0]))

        # The fixtures do what they are for: text compressed, random data stored, an entry run.
        listing = json.loads(run([packer, "list", "--json",
                                  os.path.join(tmp, "out", "native-run-one", "0", OUT_NAME)]).stdout)
        methods = {e["name"]: (e["method"], e["run"]) for e in listing["entries"]}
        expected = {"notes.txt": ("deflate", False), "data.bin": ("stored", False),
                    "empty.dat": ("stored", False), "setup.sh": ("deflate", True)}
        if methods != expected:
            problems.append("native-run-one: entries %s, expected %s" % (methods, expected))

        # Every other case has bytes of its own: its options changed the output.
        for name, twin in SAME_BYTES.items():
            if found[name] != found[twin]:
                problems.append("%s: %s, not the bytes of %s (%s)" % (name, found[name], twin, found[twin]))
        distinct = {n: h for n, h in found.items() if n not in SAME_BYTES}
        for h in set(distinct.values()):
            same = sorted(n for n in distinct if distinct[n] == h)
            if len(same) > 1:
                problems.append("%s give the same bytes: each should pin something of its own" % ", ".join(same))
        if record:
            print("INPUTS_SHA256 = %s" % inputs_digest(named))
            for title, cases in (("CASES", CASES), ("VERSION_INFO_CASES", VERSION_INFO_CASES)):
                print(title)
                for name, _, _, _ in cases:
                    print("    %-24s %s" % (name, found[name]))
        else:
            for name, _, expected_hash, _ in table:
                if found[name] != expected_hash:
                    problems.append("%s: expected sha256 %s, got %s" % (name, expected_hash, found[name]))
    for p in problems:
        print("FAIL " + p)
    if problems:
        sys.exit(1)
    print("%d cases, %d setups each: %s" % (len(table), len(THREADS), "recorded" if record else "all as pinned"))


if __name__ == "__main__":
    main()
