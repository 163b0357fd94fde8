// SPDX-License-Identifier: Zlib
// A piece's forms on their own: the zlib stream of pieces (libdeflate's pieces
// joined into one stream), each piece made joinable, stored blocks, and the look for
// pieces deflate cannot shrink.
#include "../testkit/testkit.h"
#include "../../archive/inflate.h"
#include "../../tools/packlib/deflate/blockwalk.h"
#include "../../tools/packlib/deflate/incompressible.h"
#include "../../tools/packlib/deflate/stored.h"
#include "../../tools/packlib/deflate/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <libdeflate.h>
#include <set>
#include <zlib.h>

using namespace testkit;

namespace {

const size_t P = pack::PIECE_SIZE;

// libdeflate's own zlib stream of the whole input, in one go.
Bytes LibdeflateZlib(const Bytes& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    EXPECT_TRUE(c != nullptr);
    Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// What zlib's inflate makes of `stream` (zlib format, or raw deflate with
// windowBits -15), and whether the stream ended exactly at its last byte.
struct Inflated {
    Bytes data;
    bool endedAtLastByte = false;
};
Inflated ZlibInflate(const Bytes& stream, int windowBits = MAX_WBITS) {
    Inflated r;
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit2(&s, windowBits) != Z_OK) return r;
    s.next_in = const_cast<Bytef*>(stream.data());
    s.avail_in = (uInt)stream.size();
    uint8_t buffer[1 << 16];
    int rc;
    do {
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        rc = inflate(&s, Z_NO_FLUSH);
        r.data.insert(r.data.end(), buffer, buffer + (sizeof buffer - s.avail_out));
    } while (rc == Z_OK);
    r.endedAtLastByte = rc == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return r;
}

// What the loader's inflate driver makes of a stream, given the expected size.
Bytes LoaderInflate(const Bytes& stream, size_t size) {
    Bytes out(size + 1);
    const uint32_t n = InflateBuffer(stream.data(), (uint32_t)stream.size(), out.data(), (uint32_t)size);
    out.resize(n);
    return out;
}

// The piece form at every level, on a table of inputs around the piece size: zlib's
// inflate and the loader's inflate driver read every stream back exactly, to its
// last byte; the header is libdeflate's for the level and the trailer the Adler-32 of
// the whole input; a stream of one piece is libdeflate's own zlib stream; a longer
// one is its pieces deflated apart, each but the last followed by the empty stored
// block that ends it (4 or 5 bytes), and pieces of random bytes in stored blocks.
TEST(PieceForm, EveryLevelReadsBackExactly) {
    struct Input {
        const char* what;
        size_t size;
        bool compressible;
        bool everyLevel;  // else at levels 1, 6 and 12 only
    };
    const std::vector<Input> inputs = {
        {"empty", 0, true, true},
        {"one byte", 1, true, true},
        {"some text", 5000, true, true},
        {"exactly a piece", P, true, true},
        {"a piece and a byte", P + 1, true, true},
        {"incompressible, two pieces and some", 2 * P + 777, false, false},
        {"many pieces", 5 * P + 12345, true, false},
    };
    for (const Input& in : inputs) {
        const Bytes data = MakeData(in.size, (uint32_t)in.size + 3, in.compressible);
        for (int level = 1; level <= pack::MAX_LEVEL; ++level) {
            if (!in.everyLevel && level != 1 && level != 6 && level != pack::MAX_LEVEL) continue;
            const std::string where = std::string(in.what) + ", level " + std::to_string(level);
            const Bytes z = pack::ZlibStreamOfPieces(data.data(), data.size(), level);
            ASSERT_GT(z.size(), 6u) << where;
            const Bytes whole = LibdeflateZlib(data, level);
            EXPECT_EQ(Bytes(z.begin(), z.begin() + 2), Bytes(whole.begin(), whole.begin() + 2)) << where;
            const uint32_t adler = (uint32_t)adler32(1, data.data(), (uInt)data.size());
            EXPECT_EQ(Bytes(z.end() - 4, z.end()), Bytes({(uint8_t)(adler >> 24), (uint8_t)(adler >> 16),
                                                          (uint8_t)(adler >> 8), (uint8_t)adler}))
                << where;
            const Inflated back = ZlibInflate(z);
            EXPECT_TRUE(back.endedAtLastByte) << where;
            EXPECT_TRUE(back.data == data) << where;
            EXPECT_TRUE(LoaderInflate(z, data.size()) == data) << where;
            if (data.size() <= P) {
                EXPECT_TRUE(z == whole) << where;
                continue;
            }
            // Pieces deflated apart, or (random bytes) in stored blocks of 64 KiB
            // less one, with a 5-byte header each and no joint.
            size_t joined = 0, deflated = 0, stored = 0;
            for (size_t at = 0; at < data.size(); at += P) {
                const size_t n = std::min(P, data.size() - at);
                if (pack::LooksIncompressible(data.data() + at, n)) {
                    stored += n + 5 * ((n + 65534) / 65535);
                } else {
                    deflated += LibdeflateRaw(data.data() + at, n, level).size();
                    if (at + n < data.size()) ++joined;  // the last piece ends the stream as it is
                }
            }
            EXPECT_EQ(stored != 0, !in.compressible) << where;
            const size_t joints = z.size() - 6 - deflated - stored;
            EXPECT_TRUE(joints >= 4 * joined && joints <= 5 * joined)
                << where << ": " << joints << " bytes of joints for " << joined << " joined pieces";
        }
    }
}

// The look for incompressible pieces, on a table of pieces: it says so for random
// bytes (and for repeats too far back for deflate to reach), never for data with
// something to save; where it says so, libdeflate's best level could not have saved
// even 0.5 %.
TEST(Incompressible, FoundOnlyWhereDeflateCannotShrink) {
    const Bytes noise = MakeData(P, 41, false);
    const auto with = [&](const std::function<void(Bytes*)>& change) {
        Bytes d = noise;
        change(&d);
        return d;
    };
    struct Case {
        const char* what;
        Bytes data;
        bool incompressible;
    };
    const std::vector<Case> cases = {
        {"random bytes, a piece", noise, true},
        {"random bytes, 5000", Bytes(noise.begin(), noise.begin() + 5000), true},
        {"random bytes, too few to look at", Bytes(noise.begin(), noise.begin() + pack::INCOMPRESSIBLE_MIN_SIZE - 1),
         false},
        {"text", MakeData(P, 42, true), false},
        {"random bytes with 4 KiB of zeros", with([](Bytes* d) { std::fill(d->begin() + 9000, d->begin() + 13096, 0); }),
         false},
        {"random bytes but no 0xff", with([](Bytes* d) { for (uint8_t& b : *d) b = b == 0xff ? 0 : b; }), false},
        {"4 KiB of random bytes over and over", with([](Bytes* d) {
             for (size_t i = 4096; i < d->size(); ++i) (*d)[i] = (*d)[i - 4096];
         }),
         false},
        {"random bytes, 1 % of them copied from 1000 back in runs of 40", with([](Bytes* d) {
             for (size_t at = 2000; at + 40 < d->size(); at += 4000)
                 std::copy(d->begin() + at - 1000, d->begin() + at - 960, d->begin() + at);
         }),
         false},
        {"random bytes, 2 % of them copied from 40000 back (beyond deflate's reach)", with([](Bytes* d) {
             for (size_t at = 50000; at + 1000 < d->size(); at += 50000)
                 std::copy(d->begin() + at - 40000, d->begin() + at - 39000, d->begin() + at);
         }),
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pack::LooksIncompressible(c.data.data(), c.data.size()), c.incompressible) << c.what;
        if (c.incompressible) {
            const Bytes best = LibdeflateRaw(c.data.data(), c.data.size(), pack::MAX_LEVEL);
            EXPECT_GT(best.size() * 1000, c.data.size() * 995) << c.what;
        }
    }
}

// Stored blocks of any number of bytes, around the most one block holds, final or
// not: blocks of 65535 bytes but the last, each after a 5-byte header, that zlib's
// inflate reads back exactly and the block walker (which reads them through the same
// constants) walks to the same end.
TEST(StoredBlocks, ReadBackByInflateAndByTheWalker) {
    const Bytes noise = MakeData(P, 41, false);
    for (const size_t n : {(size_t)0, (size_t)1, (size_t)65535, (size_t)65536, P}) {
        for (const bool last : {false, true}) {
            const std::string where = std::to_string(n) + (last ? " bytes, last" : " bytes");
            Bytes out = {0x5a};
            pack::AppendStoredBlocks(noise.data(), n, last, &out);
            const size_t blocks = n == 0 ? 1 : (n + 65534) / 65535;
            EXPECT_EQ(out.size(), 1 + n + 5 * blocks) << where;
            const Bytes stream(out.begin() + 1, out.end());
            const Inflated back = ZlibInflate(stream, -MAX_WBITS);
            EXPECT_EQ(back.endedAtLastByte, last) << where;
            EXPECT_TRUE(back.data == Bytes(noise.begin(), noise.begin() + n)) << where;
            pack::BlockWalk walk;
            EXPECT_EQ(pack::WalkBlocks(stream.data(), stream.size(), &walk), last) << where;
            if (last) {
                EXPECT_EQ(walk.output, n) << where;
                EXPECT_EQ(walk.end, stream.size() * 8) << where;
            }
        }
    }
}

// JoinablePiece on its own: whichever bit of its last byte a piece ends on, the piece
// made joinable is a deflate stream that does not end, and it ends on a byte boundary
// where the next piece goes on, so that pieces joined so are read back by zlib's
// inflate as one stream. Data that is not exactly one deflate stream is refused.
TEST(PieceForm, JoinablePieceEndsOnAByteBoundaryAndReadsOn) {
    // Small pieces of text and noise at every level end on every bit of a byte;
    // the stored block then either fits in the last byte (4 more bytes) or not (5).
    std::set<size_t> added;
    for (int level = 1; level <= pack::MAX_LEVEL; ++level) {
        for (uint32_t seed = 0; seed < 12; ++seed) {
            const Bytes a = MakeData(40 + seed * 97, seed * 13 + level, seed % 3 != 0);
            const Bytes b = MakeData(1 + seed * 31, seed * 7 + level, seed % 2 == 0);
            const Bytes c = MakeData(seed * 5, seed + 100, true);
            const std::string where = "level " + std::to_string(level) + ", seed " + std::to_string(seed);
            Bytes joined = {0xAA};  // the piece need not start the buffer
            const Bytes rawA = LibdeflateRaw(a.data(), a.size(), level);
            joined.insert(joined.end(), rawA.begin(), rawA.end());
            ASSERT_TRUE(pack::JoinablePiece(&joined, 1)) << where;
            added.insert(joined.size() - 1 - rawA.size());
            // Alone it reads back, and does not end.
            const Inflated partial = ZlibInflate(Bytes(joined.begin() + 1, joined.end()), -MAX_WBITS);
            EXPECT_FALSE(partial.endedAtLastByte) << where;
            EXPECT_TRUE(partial.data == a) << where;
            const size_t second = joined.size();
            const Bytes rawB = LibdeflateRaw(b.data(), b.size(), level);
            joined.insert(joined.end(), rawB.begin(), rawB.end());
            ASSERT_TRUE(pack::JoinablePiece(&joined, second)) << where;
            const Bytes rawC = LibdeflateRaw(c.data(), c.size(), level);
            joined.insert(joined.end(), rawC.begin(), rawC.end());
            Bytes all = a;
            all.insert(all.end(), b.begin(), b.end());
            all.insert(all.end(), c.begin(), c.end());
            const Inflated back = ZlibInflate(Bytes(joined.begin() + 1, joined.end()), -MAX_WBITS);
            EXPECT_TRUE(back.endedAtLastByte) << where;
            EXPECT_TRUE(back.data == all) << where;
        }
    }
    EXPECT_EQ(added, (std::set<size_t>{4, 5}));

    const Bytes text = MakeData(3000, 5, true);
    const Bytes raw = LibdeflateRaw(text.data(), text.size(), 6);
    struct Bad {
        const char* what;
        Bytes data;
    };
    Bytes joinedAlready = raw;
    ASSERT_TRUE(pack::JoinablePiece(&joinedAlready, 0));
    const std::vector<Bad> bad = {
        {"nothing", {}},
        {"cut short", Bytes(raw.begin(), raw.end() - 1)},
        {"a byte after the end", [&] { Bytes b = raw; b.push_back(0); return b; }()},
        {"not deflate data", Bytes(100, 0xff)},
        {"a stream that does not end", joinedAlready},
    };
    for (const Bad& c : bad) {
        Bytes d = c.data;
        EXPECT_FALSE(pack::JoinablePiece(&d, 0)) << c.what;
    }
}
}  // namespace
