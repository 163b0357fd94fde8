// SPDX-License-Identifier: Zlib
// The loader inflates raw deflate data behind a zlib header it checks itself,
// never gzip, so zlib's CRC-32, which serves the gzip format alone, is never
// reached. This definition keeps zlib's CRC code and its tables out of the loader.
#include <zlib.h>

extern "C" uLong ZEXPORT crc32(uLong crc, const Bytef*, uInt) { return crc; }
