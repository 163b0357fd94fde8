# SPDX-License-Identifier: Zlib
"""The Windows zip of scripts/package.sh, unpacked, as a Windows user has it: its
setup-pack.exe, run under Wine from the unpacked folder, finds each loader beside it
and makes a setup for every target that the native packer verifies.

usage: zip_wine_test.py SOURCE_DIR NATIVE_BUILD WIN64_BIN WIN32_BIN VERSION

Exits 77 (skipped) when the Windows builds or Wine are missing.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from packtest import LOADERS  # noqa: E402
from wine_test import wine_command  # noqa: E402



def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    source, native, win64, win32 = (os.path.abspath(a) for a in sys.argv[1:5])
    version = sys.argv[5]
    if not all(os.path.isfile(os.path.join(d, n)) for d, n in
               ((win64, "setup-pack.exe"), (win64, "setup-loader.exe"), (win32, "setup-loader.exe"))):
        print("skipped: the Windows builds are missing (build the presets win64 and win32 first)")
        return 77
    wine = wine_command()
    if not wine:
        print("skipped: Wine is not installed")
        return 77
    work = tempfile.mkdtemp(prefix="packer-zip-")

    def run(args, **kw):
        p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300, **kw)
        assert p.returncode == 0, "%s: exit %d: %s" % (args, p.returncode, p.stderr.decode())
        return p.stdout.decode("latin-1")

    try:
        run([os.path.join(source, "scripts/package.sh"), "--no-build", "--no-lintian", "--out", work,
             "--native", native, "--win64-bin", win64, "--win32-bin", win32])
        with zipfile.ZipFile(os.path.join(work, "setup-pack_%s_win64.zip" % version)) as z:
            z.extractall(os.path.join(work, "unzipped"))
        folder = os.path.join(work, "unzipped", "setup-pack-%s-win64" % version)
        pack = os.path.join(folder, "setup-pack.exe")
        data = os.path.join(work, "data")
        os.mkdir(data)
        with open(os.path.join(data, "setup.exe"), "wb") as f:
            f.write(b"MZ" + b"\0" * 600)
        with open(os.path.join(data, "notes.txt"), "wb") as f:
            f.write(b"notes\r\n" * 1000)

        out = run([wine, pack, "--version"], cwd=data)
        assert out.strip() == "setup-pack %s" % version, out
        for target, loader in LOADERS.items():
            out = run([wine, pack, "create", "-o", "setup-" + target, "--target", target,
                       "--run", "setup.exe", "setup.exe", "notes.txt"], cwd=data)
            assert loader in out, out
            with open(os.path.join(data, "setup-" + target), "rb") as s, open(os.path.join(folder, loader), "rb") as l:
                stub = l.read()
                assert s.read(len(stub)) == stub, "%s: not the zip's loader in front" % target
            run([os.path.join(native, "bin", "setup-pack"), "verify", "setup-" + target], cwd=data)
        print("the zip's win64 packer makes setups for %s with the loaders beside it" % ", ".join(LOADERS))
    finally:
        shutil.rmtree(work, True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
