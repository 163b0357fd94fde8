// SPDX-License-Identifier: Zlib
// Deflate's stored blocks: the data of a piece as it is, and the empty joint block.
#include "stored.h"

#include "../../../archive/bytes.h"

#include <algorithm>

namespace pack {

namespace {

// The byte that holds a stored block's header bits when it starts on a byte
// boundary: BFINAL, then BTYPE.
uint8_t StoredHeaderBits(bool final) { return (uint8_t)((final ? 1u : 0u) | BLOCK_STORED << 1); }

void AppendLengths(size_t length, std::vector<uint8_t>* out) {
    uint8_t lengths[STORED_LENGTHS_SIZE];
    WriteLE16(lengths, (uint16_t)length);
    WriteLE16(lengths + 2, (uint16_t)~length);
    out->insert(out->end(), lengths, lengths + STORED_LENGTHS_SIZE);
}

}  // namespace

void AppendStoredBlocks(const uint8_t* data, size_t size, bool last, std::vector<uint8_t>* out) {
    size_t at = 0;
    do {
        const size_t n = std::min(size - at, STORED_MAX_LENGTH);
        out->push_back(StoredHeaderBits(last && at + n == size));
        AppendLengths(n, out);
        out->insert(out->end(), data + at, data + at + n);
        at += n;
    } while (at < size);
}

void AppendEmptyStoredBlock(uint64_t end, std::vector<uint8_t>* data) {
    // Bits of the last byte in use; 0: all of them (or no byte at all).
    const unsigned used = (unsigned)(end % 8);
    // The header's three bits are all zero (BFINAL 0, BTYPE 00): clearing the bits
    // after the last block writes them and the zero bits to the boundary at once.
    if (used != 0) data->back() &= (uint8_t)((1u << used) - 1);
    if (used == 0 || used > 8 - 3) data->push_back(StoredHeaderBits(false));
    AppendLengths(0, data);
}

bool ReadStoredLength(const uint8_t* p, unsigned* length) {
    const unsigned len = ReadLE16(p), check = ReadLE16(p + 2);
    if ((len ^ 0xffff) != check) return false;
    *length = len;
    return true;
}

}  // namespace pack
