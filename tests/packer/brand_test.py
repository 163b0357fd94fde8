# SPDX-License-Identifier: Zlib
"""Branded Windows setups, read back by readers that are not ours.

usage: brand_test.py PATH/TO/setup-pack WIN64_BIN WIN32_BIN [--wine tests/wine/run.sh win64|win32]

For each Windows loader (WIN64_BIN/setup-loader.exe, WIN32_BIN/setup-loader.exe)
makes a setup with --icon (DIB images of 4 and 32 bits and a 256 x 256 PNG),
--version-info (text outside ASCII among it) and --execution-level, and checks:

  - with pefile: every image of the main icon group is the .ico's image, byte for
    byte, with its directory fields; the version strings and fixed numbers; the
    manifest; the header checksum over the whole setup; every other check of
    tests/resources/check_pe.py (headers, imports, dialogs, icons 2 and 220 with
    their images, string 1, the rest of the version block) still holds;
  - the setup without branding options is today's: the loader's bytes, untouched;
  - list, verify and extract read the branded setup as the plain one;
  - osslsigncode signs the branded setup and verifies the signature;
  - with --wine, for the Windows build named: its brand-query.exe (brand_query.c),
    run under Wine, reads that build's signed branded setup with
    GetFileVersionInfoW, VerQueryValueW, ExtractIconExW and LoadImageW, and finds
    what was asked for.

Needs /usr/bin/python3 with pefile. Exits 77 (skipped) when the win64 loader or
osslsigncode is missing.
"""

import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "resources"))
import check_pe  # noqa: E402
sys.path.insert(0, HERE)
from packtest import dib, ico_file, run  # noqa: E402

import pefile  # noqa: E402

SKIP = 77
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

VERSION = [
    ("ProductName", "Acme Wärme\u2122 Studio"),
    ("ProductVersion", "4.2"),
    ("FileVersion", "4.2.17.65535"),
    ("CompanyName", "Acme GmbH & Co. KG"),
    ("FileDescription", "Acme Studio Setup"),
    ("LegalCopyright", "\u00a9 2026 Acme"),
    ("Comments", "日本語 too"),
]


def random_dib(side, bits, rnd):
    return dib(side, bits, colour=lambda: sum(rnd.getrandbits(8) << (8 * k) for k in range(3)),
               pixel_byte=lambda: rnd.getrandbits(8))


def png(side, rnd):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rnd.getrandbits(8) for _ in range(4 * side)) for _ in range(side))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def resources(pe):
    """type -> id -> (language, bytes)."""
    tree = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            leaf = n.directory.entries[0]
            tree.setdefault(t.id, {})[n.id] = (leaf.id, pe.get_data(leaf.data.struct.OffsetToData,
                                                                    leaf.data.struct.Size))
    return tree


def check_setup(path, loader, arch, ico_images, level):
    pe = pefile.PE(path)
    assert not pe.get_warnings(), pe.get_warnings()
    assert pe.verify_checksum(), "header checksum 0x%08X, the file's is 0x%08X" % (
        pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())
    tree = resources(pe)

    # The main icon: exactly the .ico's images, in its order, with its directory fields.
    group = tree[RT_GROUP_ICON][1][1]
    reserved, kind, count = struct.unpack_from("<HHH", group)
    assert (reserved, kind, count) == (0, 1, len(ico_images)), (reserved, kind, count)
    for i, (width, height, colours, bits, data) in enumerate(ico_images):
        w, h, c, r, planes, b, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        assert (w, h, c, r, planes, b, size) == (width, height, colours, 0, 1, bits, len(data)), i
        assert tree[RT_ICON][ident][1] == data, "icon image %d differs" % (i + 1)
    referenced = set()
    for g in tree[RT_GROUP_ICON].values():
        _, _, n = struct.unpack_from("<HHH", g[1])
        referenced |= {struct.unpack_from("<H", g[1], 6 + 14 * i + 12)[0] for i in range(n)}
    assert set(tree[RT_ICON]) == referenced, "icon images no group uses: %s" % (set(tree[RT_ICON]) - referenced)

    # Version strings, as pefile decodes them.
    strings = {}
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    # Only the strings given, and the setup's own name: nothing of the loader's stays.
    assert strings == dict(VERSION, OriginalFilename=os.path.basename(path)), strings
    assert "Setup Loader".encode("utf-16-le") not in tree[RT_VERSION][1][1], "the loader's text stayed"
    fixed = pe.VS_FIXEDFILEINFO[0]
    assert (fixed.FileVersionMS, fixed.FileVersionLS) == (4 << 16 | 2, 17 << 16 | 65535)
    assert (fixed.ProductVersionMS, fixed.ProductVersionLS) == (4 << 16 | 2, 0)

    # The manifest.
    language, manifest = tree[RT_MANIFEST][1]
    assert language == 0x0409
    root = ET.fromstring(manifest)
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
          "c": "urn:schemas-microsoft-com:compatibility.v1"}
    levels = root.findall(".//v3:requestedExecutionLevel", ns)
    assert [e.get("level") for e in levels] == [level], levels
    systems = {e.get("Id") for e in root.findall(".//c:supportedOS", ns)}
    assert len(systems) == 4 and "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in systems, systems

    # Everything branding must not touch, by the loader's own resource checks.
    expected = check_pe.expectations(arch)
    expected["types"][RT_MANIFEST] = [1]
    del expected["icon_groups"][1]
    del expected["icon_files"][1]
    icons = os.path.join(HERE, "..", "..", "ui", "icons")
    for group_id, name in expected["icon_files"].items():
        expected["icon_images"][group_id] = check_pe.read_ico_images(os.path.join(icons, name))
    expected["version_fixed"]["file version"] = (4, 2, 17, 65535)
    expected["version_fixed"]["product version"] = (4, 2, 0, 0)
    given = dict(VERSION, OriginalFilename=os.path.basename(path))
    expected["version_strings"] = sorted(given.items())
    report = check_pe.run_checks(path, expected)
    assert not report.mismatches, report.mismatches

    # The code and data before the resources are the loader's.
    plain = pefile.PE(loader, fast_load=True)
    rsrc = [s for s in plain.sections if s.Name.rstrip(b"\0") == b".rsrc"][0]
    with open(loader, "rb") as f, open(path, "rb") as g:
        a, b = f.read(), g.read()
    start = plain.sections[0].PointerToRawData
    assert a[start:rsrc.PointerToRawData] == b[start:rsrc.PointerToRawData]
    return len(b)


def wine_query(wine, query, setup, ico_images):
    """What the Windows API reads from the setup under Wine."""
    p = subprocess.run([wine, query, setup], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    out = p.stdout.decode("utf-8")
    assert p.returncode == 0, out + p.stderr.decode(errors="replace")
    lines = out.splitlines()
    strings = dict(line[len("string "):].split("=", 1) for line in lines if line.startswith("string "))
    assert strings == dict(VERSION, OriginalFilename=os.path.basename(setup)), strings
    assert "Setup Loader" not in out, out
    assert "fixed 4.2.17.65535 4.2.0.0" in lines, lines
    assert "translation 0409 04b0" in lines, lines
    assert "icons 3" in lines and "extract 32x32 16x16" in lines, lines
    for group in (1, 2, 220):
        assert "load %d 32x32" % group in lines, lines
    images = [line.split() for line in lines if line.startswith("image ")]
    assert len(images) == len(ico_images), images
    ids = {}
    for (_, number, ident, w, h, size), (width, height, _, _, data) in zip(images, ico_images):
        assert (int(w), int(h), int(size)) == (width or 256, height or 256, len(data)), (number, w, h, size)
        ids[width or 256] = ident
    for side in (16, 32, 48, 256):
        assert "pick %d %s" % (side, ids[side]) in lines, (side, lines)
    return out


# The publisher's identity: the keys given, and one version in both places. Each
# case: the --version-info items, then the strings and the fixed versions (file,
# product) the block must hold; None: refused (exit 2, one line naming the key to
# add, nothing written).
IDENTITY_CASES = [
    ("keys and FileVersion", ["ProductName=Acme Tools", "CompanyName=Acme Ltd", "FileVersion=4.2.17.1"],
     {"ProductName": "Acme Tools", "CompanyName": "Acme Ltd", "FileVersion": "4.2.17.1",
      "ProductVersion": "4.2.17.1"}, ((4, 2, 17, 1), (4, 2, 17, 1))),
    ("ProductVersion only", ["ProductVersion=3.1"],
     {"FileVersion": "3.1", "ProductVersion": "3.1"}, ((3, 1, 0, 0), (3, 1, 0, 0))),
    ("both versions", ["FileVersion=1.0.0.7", "ProductVersion=2.0", "LegalCopyright=(c) Acme"],
     {"FileVersion": "1.0.0.7", "ProductVersion": "2.0", "LegalCopyright": "(c) Acme"},
     ((1, 0, 0, 7), (2, 0, 0, 0))),
    ("no version", ["ProductName=Acme Tools", "CompanyName=Acme Ltd"], None, None),
]


def version_of(ms, ls):
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def check_identity(pack, loader, work, wine=None, query=None):
    """The identity table on one loader, read by pefile and, given Wine, by the Windows API."""
    for label, items, strings, fixed in IDENTITY_CASES:
        out = os.path.join(work, "Identity.exe")
        args = [pack, "create", "-o", out, "--stub", loader]
        for item in items:
            args += ["--version-info", item]
        p = subprocess.run(args + ["readme.txt"], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        err = p.stderr.decode("utf-8", "replace")
        if strings is None:
            assert p.returncode == 2, (label, p.returncode, err)
            assert len(err.strip().splitlines()) == 1 and "FileVersion" in err, (label, err)
            assert not os.path.exists(out) and not [n for n in os.listdir(work) if n.startswith("Identity")], label
            continue
        assert p.returncode == 0, (label, err)
        expected = dict(strings, OriginalFilename="Identity.exe")
        pe = pefile.PE(out)
        got = {}
        for info in pe.FileInfo[0]:
            for table in getattr(info, "StringTable", []):
                got.update({k.decode(): v.decode() for k, v in table.entries.items()})
        assert got == expected, (label, got)
        f = pe.VS_FIXEDFILEINFO[0]
        assert (version_of(f.FileVersionMS, f.FileVersionLS), version_of(f.ProductVersionMS, f.ProductVersionLS)) \
            == fixed, label
        block = resources(pe)[RT_VERSION][1][1]
        assert "Setup Loader".encode("utf-16-le") not in block, label
        pe.close()
        if wine:
            q = subprocess.run([wine, query, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
            text = q.stdout.decode("utf-8")
            assert q.returncode == 0, (label, text, q.stderr)
            lines = text.splitlines()
            seen = dict(line[len("string "):].split("=", 1) for line in lines if line.startswith("string "))
            assert seen == expected, (label, seen)
            assert "fixed %s %s" % tuple(".".join(map(str, v)) for v in fixed) in lines, (label, lines)
            assert "Setup Loader" not in text, (label, text)
        os.remove(out)
    print("identity: %d cases checked%s" % (len(IDENTITY_CASES), " (and under Wine)" if wine else ""))


def main():
    args = sys.argv[1:]
    wine, wine_arch = None, None
    if "--wine" in args:
        i = args.index("--wine")
        wine = os.path.abspath(args[i + 1])
        wine_arch = {"win64": "x64", "win32": "x86"}[args[i + 2]]
        del args[i:i + 3]
    if len(args) < 3:
        sys.exit(__doc__)
    pack = os.path.abspath(args[0])
    win64, win32 = os.path.abspath(args[1]), os.path.abspath(args[2])
    bins = {"x64": win64, "x86": win32}
    loaders = {arch: os.path.join(folder, "setup-loader.exe") for arch, folder in bins.items()}
    if not os.path.isfile(loaders["x64"]):
        print("skipped: no win64 loader at %s" % loaders["x64"])
        return SKIP
    if wine and not os.path.isfile(os.path.join(bins[wine_arch], "brand-query.exe")):
        print("FAIL: the build to read under Wine has no brand-query.exe in %s" % bins[wine_arch])
        return 1
    for tool in ("osslsigncode", "openssl"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP

    rnd = random.Random(14)
    ico_images = [
        (16, 16, 16, 4, random_dib(16, 4, rnd)),
        (32, 32, 0, 32, random_dib(32, 32, rnd)),
        (48, 48, 0, 32, random_dib(48, 32, rnd)),
        (0, 0, 0, 32, png(256, rnd)),
    ]
    work = tempfile.mkdtemp(prefix="packer-brand-")
    try:
        with open(os.path.join(work, "acme.ico"), "wb") as f:
            f.write(ico_file(ico_images))
        files = {"readme.txt": b"".join(b"line %d\r\n" % i for i in range(3000)), "setup.cmd": b"@echo ok\r\n"}
        for name, data in files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
             "-out", "cert.pem", "-days", "1", "-subj", "/CN=Throwaway Branding Test"], work)
        brand = ["--icon", "acme.ico", "--execution-level", "requireAdministrator"]
        for key, value in VERSION:
            brand += ["--version-info", "%s=%s" % (key, value)]
        for arch, loader in loaders.items():
            if not os.path.isfile(loader):
                print("%s: no loader at %s, not checked" % (arch, loader))
                continue
            common = ["--stub", loader, "--password", "Acme 1", "--run", "setup.cmd"] + list(files)
            run([pack, "create", "-o", "AcmeSetup.exe"] + brand + common, work)
            run([pack, "create", "-o", "plain.exe"] + common, work)
            size = check_setup(os.path.join(work, "AcmeSetup.exe"), loader, arch, ico_images,
                               "requireAdministrator")
            query = os.path.join(bins[arch], "brand-query.exe")
            check_identity(pack, loader, work, wine if arch == wine_arch else None, query)
            with open(loader, "rb") as f, open(os.path.join(work, "plain.exe"), "rb") as g:
                stub, plain = f.read(), g.read()
            assert plain.startswith(stub + bytes(-len(stub) % 4) + struct.pack("<II", 0x12345678, 0x12345678)), \
                "without branding options the loader is not the loader as built"

            # The archive reads the same; only the loader in front of it differs.
            listed = {name: run([pack, "list", "--json", name], work) for name in ("AcmeSetup.exe", "plain.exe")}

            a, b = json.loads(listed["AcmeSetup.exe"]), json.loads(listed["plain.exe"])
            assert [(e["name"], e["method"], e["stored_size"], e["run"]) for e in a["entries"]] == \
                [(e["name"], e["method"], e["stored_size"], e["run"]) for e in b["entries"]]
            assert a["loader_size"] > b["loader_size"]
            run([pack, "verify", "--password", "acme 1", "AcmeSetup.exe"], work)
            out = os.path.join(work, "out-" + arch)
            run([pack, "extract", "-C", out, "--password", "Acme 1", "AcmeSetup.exe"], work)
            for name, data in files.items():
                with open(os.path.join(out, name), "rb") as f:
                    assert f.read() == data, name

            # Signed, the branded setup verifies, and still reads the same.
            run(["osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-n", "Acme Studio",
                 "-in", "AcmeSetup.exe", "-out", "AcmeSigned.exe"], work)
            run(["osslsigncode", "verify", "-CAfile", "cert.pem", "-in", "AcmeSigned.exe"], work)
            run([pack, "verify", "--password", "Acme 1", "AcmeSigned.exe"], work)
            if wine and arch == wine_arch:
                os.replace(os.path.join(work, "AcmeSigned.exe"), os.path.join(work, "AcmeSetup.exe"))
                wine_query(wine, query, os.path.join(work, "AcmeSetup.exe"), ico_images)
                print("%s: the Windows API under Wine reads the signed branded setup as asked for" % arch)
            print("%s: branded setup checked (loader %d bytes, branded setup %d bytes, plain %d)"
                  % (arch, len(stub), size, len(plain)))
            for name in ("AcmeSetup.exe", "AcmeSigned.exe", "plain.exe"):
                if os.path.exists(os.path.join(work, name)):
                    os.remove(os.path.join(work, name))
    finally:
        shutil.rmtree(work, True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
