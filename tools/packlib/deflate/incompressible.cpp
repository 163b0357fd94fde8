// SPDX-License-Identifier: Zlib
// The look for incompressible pieces: byte counts and a scan for repeats.
#include "incompressible.h"

#include "../../../archive/bytes.h"

#include <algorithm>

namespace pack {

namespace {

// The chi-square of the byte counts against an even spread, at most this: 255
// degrees of freedom, so random bytes give 255 on average, and above 400 about once
// in a hundred million pieces. Where it passes, the counts are so even that the best
// Huffman code for them saves under 0.0003 bits a byte.
const uint64_t CHI_SQUARE_LIMIT = 400;

// The first bytes looked at alone, so that data far from random (nearly all of it)
// is sent on to deflate after a short look.
const size_t SAMPLE_SIZE = 64 * 1024;

const size_t WINDOW = 32 * 1024;  // how far back deflate can copy from
const size_t MIN_REPEAT = 6;      // shorter repeats occur in random bytes by chance and pay nothing
const size_t MAX_REPEAT = 258;
const unsigned HASH_BITS = 12;

// Byte counts, added to a part at a time (four tables, so that runs of one byte do
// not wait on one counter).
class ByteCounts {
public:
    void Add(const uint8_t* data, size_t n) {
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++counts_[0][data[i]];
            ++counts_[1][data[i + 1]];
            ++counts_[2][data[i + 2]];
            ++counts_[3][data[i + 3]];
        }
        for (; i < n; ++i) ++counts_[0][data[i]];
        total_ += n;
    }

    // chi-square = sum (c - n/256)^2 / (n/256) = sum (256c - n)^2 / (256n); for n up
    // to a piece (2^20) the sum stays below 2^57.
    bool EvenlySpread() const {
        const int64_t n = (int64_t)total_;
        uint64_t sum = 0;
        for (unsigned b = 0; b < 256; ++b) {
            const int64_t c = (int64_t)counts_[0][b] + counts_[1][b] + counts_[2][b] + counts_[3][b];
            const int64_t d = 256 * c - n;
            sum += (uint64_t)(d * d);
        }
        return sum <= CHI_SQUARE_LIMIT * 256 * (uint64_t)n;
    }

private:
    uint32_t counts_[4][256] = {};
    size_t total_ = 0;
};

// Bytes in repeats of MIN_REPEAT or more within the window, found as a fast deflate
// encoder finds them (a hash of four bytes, the last place each hash was seen).
// Stops counting once `enough`.
size_t RepeatedBytes(const uint8_t* data, size_t n, size_t enough) {
    uint32_t last[1u << HASH_BITS] = {};  // place + 1; 0: not seen
    size_t repeated = 0;
    for (size_t i = 0; i + 4 <= n;) {
        const uint32_t word = ReadLE32(data + i);
        const uint32_t h = (word * 2654435761u) >> (32 - HASH_BITS);
        const size_t seen = last[h];
        last[h] = (uint32_t)(i + 1);
        // Random bytes nearly always find an earlier place with the same hash, and
        // nearly never the same four bytes there.
        if (seen == 0 || i - (seen - 1) > WINDOW || ReadLE32(data + seen - 1) != word) {
            ++i;
            continue;
        }
        const uint8_t* from = data + seen - 1;
        const size_t most = std::min(MAX_REPEAT, n - i);
        size_t len = 4;
        while (len < most && from[len] == data[i + len]) ++len;
        if (len < MIN_REPEAT) {
            ++i;
            continue;
        }
        repeated += len;
        if (repeated >= enough) break;
        i += len;
    }
    return repeated;
}

}  // namespace

bool LooksIncompressible(const uint8_t* data, size_t size) {
    if (size < INCOMPRESSIBLE_MIN_SIZE) return false;
    ByteCounts counts;
    const size_t sample = std::min(size, SAMPLE_SIZE);
    counts.Add(data, sample);
    if (!counts.EvenlySpread()) return false;
    if (size > sample) {
        counts.Add(data + sample, size - sample);
        if (!counts.EvenlySpread()) return false;
    }
    // Repeats in under 1/256 of the piece: deflate could save no more than that.
    const size_t enough = size / 256;
    return RepeatedBytes(data, size, enough) < enough;
}

}  // namespace pack
