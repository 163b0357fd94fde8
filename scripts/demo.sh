#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The main job on the bundled example: packs examples/ into a Linux setup and
# Windows setups (x64 and x86) with setup-pack, runs the Linux one, then the
# Windows ones under Wine (when Wine is there; the x86 one where this machine
# runs 32-bit programs), and shows what happened.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh --quiet

out=build/demo
rm -rf "$out"
mkdir -p "$out"
pack=build/native/bin/setup-pack

echo "== Built"
for f in build/linux-x64/bin/setup-loader build/linux-arm64/bin/setup-loader \
         build/win64/bin/setup-loader.exe build/win32/bin/setup-loader.exe \
         build/native/bin/setup-pack build/win64/bin/setup-pack.exe build/win32/bin/setup-pack.exe; do
  printf '  %-40s %8s bytes\n' "$f" "$(wc -c < "$f" | tr -d ' ')"
done

echo
echo "== Linux setup (the static linux-x64 loader: starts on any x86-64 Linux)"
"$pack" create -o "$out/hello-setup" --target linux-x64 --run hello-setup \
  examples/linux/hello-setup examples/data/readme.txt
"$pack" list "$out/hello-setup"
tmp_before=$(ls "${TMPDIR:-/tmp}" | grep -c '^TMP.*\.tmp$' || true)
echo "-- running $out/hello-setup"
rc=0
"$out/hello-setup" || rc=$?
tmp_after=$(ls "${TMPDIR:-/tmp}" | grep -c '^TMP.*\.tmp$' || true)
echo "-- exit code $rc; temporary folders left behind: $((tmp_after - tmp_before))"
"$pack" create -o "$out/hello-setup-arm64" --target linux-arm64 --run hello-setup \
  examples/linux/hello-setup examples/data/readme.txt >/dev/null
if [ -x /usr/bin/qemu-aarch64-static ]; then
  echo "-- running $out/hello-setup-arm64 under qemu-aarch64-static"
  rc=0
  /usr/bin/qemu-aarch64-static "$out/hello-setup-arm64" || rc=$?
  echo "-- exit code $rc"
else
  echo "-- also made $out/hello-setup-arm64 for arm64 Linux"
fi

echo
echo "== Windows setups (x64, and x86 for every Windows PC)"
"$pack" create -o "$out/hello-setup-win64.exe" --stub build/win64/bin/setup-loader.exe \
  --run hello-setup.exe build/win64/bin/hello-setup.exe examples/data/readme.txt
"$pack" list "$out/hello-setup-win64.exe"
"$pack" create -o "$out/hello-setup-win32.exe" --stub build/win32/bin/setup-loader.exe \
  --run hello-setup.exe build/win32/bin/hello-setup.exe examples/data/readme.txt
"$pack" list "$out/hello-setup-win32.exe"
if [ -x /usr/lib/wine/wine64 ]; then
  export SETUP_WINE_HOME="$PWD/build/wine-demo"
  for target in win64 win32; do
    setup="$out/hello-setup-$target.exe"
    # The 32-bit setup runs in the same 64-bit prefix, as on 64-bit Windows;
    # where this machine's kernel runs no 32-bit programs, that is said instead.
    why=$(tests/wine/for-target.sh "$target" true 2>&1) || {
      echo "-- $setup not run: ${why#skipped: }"
      continue
    }
    echo "-- running $setup under Wine"
    rc=0
    report="$PWD/$out/hello-report-$target.txt"
    # What the program prints to a console reaches this terminal from one build
    # and not the other; its report file is shown for both, once.
    SETUP_EXAMPLE_REPORT="Z:${report//\//\\}" tests/wine/run.sh "$setup" >/dev/null || rc=$?
    echo "-- exit code $rc; what the example setup program reported:"
    sed 's/^/   /' "$report" 2>/dev/null || echo "   (no report: the program did not run)"
  done
  tests/wine/session.sh stop >/dev/null 2>&1 || true
else
  echo "-- Wine is not installed: the Windows setup was made but not run"
fi
