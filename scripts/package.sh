#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Makes the packages of setup-pack from the native, win64 and win32 builds and the
# static Linux loaders (linux-x64, linux-arm64) that the native build installs:
#
#   OUT/setup-pack_<version>_<arch>.deb   the Debian package: /usr/bin/setup-pack, its
#                                         loaders in /usr/lib/setup-pack, the CMake
#                                         package in /usr/lib/cmake/SetupPack, the manual
#                                         page and the documents; checked with lintian
#                                         when lintian is there (errors fail the run)
#   OUT/setup-pack_<version>_win64.zip    the win64 packer for Windows users, with its
#                                         loaders beside it and the CMake package in
#                                         cmake/, in setup-pack-<version>-win64/
#   OUT/SHA256SUMS                        the sha256 of the four loaders and of both
#                                         packages, to publish with them
#
# usage: scripts/package.sh [--no-build] [--no-lintian] [--out DIR] [--native DIR]
#                           [--win64-bin DIR] [--win32-bin DIR]
#   --no-build    use the builds as they are (default: build what ships first,
#                 scripts/build.sh: win32, win64, linux-x64, linux-arm64, native)
#   --no-lintian  do not run lintian
#   --out DIR     where the packages go (default: build/package)
#   --native DIR, --win64-bin DIR, --win32-bin DIR
#                 the native build, and the bin folders of the Windows builds
#                 (default: build/native, build/win64/bin, build/win32/bin)
# Folders given are taken from where the script is started, the defaults from the
# source tree.
#
# The version is the project's (CMakeLists.txt), and packaging/deb/changelog must
# begin with it.
#
# The same sources give the same packages, byte for byte: every time in them is
# SOURCE_DATE_EPOCH (default: the last commit's time, scripts/source-date-epoch.sh;
# exported to the builds too), files belong to root with fixed modes, and nothing
# names the machine or the folders of the build.
#
# The package's maintainer is "$DEBFULLNAME <$DEBEMAIL>" when they are set, as
# Debian's own tools take them (DEBEMAIL may also be "Name <address>"); else the
# project's placeholder, with a warning.
set -euo pipefail

build=1
lint=1
out=build/package
native=build/native
win64=build/win64/bin
win32=build/win32/bin
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --no-lintian) lint=0 ;;
    --out) out=$(realpath -m "${2:?--out needs a folder}"); shift ;;
    --native) native=$(realpath -m "${2:?--native needs a folder}"); shift ;;
    --win64-bin) win64=$(realpath -m "${2:?--win64-bin needs a folder}"); shift ;;
    --win32-bin) win32=$(realpath -m "${2:?--win32-bin needs a folder}"); shift ;;
    *) echo "usage: scripts/package.sh [--no-build] [--no-lintian] [--out DIR] [--native DIR]" \
            "[--win64-bin DIR] [--win32-bin DIR]" >&2; exit 2 ;;
  esac
  shift
done
cd "$(dirname "$0")/.."

# Refused before anything is built: a time that is not a number, a maintainer that
# is not an address.
SOURCE_DATE_EPOCH=$(scripts/source-date-epoch.sh) || exit 1
export SOURCE_DATE_EPOCH
placeholder="Setup Loader Project <dev@example.invalid>"
maintainer_name=${DEBFULLNAME:-}
maintainer_email=${DEBEMAIL:-}
if [[ "$maintainer_email" =~ ^(.*[^[:space:]])[[:space:]]*\<([^<>]*)\>$ ]]; then
  [ -n "$maintainer_name" ] || maintainer_name=${BASH_REMATCH[1]}
  maintainer_email=${BASH_REMATCH[2]}
fi
if [ -n "$maintainer_name$maintainer_email" ]; then
  if ! [[ "$maintainer_email" =~ ^[^@[:space:]\<\>,\"]+@[^@[:space:]\<\>,\"]+\.[^@[:space:]\<\>,\".]+$ ]]; then
    echo "package: DEBEMAIL must be an e-mail address such as name@example.org, not '${DEBEMAIL:-}'" >&2
    exit 1
  fi
  if [ -z "$maintainer_name" ] || [[ "$maintainer_name" =~ [\<\>,[:cntrl:]] ]]; then
    echo "package: DEBFULLNAME must name the maintainer (no '<', '>' or ','), not '$maintainer_name'" >&2
    exit 1
  fi
  maintainer="$maintainer_name <$maintainer_email>"
else
  maintainer=$placeholder
  echo "package: warning: DEBFULLNAME and DEBEMAIL are not set; the package's maintainer is the placeholder $placeholder" >&2
fi

if [ "$build" = 1 ]; then
  scripts/setup.sh
  scripts/build.sh
fi

for f in "$native/bin/setup-pack" "$native/bin/setup-loader" "$win64/setup-pack.exe" \
         "$win64/setup-loader.exe" "$win32/setup-loader.exe"; do
  [ -f "$f" ] || { echo "package: $f is missing; build the presets win64, win32, linux-x64, linux-arm64 and native first" >&2; exit 1; }
done

version=$("$native/bin/setup-pack" --version | sed -n 's/^setup-pack //p')
[ -n "$version" ] || { echo "package: no version from $native/bin/setup-pack --version" >&2; exit 1; }
logged=$(dpkg-parsechangelog -l packaging/deb/changelog -S Version)
if [ "$logged" != "$version" ]; then
  echo "package: packaging/deb/changelog begins with $logged, the project's version is $version" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- the Debian package -------------------------------------------------------------
root=$work/root
DESTDIR=$root cmake --install "$native" --prefix /usr >/dev/null
loaders=usr/lib/setup-pack
for f in usr/bin/setup-pack $loaders/setup-loader-linux-x64 $loaders/setup-loader-linux-arm64 \
         $loaders/setup-loader-win64.exe $loaders/setup-loader-win32.exe usr/share/man/man1/setup-pack.1; do
  [ -f "$root/$f" ] || { echo "package: the installation holds no $f (build the presets win64, win32," \
                              "linux-x64, linux-arm64, then native)" >&2; exit 1; }
done
# Debian's rules: ELF programs stripped as dh_strip does (the install does it for the
# packer, tools/setup-pack/CMakeLists.txt; the loaders are linked stripped), manual
# page and larger documents compressed as dh_compress does.
doc=$root/usr/share/doc/setup-pack
gzip -9n "$root/usr/share/man/man1/setup-pack.1"
find "$doc" -type f -size +4k -exec gzip -9n {} +
install -m 0644 packaging/deb/copyright "$doc/copyright"
gzip -9n -c packaging/deb/changelog > "$doc/changelog.gz"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/setup-pack" "$root/$loaders/setup-loader-linux-x64" "$root/$loaders/setup-loader-linux-arm64"
# The Linux loaders are static on purpose, and the arm64 one is data to the packer
# here: what lintian says of such files is answered in the package's overrides.
mkdir -p "$root/usr/share/lintian/overrides"
install -m 0644 packaging/deb/lintian-overrides "$root/usr/share/lintian/overrides/setup-pack"

# Dependencies of the packer, as dpkg-shlibdeps finds them (it wants a debian/control
# to read, which a binary-only package does not have: a minimal one). The loaders
# are static and need nothing.
mkdir -p "$work/debian"
printf 'Source: setup-pack\n\nPackage: setup-pack\nArchitecture: any\n' > "$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O -e root/usr/bin/setup-pack 2>/dev/null |
          sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

mkdir -p "$root/DEBIAN"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"
chmod 0755 "$root/DEBIAN"
# Installed-Size as dpkg-gencontrol counts it (each file in whole KiB, one for each
# folder), from the files alone: not from the folders' sizes, which depend on the
# file system the package was made on.
size=$(cd "$root" && find usr \( -type f -printf '%s\n' \) -o \( -type d -printf 'd\n' \) |
       awk '$1 == "d" { n += 1; next } { n += int(($1 + 1023) / 1024) } END { print n }')
sed_escape() { printf '%s' "$1" | sed -e 's/[\/&|]/\\&/g'; }
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
    -e "s|@MAINTAINER@|$(sed_escape "$maintainer")|" packaging/deb/control.in > "$root/DEBIAN/control"
chmod 0644 "$root/DEBIAN/control"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
deb=$out/setup-pack_${version}_${arch}.deb
rm -f "$deb"
# One compressor thread: xz's output depends on whether it runs on one or several.
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" "$deb" >/dev/null
echo "$deb"

if [ "$lint" = 1 ]; then
  if command -v lintian >/dev/null; then
    # Errors fail the run; warnings and notes are shown.
    lintian --fail-on error --info "$deb" >&2
  else
    echo "package: lintian is not installed; the package was not checked" >&2
  fi
fi

# ---- the Windows zip ------------------------------------------------------------------
# The win64 packer finds each loader beside it as setup-loader-<target>[.exe].
name=setup-pack-$version-win64
zdir=$work/zip/$name
mkdir -p "$zdir"
cp "$win64/setup-pack.exe" "$zdir/setup-pack.exe"
cp "$win64/setup-loader.exe" "$zdir/setup-loader-win64.exe"
cp "$win32/setup-loader.exe" "$zdir/setup-loader-win32.exe"
cp "$root/$loaders/setup-loader-linux-x64" "$zdir/setup-loader-linux-x64"
cp "$root/$loaders/setup-loader-linux-arm64" "$zdir/setup-loader-linux-arm64"
cp docs/packer.md docs/format.md "$zdir/"
# The CMake package, where find_package looks under a prefix on Windows (cmake/),
# with the packer one folder up.
mkdir -p "$zdir/cmake"
cp "$root/usr/lib/cmake/SetupPack/SetupPackConfig.cmake" "$root/usr/lib/cmake/SetupPack/SetupPackConfigVersion.cmake" \
   "$root/usr/lib/cmake/SetupPack/SetupPackCPack.cmake" "$root/usr/lib/cmake/SetupPack/SetupPackCheck.cmake" \
   "$zdir/cmake/"
sed -e 's|@SETUP_PACK_PACKER_FROM_HERE@|../setup-pack.exe|' packaging/cmake/SetupPackLocation.cmake.in \
  > "$zdir/cmake/SetupPackLocation.cmake"
cp LICENSE "$zdir/LICENSE.txt"
cp packaging/deb/copyright "$zdir/copyright.txt"
find "$work/zip" -type d -exec chmod 0755 {} +
find "$work/zip" -type f -exec chmod 0644 {} +
chmod 0755 "$zdir/setup-loader-linux-x64" "$zdir/setup-loader-linux-arm64"
find "$work/zip" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
zip=$out/setup-pack_${version}_win64.zip
rm -f "$zip"
# Zip keeps local times: those of UTC, whatever the machine's zone.
(cd "$work/zip" && find "$name" | LC_ALL=C sort | TZ=UTC zip -q -X -@ "$zip")
echo "$zip"

# ---- the hashes to publish beside them ---------------------------------------------------
# The loaders as the packages hold them (`setup-pack list` prints the same hash for
# the loader in front of a setup), and the packages.
sums=$out/SHA256SUMS
(cd "$zdir" && sha256sum setup-loader-linux-arm64 setup-loader-linux-x64 setup-loader-win32.exe setup-loader-win64.exe) \
  > "$sums"
(cd "$out" && sha256sum "${deb##*/}" "${zip##*/}") >> "$sums"
echo "$sums"
