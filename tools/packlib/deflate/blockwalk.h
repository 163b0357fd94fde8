// SPDX-License-Identifier: Zlib
// Walking the blocks of a raw deflate stream (RFC 1951) without making its output.
//
// Joining pieces that were deflated apart needs two places in each: the header of
// its last block and the bit just after it. Blocks carry no length, so the only way
// there is through every symbol of every block before. The walk decodes each symbol
// and skips its extra bits, but writes nothing: no window, no copies. It checks what
// an inflater would refuse (block types, code tables, symbols out of range, distances
// back past the start, stored lengths), so that data it accepts is data zlib's
// inflate reads to the same end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pack {

struct BlockWalk {
    uint64_t lastHeader = 0;  // bit offset of the last block's header (its BFINAL bit)
    uint64_t end = 0;         // bit offset just after the last block
    uint64_t output = 0;      // bytes the stream decodes to
};

// Walks the deflate stream at data[0, size) to the end of its last block. False when
// the bytes do not hold a whole valid stream from their start; bytes after the
// stream's end are not looked at (the caller compares `end` with the size).
bool WalkBlocks(const uint8_t* data, size_t size, BlockWalk* walk);

}  // namespace pack
