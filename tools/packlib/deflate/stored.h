// SPDX-License-Identifier: Zlib
// Deflate's stored blocks (RFC 1951, 3.2.4), written and read through this file
// alone: the blocks a piece that deflate cannot shrink goes in as, and the empty
// block that joins a piece to the next.
//
// A stored block is its three header bits (BFINAL, then BTYPE 00), zero bits to the
// byte boundary, LEN and NLEN (LEN's one's complement), each two bytes
// little-endian, and then LEN bytes as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pack {

// BTYPE, the two bits after BFINAL in a block's header.
const unsigned BLOCK_STORED = 0;
const unsigned BLOCK_FIXED = 1;
const unsigned BLOCK_DYNAMIC = 2;

// The most bytes one stored block holds.
const size_t STORED_MAX_LENGTH = 65535;
// LEN and NLEN.
const size_t STORED_LENGTHS_SIZE = 4;
// A stored block begun on a byte boundary puts this many bytes before its data: the
// byte of its header bits, LEN and NLEN.
const size_t STORED_HEADER_SIZE = 1 + STORED_LENGTHS_SIZE;

// Appends `size` bytes (any number, 0 included) to *out as stored blocks of
// STORED_MAX_LENGTH bytes but the last, that one final when `last`: one block for no
// bytes. Begins on the byte boundary at out's end, and ends on one.
void AppendStoredBlocks(const uint8_t* data, size_t size, bool last, std::vector<uint8_t>* out);

// Appends the empty stored block that is not final after the deflate data at the
// end of *data, whose last block ends at bit `end` (bits counted lowest first from
// any byte boundary before it: only end % 8 counts, and the data's last byte must
// hold that bit). The block's header takes the unused bits of the last byte where
// three are free, else a byte more; the bits after it to the byte boundary are
// cleared; LEN 0 and NLEN 0xffff follow: 4 or 5 bytes more. So the data ends on a
// byte boundary and goes on into whatever block comes next.
void AppendEmptyStoredBlock(uint64_t end, std::vector<uint8_t>* data);

// A stored block's length from its LEN and NLEN at p (STORED_LENGTHS_SIZE bytes):
// false when NLEN is not LEN's complement, as an inflater refuses it.
bool ReadStoredLength(const uint8_t* p, unsigned* length);

}  // namespace pack
