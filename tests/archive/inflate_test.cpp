// SPDX-License-Identifier: Zlib
// The inflate driver: one stream in memory into a block of known size.
#include "../testkit/testkit.h"
#include "../../archive/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

using namespace testkit;

namespace {

struct InflateCase {
    const char* what;
    Bytes input;
    uint32_t outputSize;
    uint32_t expected;
    Bytes expectedPrefix;  // what the output block must start with
};

Bytes Cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(InflateBuffer, Cases) {
    const Bytes text = MakeData(5000, 1, true);
    const Bytes z = pack::ZlibStreamOfPieces(text.data(), text.size(), 9);
    // Noise compresses badly, so its stream is larger than one 64 KiB piece.
    const Bytes big = MakeData(300000, 2, false);
    const Bytes zBig = pack::ZlibStreamOfPieces(big.data(), big.size(), 6);
    ASSERT_GT(zBig.size(), 65536u * 4);
    Bytes badAdler = z;
    badAdler.back() ^= 0xFF;
    Bytes badHeader = z;
    badHeader[0] = 0x79;  // not deflate with a window of at most 32 KiB

    const std::vector<InflateCase> cases = {
        {"no input", {}, 100, 0, {}},
        {"no output room", z, 0, 0, {}},
        {"exact size", z, 5000, 5000, text},
        {"stream longer than the block: block filled", z, 1000, 1000, Cut(text, 1000)},
        {"stream cut short", Cut(z, z.size() / 2), 5000, 0, {}},  // expected checked below
        {"invalid header", badHeader, 5000, 0, {}},
        {"wrong check value still counts in full", badAdler, 5000, 5000, text},
        {"bytes after the stream are ignored", Concat(z, BytesOf("trailing junk")), 5000, 5000, text},
        {"input in several 64 KiB pieces", zBig, 300000, 300000, big},
        {"several pieces, smaller block", zBig, 70000, 70000, Cut(big, 70000)},
    };
    for (const InflateCase& c : cases) {
        Bytes out(c.outputSize + 16, 0xEE);
        const uint32_t n = InflateBuffer(c.input.data(), (uint32_t)c.input.size(), out.data(), c.outputSize);
        if (std::string(c.what) == "stream cut short") {
            EXPECT_GT(n, 0u) << c.what;
            EXPECT_LT(n, c.outputSize) << c.what;
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, text.begin())) << c.what;
        } else {
            EXPECT_EQ(n, c.expected) << c.what;
            EXPECT_TRUE(std::equal(c.expectedPrefix.begin(), c.expectedPrefix.end(), out.begin())) << c.what;
        }
        // Nothing is ever written past the block.
        for (size_t i = c.outputSize; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << c.what;
    }
}

namespace {

// The driver as zlib itself would run it with its own header and check-value
// handling: the loop of InflateBuffer, word for word, on a wrapped stream.
uint32_t WrappedInflate(const Bytes& input, unsigned char* output, uint32_t outputSize) {
    z_stream s;
    memset(&s, 0, sizeof s);
    s.next_out = output;
    s.avail_out = outputSize;
    inflateInit(&s);
    for (;;) {
        uint32_t left = (uint32_t)input.size() - (uint32_t)s.total_in;
        if (left >= 65536) left = 65536;
        s.next_in = (Bytef*)input.data() + s.total_in;
        s.avail_in = left;
        if (left == 0 || inflate(&s, Z_NO_FLUSH) != Z_OK) break;
    }
    inflate(&s, Z_FINISH);
    inflateEnd(&s);
    return (uint32_t)s.total_out;
}

// Both must give the same count and the same bytes, for every block size tried.
void ExpectSameAsWrapped(const Bytes& input, uint32_t outputSize, const std::string& what) {
    Bytes ours(outputSize + 1, 0xEE), theirs(outputSize + 1, 0xEE);
    const uint32_t n = InflateBuffer(input.data(), (uint32_t)input.size(), ours.data(), outputSize);
    const uint32_t m = WrappedInflate(input, theirs.data(), outputSize);
    ASSERT_EQ(n, m) << what;
    ASSERT_TRUE(std::equal(ours.begin(), ours.begin() + n, theirs.begin())) << what;
    ASSERT_EQ(ours[outputSize], 0xEE) << what;
}

}  // namespace

// The driver checks the zlib header itself and inflates the deflate data raw; the
// outcome must be zlib's own for any header, any cut and any damage.
TEST(InflateBuffer, SameOutcomeAsZlibWrapped) {
    const Bytes text = MakeData(3000, 7, true);
    const Bytes z = pack::ZlibStreamOfPieces(text.data(), text.size(), 9);
    const uint32_t full = (uint32_t)text.size();

    // Every possible header in front of the same deflate data: wrong method,
    // window over 32 KiB, failed check, preset dictionary (with its four bytes).
    // With the dictionary flag, the deflate data follows the header directly and
    // also behind a four-byte dictionary id.
    int accepted = 0;
    for (uint32_t h = 0; h < 0x20000; ++h) {
        Bytes input = z;
        input[0] = (unsigned char)(h >> 8);
        input[1] = (unsigned char)h;
        if (h >> 16) {
            if (!(input[1] & 0x20)) continue;
            input.insert(input.begin() + 2, {0, 0, 0, 1});
        }
        Bytes out(full);
        const uint32_t n = InflateBuffer(input.data(), (uint32_t)input.size(), out.data(), full);
        const uint32_t m = WrappedInflate(input, out.data(), full);
        ASSERT_EQ(n, m) << "header " << std::hex << h;
        if (n == full) ++accepted;
    }
    // Window sizes 256 B .. 32 KiB, two flag levels each combined with the check.
    EXPECT_GT(accepted, 8);

    // Every cut, with room for all of it, for a part and for nothing.
    for (size_t cut = 0; cut <= z.size(); ++cut)
        for (uint32_t room : {full, full / 3, 0u}) ExpectSameAsWrapped(Cut(z, cut), room, "cut " + std::to_string(cut));

    // Damage: each bit of the first 600 bytes and of the trailer flipped.
    for (size_t i = 0; i < z.size(); ++i) {
        if (i >= 600 && i + 4 < z.size()) continue;
        for (int bit = 0; bit < 8; ++bit) {
            Bytes damaged = z;
            damaged[i] ^= (unsigned char)(1u << bit);
            ExpectSameAsWrapped(damaged, full, "byte " + std::to_string(i) + " bit " + std::to_string(bit));
        }
    }

    // Streams over several 64 KiB pieces, whole and cut inside a later piece.
    const Bytes noise = MakeData(200000, 8, false);
    const Bytes zNoise = pack::ZlibStreamOfPieces(noise.data(), noise.size(), 6);
    ExpectSameAsWrapped(zNoise, (uint32_t)noise.size(), "several pieces");
    ExpectSameAsWrapped(Cut(zNoise, 150000), (uint32_t)noise.size(), "several pieces, cut");
    ExpectSameAsWrapped(Concat(zNoise, z), (uint32_t)noise.size() + 10, "another stream behind");
}

namespace {

struct Memory {
    const Bytes* input;
};

uint32_t MemoryPiece(void* context, uint32_t consumed, const unsigned char** ppPiece) {
    const Bytes& in = *((Memory*)context)->input;
    if (consumed >= in.size()) return 0;
    *ppPiece = in.data() + consumed;
    return std::min<uint32_t>((uint32_t)in.size() - consumed, INFLATE_PIECE);
}

}  // namespace

// Where the driver says a stream stopped: the bytes it used (its header included,
// its check value not), whether its deflate data ended, whether they were invalid.
TEST(RunInflate, SaysWhereTheStreamStopped) {
    const Bytes text = MakeData(200000, 8, true);
    const Bytes z = pack::ZlibStreamOfPieces(text.data(), text.size(), 6);
    const uint32_t full = (uint32_t)text.size();
    const uint32_t data = (uint32_t)z.size() - 4;  // everything but the check value
    Bytes badType = z;
    badType[2] = 0x07;  // a last block of the reserved type 3
    struct Case {
        const char* what;
        Bytes input;
        uint32_t room;
        uint32_t produced;
        bool ended, damaged;
        uint32_t consumed;  // checked when the stream ended
    };
    const std::vector<Case> cases = {
        {"whole", z, full, full, true, false, data},
        {"bytes behind it", Concat(z, BytesOf("garbage")), full, full, true, false, data},
        {"check value cut off", Cut(z, data), full, full, true, false, data},
        {"room for less than it holds", z, full - 10, full - 10, false, false, 0},
        {"cut inside the data", Cut(z, z.size() / 2), full, 0, false, false, 0},
        {"invalid header", Concat(Bytes{0x78, 0x00}, Bytes(z.begin() + 2, z.end())), full, 0, false, true, 0},
        {"invalid block type", badType, full, 0, false, true, 0},
    };
    for (const Case& c : cases) {
        Memory memory = {&c.input};
        InflateSource source = {MemoryPiece, &memory};
        Bytes window(EXTRACT_WINDOW);
        uint64_t flushed = 0;
        InflateSink sink = {window.data(), (uint32_t)window.size(),
                            [](void* p, const unsigned char*, uint32_t n) {
                                *(uint64_t*)p += n;
                                return 1;
                            },
                            &flushed};
        InflateEnd end = {7, 7};
        const uint32_t produced = RunInflate(&source, &sink, c.room, &end);
        if (c.produced) EXPECT_EQ(produced, c.produced) << c.what;
        else EXPECT_LT(produced, full) << c.what;
        EXPECT_EQ(flushed, produced) << c.what;
        EXPECT_EQ(end.nCode == Z_STREAM_END, c.ended) << c.what;
        EXPECT_EQ(end.nCode == Z_DATA_ERROR, c.damaged) << c.what;
        if (c.ended) EXPECT_EQ(end.nConsumed, c.consumed) << c.what;
    }
}
