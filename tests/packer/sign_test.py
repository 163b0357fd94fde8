# SPDX-License-Identifier: Zlib
"""A signed setup still reads the same.

usage: sign_test.py PATH/TO/setup-pack WIN64_BIN [WIN32_BIN]

For each Windows loader found (WIN64_BIN/setup-loader.exe is required), installs it
beside a copy of the packer as setup-loader-<target>.exe, makes a protected setup
with --target, signs it with osslsigncode under a throw-away certificate made by
openssl, and checks that the signature lies after the archive's data, that the
archive's bytes are untouched, and that list, verify and extract read the signed
setup exactly as the unsigned one. Exits 77 (skipped) when the win64 loader or the
signing tools are missing.
"""

import hashlib
import json
import os
import shutil
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from packtest import run  # noqa: E402

SKIP = 77


def certificate_table(data):
    """(offset, size) of the PE certificate table: data directory 4."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    return struct.unpack_from("<II", data, directories + 4 * 8)


def check_target(target, loader, pack, work):
    inst = os.path.join(work, "inst-" + target)
    os.makedirs(inst)
    shutil.copy(pack, os.path.join(inst, "setup-pack"))
    shutil.copy(loader, os.path.join(inst, "setup-loader-%s.exe" % target))
    packer = os.path.join(inst, "setup-pack")

    run([packer, "create", "-o", "setup.exe", "--target", target, "--password", "Sign Me",
         "--run", "install.cmd", "readme.txt", "noise.bin", "install.cmd"], work)
    run(["osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-n", "Packer test",
         "-in", "setup.exe", "-out", "signed.exe"], work)
    run(["osslsigncode", "verify", "-CAfile", "cert.pem", "-in", "signed.exe"], work)

    with open(os.path.join(work, "setup.exe"), "rb") as f:
        unsigned = f.read()
    with open(os.path.join(work, "signed.exe"), "rb") as f:
        signed = f.read()
    before = json.loads(run([packer, "list", "--json", "setup.exe"], work))
    after = json.loads(run([packer, "list", "--json", "signed.exe"], work))

    # The signature is appended behind the archive's data and runs to the end.
    offset, size = certificate_table(signed)
    assert certificate_table(unsigned) == (0, 0), "the loader came signed"
    assert offset >= before["data_end"], "signature at %d, inside the archive (ends %d)" % (offset, before["data_end"])
    assert offset + size == len(signed), "the signature is not the end of the file"
    start = before["loader_size"]
    assert signed[start:before["data_end"]] == unsigned[start:before["data_end"]], "archive bytes changed"

    # The loader's hash is that of the loader file, before and after signing.
    with open(loader, "rb") as f:
        assert before["loader_sha256"] == hashlib.sha256(f.read()).hexdigest(), "loader hash"
    for key in ("loader_size", "loader_sha256", "protected", "count", "data_end", "entries", "directory_complete"):
        assert before[key] == after[key], "%s differs: %r / %r" % (key, before[key], after[key])
    assert after["size"] > before["size"]

    run([packer, "verify", "--password", "sign me", "signed.exe"], work)
    out = os.path.join(work, "out-" + target)
    result = run([packer, "extract", "-C", out, "--password", "Sign Me", "signed.exe"], work)
    assert "the loader would run: install.cmd" in result
    for name in ("readme.txt", "noise.bin", "install.cmd"):
        with open(os.path.join(work, name), "rb") as a, open(os.path.join(out, name), "rb") as b:
            assert a.read() == b.read(), name
    os.remove(os.path.join(work, "setup.exe"))
    os.remove(os.path.join(work, "signed.exe"))
    print("%s: signed setup reads the same (signature %d bytes at %d, archive ends at %d)"
          % (target, size, offset, before["data_end"]))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    pack = os.path.abspath(sys.argv[1])
    bins = {"win64": sys.argv[2], "win32": sys.argv[3] if len(sys.argv) > 3 else ""}
    loaders = {t: os.path.join(d, "setup-loader.exe") for t, d in bins.items() if d}
    if not os.path.isfile(loaders["win64"]):
        print("skipped: no win64 loader at %s (build the win64 target first)" % loaders["win64"])
        return SKIP
    for tool in ("osslsigncode", "openssl"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP

    work = tempfile.mkdtemp(prefix="packer-sign-")
    try:
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem",
             "-out", "cert.pem", "-days", "1", "-subj", "/CN=Throwaway Packer Test"], work)
        with open(os.path.join(work, "readme.txt"), "wb") as f:
            f.write(b"".join(b"readme line %d\n" % i for i in range(5000)))
        with open(os.path.join(work, "noise.bin"), "wb") as f:
            f.write(os.urandom(3000))
        with open(os.path.join(work, "install.cmd"), "wb") as f:
            f.write(b"@echo installed\r\n")
        for target, loader in loaders.items():
            if os.path.isfile(loader):
                check_target(target, loader, pack, work)
            else:
                print("%s: no loader at %s, not checked" % (target, loader))
    finally:
        shutil.rmtree(work, True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
