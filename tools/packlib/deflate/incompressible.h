// SPDX-License-Identifier: Zlib
// A cheap look at a piece before deflating it: is it data that deflate cannot make
// smaller (random bytes, or what another compressor or a cipher made)?
//
// Deflating such a piece costs as much as deflating text, and gives nothing: the
// encoder ends up writing stored blocks. The look takes a small fraction of that
// time. It says "incompressible" only when both of deflate's means fail: the bytes
// are spread so evenly that no Huffman code saves a measurable bit (a chi-square
// test on their counts, which random bytes pass), and a scan for repeats within
// deflate's 32 KiB window finds next to none. Integers only, so that every packer,
// whatever processor it runs on, judges every piece alike (the bytes of a setup must
// not depend on it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pack {

// Pieces shorter than this are always deflated.
const size_t INCOMPRESSIBLE_MIN_SIZE = 4096;

// Whether the `size` bytes at `data` (a piece: up to PIECE_SIZE, where the counts are
// sure not to overflow) are ones deflate cannot shrink, by the two tests above. False
// for fewer than INCOMPRESSIBLE_MIN_SIZE bytes. The same answer for the same bytes on
// every processor.
bool LooksIncompressible(const uint8_t* data, size_t size);

}  // namespace pack
