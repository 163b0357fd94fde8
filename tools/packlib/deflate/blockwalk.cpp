// SPDX-License-Identifier: Zlib
// The block walker: canonical Huffman codes with a one-look-up table, a bit reader,
// and the walk over stored, fixed and dynamic blocks.
#include "blockwalk.h"

#include "../../../archive/bytes.h"
#include "stored.h"

#include <cstring>

namespace pack {

namespace {

const unsigned MAX_CODE_BITS = 15;
// Codes up to this long are decoded by one look-up; longer ones (rare) bit by bit.
const unsigned FAST_BITS = 10;

const unsigned LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const unsigned LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const unsigned DISTANCE_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const unsigned DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the lengths of its code-length code.
const unsigned CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A look-up entry: the code's length in bits 0-3 (0: no entry, see Code::fast),
// the count of extra bits after it in bits 4-7, the value in bits 8-23 (a literal's
// byte, a match's base length or base distance), bit 24 for a match length.
const uint32_t ENTRY_MATCH = 1u << 24;
uint32_t LookupEntry(unsigned length, unsigned extra, unsigned value) { return length | extra << 4 | value << 8; }

// A canonical Huffman code, as deflate lays it out: codes of equal length are
// consecutive and follow the order of their symbols.
struct Code {
    enum Kind { CODE_LENGTHS, LITERALS, DISTANCES };

    uint16_t count[MAX_CODE_BITS + 1];  // codes of each length
    uint16_t symbol[288];               // the symbols, shortest codes first
    // For the literal and distance codes, by the next FAST_BITS bits: the entry of
    // the code they start with. 0 where that code is longer, where they are no code,
    // and for the symbols an inflater would refuse or that end the block: such
    // places are decoded one bit at a time.
    uint32_t fast[1u << FAST_BITS];

    // Builds the code of `n` symbols from their lengths. What an inflater refuses is
    // refused: an over-subscribed code, and an incomplete one except the single code
    // of one bit; a distance code may have no codes at all (a block that copies
    // nothing), any other must have some.
    bool Build(const uint8_t* lengths, unsigned n, Kind kind) {
        std::memset(count, 0, sizeof count);
        for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
        count[0] = 0;
        unsigned longest = MAX_CODE_BITS;
        while (longest > 0 && count[longest] == 0) --longest;
        if (kind != CODE_LENGTHS) std::memset(fast, 0, sizeof fast);
        if (longest == 0) return kind == DISTANCES;
        int left = 1;
        for (unsigned len = 1; len <= MAX_CODE_BITS; ++len) {
            left = (left << 1) - count[len];
            if (left < 0) return false;
        }
        if (left > 0 && (kind == CODE_LENGTHS || longest != 1)) return false;
        uint16_t offset[MAX_CODE_BITS + 2];
        unsigned next[MAX_CODE_BITS + 1];
        offset[1] = 0;
        unsigned code = 0;
        for (unsigned len = 1; len <= MAX_CODE_BITS; ++len) {
            offset[len + 1] = (uint16_t)(offset[len] + count[len]);
            next[len] = code;
            code = (code + count[len]) << 1;
        }
        for (unsigned s = 0; s < n; ++s) {
            const unsigned len = lengths[s];
            if (len == 0) continue;
            symbol[offset[len]++] = (uint16_t)s;
            if (kind == CODE_LENGTHS || len > FAST_BITS) continue;
            uint32_t entry = 0;
            if (kind == DISTANCES) {
                if (s < 30) entry = LookupEntry(len, DISTANCE_EXTRA[s], DISTANCE_BASE[s]);
            } else if (s < 256) {
                entry = LookupEntry(len, 0, s);
            } else if (s > 256 && s < 286) {
                entry = LookupEntry(len, LENGTH_EXTRA[s - 257], LENGTH_BASE[s - 257]) | ENTRY_MATCH;
            }
            // The stream holds a code's bits first bit first: the look-up is by the
            // code's bits reversed.
            unsigned c = next[len]++, reversed = 0;
            for (unsigned b = 0; b < len; ++b, c >>= 1) reversed = (reversed << 1) | (c & 1);
            for (unsigned i = reversed; i < (1u << FAST_BITS); i += 1u << len) fast[i] = entry;
        }
        return true;
    }
};

// Bits of the data, lowest first. Past the data's end it reads zero bits, as long
// as they are only looked at: the walker checks its position after each block, and
// refilling fails once the bits taken would lie well past the end.
struct BitReader {
    const uint8_t* data;
    size_t size;
    size_t pos;       // bytes taken into the buffer (past the end: zero bytes)
    uint64_t buffer;  // the bits not yet taken, lowest first
    unsigned count;

    uint64_t Position() const { return (uint64_t)pos * 8 - count; }

    // At least 56 bits in the buffer.
    bool Refill() {
        if (pos + 8 <= size) {
            const uint64_t word = ReadLE64(data + pos);
            // The bytes that do not fit whole are taken again by the next refill.
            buffer |= word << count;
            pos += (63 - count) >> 3;
            count |= 56;
            return true;
        }
        while (count <= 56) {
            if (pos >= size + 8) return false;
            buffer |= (uint64_t)(pos < size ? data[pos] : 0) << count;
            ++pos;
            count += 8;
        }
        return true;
    }
    bool Need(unsigned n) { return count >= n || Refill(); }
    unsigned Bits(unsigned n) const { return (unsigned)(buffer & ((1ull << n) - 1)); }
    void Drop(unsigned n) {
        buffer >>= n;
        count -= n;
    }
    unsigned Take(unsigned n) {
        const unsigned bits = Bits(n);
        Drop(n);
        return bits;
    }

    // The next symbol of `code`, one bit at a time; -1 for bits that are no code of
    // it. Needs 15 bits in the buffer.
    int Decode(const Code& code) {
        unsigned first = 0, index = 0, value = 0;
        for (unsigned len = 1; len <= MAX_CODE_BITS; ++len) {
            value |= (unsigned)(buffer >> (len - 1)) & 1;
            const unsigned n = code.count[len];
            if (value < first + n) {
                Drop(len);
                return code.symbol[index + value - first];
            }
            index += n;
            first = (first + n) << 1;
            value <<= 1;
        }
        return -1;
    }
};

class Walker {
public:
    Walker(const uint8_t* data, size_t size) : in_{data, size, 0, 0, 0} {}

    bool Walk(BlockWalk* walk) {
        for (;;) {
            if (!in_.Need(3)) return false;
            const uint64_t header = in_.Position();
            const unsigned final = in_.Take(1), type = in_.Take(2);
            bool ok = false;
            if (type == BLOCK_STORED) {
                ok = Stored();
            } else if (type == BLOCK_FIXED) {
                ok = Fixed() && Symbols(fixedLiterals_, fixedDistances_);
            } else if (type == BLOCK_DYNAMIC) {
                ok = Dynamic() && Symbols(literals_, distances_);
            }
            if (!ok || in_.Position() > (uint64_t)in_.size * 8) return false;
            if (final) {
                walk->lastHeader = header;
                walk->end = in_.Position();
                walk->output = output_;
                return true;
            }
        }
    }

private:
    bool Stored() {
        const uint64_t at = (in_.Position() + 7) / 8;  // to the byte boundary
        unsigned length;
        if (at + STORED_LENGTHS_SIZE > in_.size || !ReadStoredLength(in_.data + at, &length) ||
            at + STORED_LENGTHS_SIZE + length > in_.size)
            return false;
        in_.pos = (size_t)(at + STORED_LENGTHS_SIZE + length);
        in_.buffer = 0;
        in_.count = 0;
        output_ += length;
        return true;
    }

    // The fixed codes, built the first time a block uses them.
    bool Fixed() {
        if (fixedBuilt_) return true;
        uint8_t lengths[288];
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        // All 32 five-bit distance codes; 30 and 31 are refused where they occur.
        uint8_t distances[32];
        std::memset(distances, 5, 32);
        fixedBuilt_ = fixedLiterals_.Build(lengths, 288, Code::LITERALS) &&
                      fixedDistances_.Build(distances, 32, Code::DISTANCES);
        return fixedBuilt_;
    }

    bool Dynamic() {
        if (!in_.Need(14)) return false;
        const unsigned literals = in_.Take(5) + 257;
        const unsigned distances = in_.Take(5) + 1;
        const unsigned codeLengths = in_.Take(4) + 4;
        if (literals > 286 || distances > 30) return false;
        uint8_t lengths[286 + 30];
        std::memset(lengths, 0, 19);
        for (unsigned i = 0; i < codeLengths; ++i) {
            if (!in_.Need(3)) return false;
            lengths[CODE_LENGTH_ORDER[i]] = (uint8_t)in_.Take(3);
        }
        Code& lengthCode = literals_;  // built over by the literal code below
        if (!lengthCode.Build(lengths, 19, Code::CODE_LENGTHS)) return false;
        const unsigned total = literals + distances;
        for (unsigned n = 0; n < total;) {
            if (!in_.Need(MAX_CODE_BITS + 7)) return false;
            const int symbol = in_.Decode(lengthCode);
            if (symbol < 0) return false;
            if (symbol < 16) {
                lengths[n++] = (uint8_t)symbol;
                continue;
            }
            unsigned repeat;
            uint8_t value = 0;
            if (symbol == 16) {
                if (n == 0) return false;
                value = lengths[n - 1];
                repeat = 3 + in_.Take(2);
            } else if (symbol == 17) {
                repeat = 3 + in_.Take(3);
            } else {
                repeat = 11 + in_.Take(7);
            }
            if (n + repeat > total) return false;
            std::memset(lengths + n, value, repeat);
            n += repeat;
        }
        if (lengths[256] == 0) return false;  // no end-of-block code
        return literals_.Build(lengths, literals, Code::LITERALS) &&
               distances_.Build(lengths + literals, distances, Code::DISTANCES);
    }

    // The block's symbols up to its end-of-block code. Nearly all the time goes
    // here: the reader and the count are kept in locals, a literal takes one look-up,
    // a match two (its length's extra bits come with the first). Whatever the
    // look-ups do not cover goes through Step.
    bool Symbols(const Code& literals, const Code& distances) {
        const unsigned FAST_MASK = (1u << FAST_BITS) - 1;
        BitReader in = in_;
        uint64_t output = output_;
        int more = 1;
        while (more > 0) {
            // The longest symbol: a 15-bit length code, 5 extra bits, a 15-bit
            // distance code, 13 extra bits.
            if (in.count < 48 && !in.Refill()) {
                more = -1;
                break;
            }
            const uint64_t bits = in.buffer;
            const uint32_t e = literals.fast[bits & FAST_MASK];
            const unsigned n1 = e & 15;
            if ((e & ENTRY_MATCH) == 0 && n1 != 0) {
                in.Drop(n1);
                ++output;
                continue;
            }
            const unsigned lx = e >> 4 & 15;
            const uint64_t afterLength = bits >> n1;
            const unsigned length = (e >> 8 & 0xffff) + (unsigned)(afterLength & ((1u << lx) - 1));
            const uint64_t atDistance = afterLength >> lx;
            const uint32_t d = distances.fast[atDistance & FAST_MASK];
            const unsigned n2 = d & 15, dx = d >> 4 & 15;
            const unsigned distance = (d >> 8 & 0xffff) + (unsigned)((atDistance >> n2) & ((1u << dx) - 1));
            if (n1 == 0 || n2 == 0 || distance > output) {
                more = Step(&in, literals, distances, &output);
                continue;
            }
            in.Drop(n1 + lx + n2 + dx);
            output += length;
        }
        in_ = in;
        output_ = output;
        return more == 0;
    }

    // One symbol, decoded bit by bit: 1 after a literal or a match, 0 at the end of
    // the block, -1 for what an inflater refuses. Needs 48 bits in the buffer.
    static int Step(BitReader* in, const Code& literals, const Code& distances, uint64_t* output) {
        const int symbol = in->Decode(literals);
        if (symbol < 0) return -1;
        if (symbol < 256) {
            ++*output;
            return 1;
        }
        if (symbol == 256) return 0;
        const unsigned l = (unsigned)symbol - 257;
        if (l >= 29) return -1;
        const unsigned length = LENGTH_BASE[l] + in->Take(LENGTH_EXTRA[l]);
        const int d = in->Decode(distances);
        if (d < 0 || d >= 30) return -1;
        const unsigned distance = DISTANCE_BASE[d] + in->Take(DISTANCE_EXTRA[d]);
        if (distance > *output) return -1;  // back past the stream's start
        *output += length;
        return 1;
    }

    BitReader in_;
    uint64_t output_ = 0;
    Code literals_, distances_;
    Code fixedLiterals_, fixedDistances_;  // the fixed codes, once built
    bool fixedBuilt_ = false;
};
}  // namespace

bool WalkBlocks(const uint8_t* data, size_t size, BlockWalk* walk) {
    Walker walker(data, size);
    return walker.Walk(walk);
}

}  // namespace pack
