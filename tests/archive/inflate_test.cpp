// The inflate driver: one stream in memory into a block of known size.
#include "../testkit/testkit.h"

#include <gtest/gtest.h>
#include <zlib.h>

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
    const Bytes z = pack::Deflate(text.data(), text.size(), 9);
    // Noise compresses badly, so its stream is larger than one 64 KiB piece.
    const Bytes big = MakeData(300000, 2, false);
    const Bytes zBig = pack::Deflate(big.data(), big.size(), 6);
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
