# SPDX-License-Identifier: Zlib
"""A signature made on one machine fits the same setup made again elsewhere.

usage: detached_signature_test.py PATH/TO/setup-pack SOURCE_DIR OTHER_TREE

PATH/TO/setup-pack is the build's packer, with the Windows loaders beside it.
OTHER_TREE is another clone of the same commit at another path (the second tree of
`scripts/reproduce.sh --loaders --keep`, its loaders built); its native packer is
built here.

For a plain win64 setup, a plain win32 one and a branded win64 one (--icon,
--version-info, --execution-level), with a password and a program to run:

  1. the build's packer makes the setup; osslsigncode signs it under a throw-away
     CA and takes the signature out of it (extract-signature);
  2. in another folder, from copies of the same files with other modification
     times, at another time, the other tree's packer makes the setup again;
  3. osslsigncode attaches the signature to it (attach-signature): `verify` passes,
     and the result is the signed setup, byte for byte;
  4. `setup-pack list` gives the same loader hash for the signed and the unsigned
     setup, and for the plain ones the sha256 of the loader file itself.

Exits 77 (skipped) when osslsigncode or openssl is missing, or when the setups differ
and SOURCE_DIR has uncommitted changes (the other tree has only the commit).
"""

import hashlib
import itertools
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from packtest import dib, ico_file, run  # noqa: E402

SKIP = 77


def read(path):
    with open(path, "rb") as f:
        return f.read()


def icon():
    """A .ico of one 32 x 32 image, 32 bits per pixel."""
    bytes_made = itertools.count()
    return ico_file([(32, 32, 0, 32, dib(32, 32, pixel_byte=lambda: next(bytes_made) * 7))])


FILES = {
    "setup.cmd": b"@echo installing\r\n",
    "readme.txt": b"".join(b"readme line %d\r\n" % i for i in range(4000)),
    "data.bin": bytes((i * i) & 0xFF for i in range(50000)),
    "acme.ico": icon(),
}
COMMON = ["--password", "Detached 1", "--run", "setup.cmd", "setup.cmd", "readme.txt", "data.bin"]
CASES = [
    ("plain-win64", ["--target", "win64"]),
    ("plain-win32", ["--target", "win32"]),
    ("branded-win64", ["--target", "win64", "--icon", "acme.ico", "--version-info", "ProductName=Acme Studio",
                       "--version-info", "CompanyName=Acme Ltd", "--version-info", "FileVersion=4.2.17.1",
                       "--execution-level", "requireAdministrator"]),
]


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    pack, source, tree = (os.path.abspath(a) for a in sys.argv[1:4])
    for tool in ("osslsigncode", "openssl"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    for loader in ("setup-loader-win64.exe", "setup-loader-win32.exe"):
        assert os.path.isfile(os.path.join(os.path.dirname(pack), loader)), "no %s beside %s" % (loader, pack)

    # The other tree's packer, with its own loaders beside it.
    other_build = os.path.join(tree, "build", "native")
    run(["cmake", "--build", other_build, "--target", "setup-pack"], tree, timeout=1200)
    other_pack = os.path.join(other_build, "bin", "setup-pack")
    assert os.path.realpath(other_pack) != os.path.realpath(pack)

    work = tempfile.mkdtemp(prefix="detached-sign-")
    try:
        here, there = os.path.join(work, "signing-machine"), os.path.join(work, "elsewhere", "inputs")
        for folder, mtime in ((here, 1500000000), (there, 1700000000)):
            os.makedirs(folder)
            for name, data in FILES.items():
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(data)
                os.utime(path, (mtime, mtime))
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
             "-days", "1", "-subj", "/CN=Throwaway Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign"], work)
        run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "signer.csr",
             "-subj", "/CN=Throwaway Publisher"], work)
        with open(os.path.join(work, "signer.ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
        run(["openssl", "x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-days", "1", "-extfile", "signer.ext", "-out", "cert.pem"], work)
        ca = os.path.join(work, "ca.pem")

        for name, options in CASES:
            setup = name + ".exe"
            # On the signing machine: make, sign, take the signature out.
            run([pack, "create", "-o", setup] + options + COMMON, here)
            run(["osslsigncode", "sign", "-certs", os.path.join(work, "cert.pem"), "-key",
                 os.path.join(work, "key.pem"), "-n", "Acme Studio", "-in", setup, "-out", "signed-" + setup], here)
            run(["osslsigncode", "verify", "-CAfile", ca, "-in", "signed-" + setup], here)
            run(["osslsigncode", "extract-signature", "-in", "signed-" + setup, "-out", name + ".p7"], here)

            # Elsewhere, later, with the other clone's packer: the same setup.
            time.sleep(1)
            run([other_pack, "create", "-o", setup] + options + COMMON, there)
            original, remade = read(os.path.join(here, setup)), read(os.path.join(there, setup))
            if original != remade:
                dirty = run(["git", "-C", source, "status", "--porcelain", "--untracked-files=no"], source)
                if dirty.strip():
                    print("skipped: %s differs from the other tree's, and %s has uncommitted changes:\n%s"
                          % (setup, source, dirty))
                    return SKIP
                raise AssertionError("%s: the other tree's packer made other bytes (%d and %d bytes, first "
                                     "difference at %d)" % (name, len(original), len(remade),
                                                            first_difference(original, remade)))

            run(["osslsigncode", "attach-signature", "-sigin", os.path.join(here, name + ".p7"), "-CAfile", ca,
                 "-in", setup, "-out", "signed-" + setup], there)
            run(["osslsigncode", "verify", "-CAfile", ca, "-in", "signed-" + setup], there)
            signed = read(os.path.join(here, "signed-" + setup))
            attached = read(os.path.join(there, "signed-" + setup))
            assert attached == signed, "%s: the attached signature gives other bytes than the signed original " \
                "(first difference at %d)" % (name, first_difference(signed, attached))

            # The loader's hash, the same before and after signing; for a plain setup,
            # that of the loader as built.
            hashes = {json.loads(run([pack, "list", "--json", f], there))["loader_sha256"]
                      for f in (setup, "signed-" + setup)}
            assert len(hashes) == 1, "%s: the loader's hash changes with the signature: %s" % (name, hashes)
            target = options[1]
            loader = hashlib.sha256(read(os.path.join(other_build, "bin", "setup-loader-%s.exe" % target))).hexdigest()
            if name.startswith("plain"):
                assert hashes == {loader}, "%s: list gives %s, the loader is %s" % (name, hashes, loader)
            else:
                assert hashes != {loader}, "%s: a branded loader hashes as the plain one" % name
                # The branded loader's hash does not depend on the archive behind it (whose
                # bytes the header checksum of a branded setup covers).
                other = os.path.join(work, "other-archive")
                os.makedirs(other)
                shutil.copy(os.path.join(here, "acme.ico"), other)
                shutil.copy(os.path.join(here, "readme.txt"), other)
                run([pack, "create", "-o", setup] + options + ["--level", "1", "readme.txt"], other)
                alone = json.loads(run([pack, "list", "--json", setup], other))["loader_sha256"]
                assert hashes == {alone}, "%s: the loader's hash follows the archive: %s, %s" % (name, hashes, alone)
            print("%s: a signature taken from %s fits the same setup made in %s (%d bytes, loader %s)"
                  % (name, here, there, len(attached), hashes.pop()))
    finally:
        shutil.rmtree(work, True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
