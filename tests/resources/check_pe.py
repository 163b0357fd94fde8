#!/usr/bin/python3
# SPDX-License-Identifier: Zlib
"""Checks a built loader executable against the loader's header and resource tables.

    check_pe.py LOADER.exe --arch x64|x86 [--icons DIR] [--corrupt NAME]

Compared field by field: the machine and the optional header form (PE32 or
PE32+), the GUI subsystem, the imported DLLs (only those of ALLOWED_IMPORTS),
and the resources: their types, ids and language, both dialog templates with
every control, the icon groups and their images (and, with --icons, the image
bytes against the committed .ico files), the string table and the version
information.

Exit status: 0 when everything matches, 1 on a mismatch (each one is printed).

--corrupt NAME plants one wrong expectation (see CORRUPTIONS) to prove that the
comparison can fail: the run then exits 1 only if that planted mismatch was
reported, and 0 in every other case (missed, a usage error, an internal error),
so a test that expects this run to fail cannot pass by accident.
"""

import argparse
import collections
import copy
import os
import struct
import sys

# Every DLL the loader may import, compared without regard to case.
# ADVAPI32: the access list of the temporary directory when running elevated.
ALLOWED_IMPORTS = ["KERNEL32.dll", "USER32.dll", "ADVAPI32.dll", "msvcrt.dll"]

# Window, dialog and control styles.
WS_POPUP = 0x80000000
WS_CHILD = 0x40000000
WS_VISIBLE = 0x10000000
WS_CAPTION = 0x00C00000
WS_BORDER = 0x00800000
WS_SYSMENU = 0x00080000
WS_GROUP = 0x00020000
WS_TABSTOP = 0x00010000
DS_SETFONT = 0x0040
DS_MODALFRAME = 0x0080
DS_CENTER = 0x0800
ES_PASSWORD = 0x0020
ES_AUTOHSCROLL = 0x0080
BS_PUSHBUTTON = 0x0000
BS_DEFPUSHBUTTON = 0x0001
SS_LEFT = 0x0000
SS_ICON = 0x0003

# Predefined control classes, as stored in a template.
CLASS_BUTTON = 0x0080
CLASS_EDIT = 0x0081
CLASS_STATIC = 0x0082

# Resource types.
RT_ICON = 3
RT_DIALOG = 5
RT_STRING = 6
RT_GROUP_ICON = 14
RT_VERSION = 16

IMAGE_FILE_MACHINE_I386 = 0x014C
IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_MAGIC = 0x010B
PE32_PLUS_MAGIC = 0x020B
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2

Ordinal = collections.namedtuple("Ordinal", "value")


def control(cls, style, ident, rect, text):
    return {"class": cls, "style": style, "exstyle": 0, "id": ident, "rect": rect,
            "text": text, "extra": b""}


def expectations(arch):
    """The tables the executable must match."""
    x64 = arch == "x64"
    static_text = SS_LEFT | WS_CHILD | WS_VISIBLE | WS_GROUP
    icon = SS_ICON | WS_CHILD | WS_VISIBLE
    return {
        "machine": IMAGE_FILE_MACHINE_AMD64 if x64 else IMAGE_FILE_MACHINE_I386,
        "magic": PE32_PLUS_MAGIC if x64 else PE32_MAGIC,
        "subsystem": IMAGE_SUBSYSTEM_WINDOWS_GUI,
        "imports": list(ALLOWED_IMPORTS),
        "language": 0x0409,
        "types": {
            RT_ICON: None,  # the images named by the groups
            RT_DIALOG: [102, 103],
            RT_STRING: [1],  # the block of strings 0 to 15
            RT_GROUP_ICON: [1, 2, 220],
            RT_VERSION: [1],
        },
        "dialogs": {
            102: {
                "style": WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_SETFONT,
                "exstyle": 0, "rect": (0, 0, 193, 37), "menu": "", "class": "",
                "caption": "Setup Loader", "font": (8, "MS Sans Serif"),
                "controls": [
                    control(CLASS_STATIC, icon, -1, (7, 7, 20, 20), Ordinal(2)),
                    control(CLASS_STATIC, static_text, -1, (39, 14, 111, 8),
                            "Please wait while the setup loads..."),
                ],
            },
            103: {
                "style": WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT,
                "exstyle": 0, "rect": (0, 0, 200, 82), "menu": "", "class": "",
                "caption": "Setup Password", "font": (8, "MS Sans Serif"),
                "controls": [
                    control(CLASS_EDIT, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_PASSWORD
                            | ES_AUTOHSCROLL, 1000, (42, 36, 148, 14), ""),
                    control(CLASS_BUTTON, BS_DEFPUSHBUTTON | WS_CHILD | WS_VISIBLE | WS_TABSTOP, 1,
                            (43, 61, 50, 14), "OK"),
                    control(CLASS_BUTTON, BS_PUSHBUTTON | WS_CHILD | WS_VISIBLE | WS_TABSTOP, 2,
                            (106, 61, 50, 14), "Cancel"),
                    control(CLASS_STATIC, icon, -1, (10, 7, 20, 20), Ordinal(220)),
                    control(CLASS_STATIC, static_text, -1, (42, 7, 148, 8),
                            "This setup program is password protected."),
                    control(CLASS_STATIC, static_text, -1, (42, 25, 84, 8), "Please type the &password:"),
                ],
            },
        },
        # Group id -> its images as (width and height, bytes); 16 colours, 4 bits per pixel.
        "icon_groups": {
            1: [(32, 744), (16, 296)],
            2: [(32, 744)],
            220: [(32, 744)],
        },
        # Group id -> the committed .ico whose images it must carry (with --icons).
        "icon_files": {1: "main.ico", 2: "progress.ico", 220: "password.ico"},
        "strings": {1: "Setup Loader: Unpack and Run"},
        "title_length": 28,
        "version_fixed": {
            "signature": 0xFEEF04BD, "struct version": 0x00010000,
            "file version": (2, 1, 0, 60), "product version": (2, 1, 0, 60),
            "flags mask": 0x3F, "flags": 0, "os": 0x40004, "type": 1, "subtype": 0,
            "date": (0, 0),
        },
        "version_table": "040904b0",
        "version_strings": [
            ("Comments", "Unpacks the setup files carried in this program and runs them."),
            ("CompanyName", "Setup Loader Project"),
            ("FileDescription", "Setup Loader"),
            ("FileVersion", "2, 1, 0, 60"),
            ("InternalName", "setup-loader"),
            ("LegalCopyright", "Copyright (C) Setup Loader Project"),
            ("LegalTrademarks", "Setup Loader is a name of the Setup Loader Project"),
            ("OriginalFilename", "setup-loader.exe"),
            ("PrivateBuild", ""),
            ("ProductName", "Setup Loader"),
            ("ProductVersion", "2, 1, 0, 60"),
            ("SpecialBuild", ""),
        ],
        "translation": [(0x0409, 1200)],
        "icon_images": {},  # filled from --icons
    }


# ---------------------------------------------------------------------------
# Planted mistakes: name -> (what it changes in the expectations, the start of
# the mismatch it must cause).

def _swap(items, a, b):
    items[a], items[b] = items[b], items[a]


def _corrupt_icon_pixels(e):
    image = bytearray(e["icon_images"][2][0])
    image[-200] ^= 0x01  # one pixel of the colour bits
    e["icon_images"][2][0] = bytes(image)


CORRUPTIONS = {
    "machine": (lambda e: e.update(machine=e["machine"] ^ (IMAGE_FILE_MACHINE_AMD64 ^ IMAGE_FILE_MACHINE_I386)),
                "machine"),
    "magic": (lambda e: e.update(magic=e["magic"] ^ (PE32_MAGIC ^ PE32_PLUS_MAGIC)), "optional header magic"),
    "subsystem": (lambda e: e.update(subsystem=3), "subsystem"),
    "imports": (lambda e: e["imports"].remove("KERNEL32.dll"), "imports"),
    "language": (lambda e: e.update(language=0x0407), "resource language"),
    "resource-ids": (lambda e: e["types"][RT_DIALOG].append(104), "resource ids"),
    "dialog-style": (lambda e: e["dialogs"][102].update(style=e["dialogs"][102]["style"] & ~WS_VISIBLE),
                     "dialog 102 style"),
    "dialog-size": (lambda e: e["dialogs"][103].update(rect=(0, 0, 200, 83)), "dialog 103 cy"),
    "dialog-font": (lambda e: e["dialogs"][103].update(font=(8, "MS Shell Dlg")), "dialog 103 font name"),
    "control-icon": (lambda e: e["dialogs"][103]["controls"][3].update(text=Ordinal(2)),
                     "dialog 103 control 4 text"),
    "control-order": (lambda e: _swap(e["dialogs"][103]["controls"], 1, 2), "dialog 103 control 2"),
    "icon-size": (lambda e: e["icon_groups"][1].__setitem__(1, (16, 744)), "icon group 1 image 2"),
    "icon-pixels": (_corrupt_icon_pixels, "icon group 2 image 1 bytes"),
    "string-length": (lambda e: e.update(title_length=27), "string 1 length"),
    "version-fixed": (lambda e: e["version_fixed"].update(os=0x4), "version os"),
    "version-order": (lambda e: _swap(e["version_strings"], 0, 1), "version string keys"),
    "version-value": (lambda e: e["version_strings"].__setitem__(3, ("FileVersion", "2, 1, 0, 61")),
                      "version string FileVersion"),
    "translation": (lambda e: e.update(translation=[(0x0409, 1252)]), "version translation"),
}


# ---------------------------------------------------------------------------

class Report:
    """Collects the comparisons; a mismatch is (what, message)."""

    def __init__(self):
        self.checks = 0
        self.mismatches = []

    def equal(self, what, actual, expected, show=repr):
        self.checks += 1
        if actual != expected:
            self.mismatches.append((what, f"expected {show(expected)}, got {show(actual)}"))
            return False
        return True

    def fail(self, what, message):
        self.checks += 1
        self.mismatches.append((what, message))


def hex32(value):
    return f"0x{value:08X}" if isinstance(value, int) else repr(value)


class Reader:
    """Little-endian reads from one resource's bytes; running off the end raises."""

    def __init__(self, data, what):
        self.data = data
        self.what = what

    def unpack(self, fmt, off):
        size = struct.calcsize(fmt)
        if off < 0 or off + size > len(self.data):
            raise FormatError(f"{self.what}: truncated at offset {off}")
        return struct.unpack_from(fmt, self.data, off)

    def wstr(self, off):
        """A NUL-terminated UTF-16 string; returns (text, offset behind the NUL)."""
        chars = []
        while True:
            (unit,) = self.unpack("<H", off)
            off += 2
            if unit == 0:
                return "".join(chars), off
            chars.append(chr(unit))

    def sz_or_ord(self, off):
        """A template field that is empty, an ordinal (0xFFFF, number) or a string."""
        (first,) = self.unpack("<H", off)
        if first == 0xFFFF:
            (number,) = self.unpack("<H", off + 2)
            return Ordinal(number), off + 4
        return self.wstr(off)


class FormatError(Exception):
    pass


def align4(off):
    return (off + 3) & ~3


# --- headers and imports -----------------------------------------------------

def check_headers(pe, expected, report):
    report.equal("machine", pe.FILE_HEADER.Machine, expected["machine"], hex32)
    report.equal("optional header magic", pe.OPTIONAL_HEADER.Magic, expected["magic"], hex32)
    report.equal("subsystem", pe.OPTIONAL_HEADER.Subsystem, expected["subsystem"])


def check_imports(pe, expected, report):
    names = [entry.dll.decode("ascii") for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    names += [entry.dll.decode("ascii") + " (delay-loaded)"
              for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    allowed = {name.lower() for name in expected["imports"]}
    report.checks += 1
    if not names:
        report.fail("imports", "no import table")
    for name in names:
        if name.lower() not in allowed:
            report.fail("imports", f"{name} is not one of {', '.join(expected['imports'])}")


# --- resource directory --------------------------------------------------------

def resource_tree(pe, expected, report):
    """type -> id -> bytes, after checking that every entry is numbered and has the one language."""
    tree = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        report.fail("resources", "the executable has no resource directory")
        return tree
    for type_entry in root.entries:
        if type_entry.name is not None:
            report.fail("resource ids", f"a resource type named {type_entry.name}")
            continue
        for name_entry in type_entry.directory.entries:
            label = f"type {type_entry.id} id {name_entry.id if name_entry.name is None else name_entry.name}"
            if name_entry.name is not None:
                report.fail("resource ids", f"{label}: named, expected a number")
                continue
            languages = [leaf.id for leaf in name_entry.directory.entries]
            report.equal(f"resource language of {label}", languages, [expected["language"]],
                         lambda ids: "[" + ", ".join(f"0x{i:04X}" for i in ids) + "]")
            leaf = name_entry.directory.entries[0].data.struct
            tree.setdefault(type_entry.id, {})[name_entry.id] = pe.get_data(leaf.OffsetToData, leaf.Size)
    return tree


def check_resource_ids(tree, expected, report):
    types = dict(expected["types"])
    referenced = sorted({entry["id"] for entries in icon_group_entries(tree).values() for entry in entries})
    types[RT_ICON] = referenced
    report.equal("resource ids: types", sorted(tree), sorted(types))
    for rtype, ids in sorted(types.items()):
        report.equal(f"resource ids of type {rtype}", sorted(tree.get(rtype, {})), sorted(ids))


# --- dialogs ---------------------------------------------------------------------

def parse_dialog(data, what):
    r = Reader(data, what)
    first, second = r.unpack("<HH", 0)
    if first == 1 and second == 0xFFFF:
        raise FormatError(f"{what}: an extended template, expected a plain DIALOG")
    style, exstyle, count, x, y, cx, cy = r.unpack("<IIHhhhh", 0)
    off = 18
    menu, off = r.sz_or_ord(off)
    cls, off = r.sz_or_ord(off)
    caption, off = r.wstr(off)
    font = None
    if style & DS_SETFONT:
        (points,) = r.unpack("<H", off)
        name, off = r.wstr(off + 2)
        font = (points, name)
    controls = []
    for _ in range(count):
        off = align4(off)
        cstyle, cexstyle, cx_, cy_, ccx, ccy, ident = r.unpack("<IIhhhhh", off)
        off += 18
        ccls, off = r.sz_or_ord(off)
        text, off = r.sz_or_ord(off)
        (extra_size,) = r.unpack("<H", off)
        extra = data[off + 2:off + 2 + extra_size]
        off += 2 + extra_size
        controls.append({"class": ccls if isinstance(ccls, str) else ccls.value, "style": cstyle,
                         "exstyle": cexstyle, "id": ident, "rect": (cx_, cy_, ccx, ccy),
                         "text": text, "extra": extra})
    trailing = data[off:]
    return {"style": style, "exstyle": exstyle, "rect": (x, y, cx, cy), "menu": menu, "class": cls,
            "caption": caption, "font": font, "controls": controls, "trailing": trailing}


def check_dialog(dialog_id, data, expected, report):
    what = f"dialog {dialog_id}"
    try:
        actual = parse_dialog(data, what)
    except FormatError as error:
        report.fail(what, str(error))
        return
    report.equal(f"{what} style", actual["style"], expected["style"], hex32)
    report.equal(f"{what} exstyle", actual["exstyle"], expected["exstyle"], hex32)
    for index, field in enumerate(("x", "y", "cx", "cy")):
        report.equal(f"{what} {field}", actual["rect"][index], expected["rect"][index])
    report.equal(f"{what} menu", actual["menu"], expected["menu"])
    report.equal(f"{what} class", actual["class"], expected["class"])
    report.equal(f"{what} caption", actual["caption"], expected["caption"])
    font = actual["font"] or (None, None)
    report.equal(f"{what} font size", font[0], expected["font"][0])
    report.equal(f"{what} font name", font[1], expected["font"][1])
    report.equal(f"{what} control count", len(actual["controls"]), len(expected["controls"]))
    for number, (got, want) in enumerate(zip(actual["controls"], expected["controls"]), 1):
        label = f"{what} control {number}"
        report.equal(f"{label} class", got["class"], want["class"],
                     lambda c: f"0x{c:04X}" if isinstance(c, int) else repr(c))
        report.equal(f"{label} style", got["style"], want["style"], hex32)
        report.equal(f"{label} exstyle", got["exstyle"], want["exstyle"], hex32)
        report.equal(f"{label} id", got["id"], want["id"])
        for index, field in enumerate(("x", "y", "cx", "cy")):
            report.equal(f"{label} {field}", got["rect"][index], want["rect"][index])
        report.equal(f"{label} text", got["text"], want["text"])
        report.equal(f"{label} creation data", got["extra"], want["extra"])
    report.equal(f"{what} bytes after the last control", actual["trailing"].strip(b"\0"), b"")
    report.equal(f"{what} padding after the last control", len(actual["trailing"]) < 4, True)


# --- icons -------------------------------------------------------------------------

def icon_group_entries(tree):
    """Group id -> its directory entries; malformed groups give an empty list here."""
    groups = {}
    for group_id, data in tree.get(RT_GROUP_ICON, {}).items():
        try:
            r = Reader(data, f"icon group {group_id}")
            reserved, kind, count = r.unpack("<HHH", 0)
            entries = []
            for i in range(count):
                width, height, colours, pad, planes, bits, size, ident = r.unpack("<BBBBHHIH", 6 + 14 * i)
                entries.append({"width": width or 256, "height": height or 256, "colours": colours,
                                "reserved": pad, "planes": planes, "bits": bits, "bytes": size,
                                "id": ident})
            groups[group_id] = entries
        except FormatError:
            groups[group_id] = []
    return groups


def read_ico_images(path):
    """The images of an .ico file, in its directory order."""
    with open(path, "rb") as f:
        data = f.read()
    r = Reader(data, path)
    _, _, count = r.unpack("<HHH", 0)
    images = []
    for i in range(count):
        *_, size, offset = r.unpack("<BBBBHHII", 6 + 16 * i)
        images.append(data[offset:offset + size])
    return images


def check_icon_image(label, data, side, size, report):
    report.equal(f"{label} resource size", len(data), size)
    try:
        (bi_size, width, height, planes, bits, compression, _, _, _, used, _) = \
            Reader(data, label).unpack("<IiiHHIIiiII", 0)
    except FormatError as error:
        report.fail(label, str(error))
        return
    report.equal(f"{label} header size", bi_size, 40)
    report.equal(f"{label} width", width, side)
    report.equal(f"{label} height (colour bits and mask)", height, 2 * side)
    report.equal(f"{label} planes", planes, 1)
    report.equal(f"{label} bits per pixel", bits, 4)
    report.equal(f"{label} compression", compression, 0)
    report.equal(f"{label} palette entries", used in (0, 16), True)
    stride = lambda bpp: (side * bpp + 31) // 32 * 4
    layout = 40 + 16 * 4 + stride(4) * side + stride(1) * side
    report.equal(f"{label} header, palette, colour bits and mask", layout, size)


def check_icons(tree, expected, report):
    groups = icon_group_entries(tree)
    images = tree.get(RT_ICON, {})
    for group_id, want in sorted(expected["icon_groups"].items()):
        what = f"icon group {group_id}"
        data = tree.get(RT_GROUP_ICON, {}).get(group_id)
        if data is None:
            report.fail(what, "missing")
            continue
        reserved, kind, count = struct.unpack_from("<HHH", data, 0)
        report.equal(f"{what} type", (reserved, kind), (0, 1))
        report.equal(f"{what} image count", count, len(want))
        report.equal(f"{what} size", len(data), 6 + 14 * count)
        files = expected["icon_images"].get(group_id)
        if files is not None:
            report.equal(f"{what} image count of {expected['icon_files'][group_id]}", len(files), len(want))
        for number, (entry, (side, size)) in enumerate(zip(groups.get(group_id, []), want), 1):
            label = f"{what} image {number}"
            report.equal(f"{label} size", (entry["width"], entry["height"]), (side, side))
            report.equal(f"{label} colours", entry["colours"], 16)
            report.equal(f"{label} reserved", entry["reserved"], 0)
            report.equal(f"{label} planes", entry["planes"], 1)
            report.equal(f"{label} bits per pixel", entry["bits"], 4)
            report.equal(f"{label} bytes", entry["bytes"], size)
            image = images.get(entry["id"])
            if image is None:
                report.fail(label, f"icon {entry['id']} is missing")
                continue
            check_icon_image(f"{label} (icon {entry['id']})", image, side, size, report)
            if files is not None and number <= len(files):
                report.equal(f"{label} bytes against {expected['icon_files'][group_id]}",
                             image == files[number - 1], True)


# --- string table -----------------------------------------------------------------------

def check_strings(tree, expected, report):
    block = tree.get(RT_STRING, {}).get(1)
    if block is None:
        report.fail("string table", "block 1 (strings 0 to 15) is missing")
        return
    r = Reader(block, "string table block 1")
    strings = {}
    off = 0
    try:
        for number in range(16):
            (length,) = r.unpack("<H", off)
            strings[number] = bytes(block[off + 2:off + 2 + 2 * length]).decode("utf-16-le")
            r.unpack(f"<{length}H", off + 2)
            off += 2 + 2 * length
    except FormatError as error:
        report.fail("string table", str(error))
        return
    title = strings[1]
    report.equal("string 1 length", len(title), expected["title_length"])
    report.equal("string 1 text", title, expected["strings"][1])
    defined = sorted(number for number, text in strings.items() if text)
    report.equal("string table: defined strings", defined, sorted(expected["strings"]))


# --- version information ------------------------------------------------------------------

Node = collections.namedtuple("Node", "key type value_length value children")


def parse_version_tree(r, off, end):
    """One version block and its children; a text block's value is its string."""
    length, value_length, kind = r.unpack("<HHH", off)
    node_end = off + length
    if length < 6 or node_end > end:
        raise FormatError(f"{r.what}: a block at offset {off} runs past its parent")
    key, p = r.wstr(off + 6)
    p = align4(p)
    value_bytes = value_length * 2 if kind == 1 else value_length
    if p + value_bytes > node_end:
        raise FormatError(f"{r.what}: the value of {key!r} runs past its block")
    raw = r.data[p:p + value_bytes]
    value = raw.decode("utf-16-le").split("\0")[0] if kind == 1 else bytes(raw)
    children = []
    child = align4(p + value_bytes)
    while child < node_end:
        node, child = parse_version_tree(r, child, node_end)
        children.append(node)
        child = align4(child)
    return Node(key, kind, value_length, value, children), node_end


def check_version(tree, expected, report):
    data = tree.get(RT_VERSION, {}).get(1)
    if data is None:
        report.fail("version", "resource 1 is missing")
        return
    r = Reader(data, "version")
    try:
        root, _ = parse_version_tree(r, 0, len(data))
    except FormatError as error:
        report.fail("version", str(error))
        return
    report.equal("version root key", root.key, "VS_VERSION_INFO")
    report.equal("version root value size", root.value_length, 52)
    if len(root.value) == 52:
        fields = struct.unpack("<13I", root.value)
        actual = {
            "signature": fields[0], "struct version": fields[1],
            "file version": (fields[2] >> 16, fields[2] & 0xFFFF, fields[3] >> 16, fields[3] & 0xFFFF),
            "product version": (fields[4] >> 16, fields[4] & 0xFFFF, fields[5] >> 16, fields[5] & 0xFFFF),
            "flags mask": fields[6], "flags": fields[7], "os": fields[8], "type": fields[9],
            "subtype": fields[10], "date": (fields[11], fields[12]),
        }
        for name, want in expected["version_fixed"].items():
            report.equal(f"version {name}", actual[name], want,
                         hex32 if isinstance(want, int) else repr)
    children = {child.key: child for child in root.children}
    report.equal("version blocks", [child.key for child in root.children], ["StringFileInfo", "VarFileInfo"])

    tables = children["StringFileInfo"].children if "StringFileInfo" in children else []
    report.equal("version string tables", [table.key for table in tables], [expected["version_table"]])
    strings = tables[0].children if tables else []
    report.equal("version string keys", [s.key for s in strings], [k for k, _ in expected["version_strings"]])
    wanted = dict(expected["version_strings"])
    for node in strings:
        if node.key not in wanted:
            continue
        label = f"version string {node.key}"
        report.equal(label, node.value, wanted[node.key])
        report.equal(f"{label} is text", node.type, 1)
        report.equal(f"{label} length with its NUL", node.value_length, len(node.value) + 1)

    variables = children["VarFileInfo"].children if "VarFileInfo" in children else []
    report.equal("version translation block", [v.key for v in variables], ["Translation"])
    if variables:
        raw = variables[0].value
        pairs = [struct.unpack_from("<HH", raw, i) for i in range(0, len(raw) - len(raw) % 4, 4)]
        report.equal("version translation", pairs, expected["translation"],
                     lambda ps: "[" + ", ".join(f"(0x{l:04X}, {c})" for l, c in ps) + "]")


# ---------------------------------------------------------------------------------------

def run_checks(path, expected):
    import pefile  # the system python's package

    report = Report()
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"],
    ])
    check_headers(pe, expected, report)
    check_imports(pe, expected, report)
    tree = resource_tree(pe, expected, report)
    check_resource_ids(tree, expected, report)
    for dialog_id, want in sorted(expected["dialogs"].items()):
        data = tree.get(RT_DIALOG, {}).get(dialog_id)
        if data is None:
            report.fail(f"dialog {dialog_id}", "missing")
        else:
            check_dialog(dialog_id, data, want, report)
    check_icons(tree, expected, report)
    check_strings(tree, expected, report)
    check_version(tree, expected, report)
    return report


class UsageError(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def main(argv):
    planted = "--corrupt" in argv or any(a.startswith("--corrupt=") for a in argv)
    # With a planted mistake, anything but finding it must not look like the expected failure.
    inconclusive = 0 if planted else 2
    parser = Parser(description=__doc__.split("\n")[0])
    parser.add_argument("exe")
    parser.add_argument("--arch", required=True, choices=["x64", "x86"])
    parser.add_argument("--icons", help="folder of the committed .ico files to compare the images with")
    parser.add_argument("--corrupt", choices=sorted(CORRUPTIONS),
                        help="plant this wrong expectation; exit 1 only if it is reported")
    try:
        args = parser.parse_args(argv)
        expected = expectations(args.arch)
        if args.icons:
            for group_id, name in expected["icon_files"].items():
                expected["icon_images"][group_id] = read_ico_images(os.path.join(args.icons, name))
        if args.corrupt:
            if args.corrupt == "icon-pixels" and not args.icons:
                raise UsageError("--corrupt icon-pixels needs --icons")
            change, _ = CORRUPTIONS[args.corrupt]
            expected = copy.deepcopy(expected)
            change(expected)
        report = run_checks(args.exe, expected)
    except UsageError as error:
        parser.print_usage(sys.stderr)
        print(f"check_pe: {error}", file=sys.stderr)
        return inconclusive
    except Exception as error:  # a broken executable or a bug here, never a pass
        print(f"check_pe: could not check {argv}: {type(error).__name__}: {error}", file=sys.stderr)
        return inconclusive

    for what, message in report.mismatches:
        print(f"MISMATCH {what}: {message}")
    if args.corrupt:
        _, prefix = CORRUPTIONS[args.corrupt]
        caught = [what for what, _ in report.mismatches if what.startswith(prefix)]
        if caught:
            print(f"check_pe: the planted mistake '{args.corrupt}' was reported as: {', '.join(caught)}")
            return 1
        print(f"check_pe: the planted mistake '{args.corrupt}' was NOT reported (expected a mismatch "
              f"starting with '{prefix}')")
        return 0
    if report.mismatches:
        print(f"check_pe: {args.exe}: {len(report.mismatches)} of {report.checks} checks failed")
        return 1
    print(f"check_pe: {args.exe}: all {report.checks} checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
