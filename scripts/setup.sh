#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Installs what the project needs from Debian's packages. Does nothing when all is there.
#   scripts/setup.sh           builds and tests
#   scripts/setup.sh --bench   also the peers and tools of bench/bench.py
set -euo pipefail

packages=(
  cmake ninja-build g++ zlib1g-dev googletest libgtest-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 libz-mingw-w64-dev
  wine64 wine32:i386 fonts-wine xvfb xdotool x11-apps x11-utils imagemagick python3 python3-pefile
  clang libclang-rt-14-dev osslsigncode openssl
  dpkg-dev lintian zip unzip groff-base git
  musl-tools musl-dev g++-aarch64-linux-gnu
  qemu-user-static debootstrap busybox-static nsis
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(makeself p7zip-full pigz time)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# The 32-bit Windows build runs under Debian's 32-bit Wine (wine32:i386) beside
# the 64-bit one, as 64-bit Windows runs a 32-bit setup: its packages are i386's.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
