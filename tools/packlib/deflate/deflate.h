// SPDX-License-Identifier: Zlib
// The packer's deflate library: zlib streams made of pieces deflated apart with
// libdeflate and joined, and the entries compressed so on several threads.
//
// Its files, by job (each .h with the .cpp of the same name):
//   stream.h          the zlib stream of pieces: header, trailer, a piece deflated, made joinable,
//                     framed; the whole stream on one thread (ZlibStreamOfPieces)
//   stored.h          deflate's stored blocks: a piece as it is, the empty joint block, reading LEN
//   blockwalk.h       walking a deflate stream's blocks without inflating it: where its last block
//                     starts and ends
//   incompressible.h  a cheap look for pieces deflate cannot shrink
//   ring.h            the ordered ring of pieces between reader, compressing threads and writer,
//                     its locking protocol and its threads
//   entries.h         the entries compressed over the ring (read, compress, write, store instead)
//
// The packer's code includes this file; the parts include one another.
#pragma once

#include "entries.h"
#include "stream.h"
