// SPDX-License-Identifier: Zlib
// The block walker beside zlib's inflate: on every stream, whole, cut or damaged,
// the walker must find what inflate finds when it stops after each block (Z_BLOCK):
// the same last block, the same end, the same output size, and refuse exactly what
// inflate refuses.
#include "../testkit/testkit.h"
#include "../../tools/packlib/deflate/blockwalk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <zlib.h>

using namespace testkit;

namespace {

// What zlib's inflate says of raw deflate data: whether it holds a whole stream
// from its start, where its last block starts and ends (in bits) and how much it
// makes.
struct Found {
    bool ok = false;
    uint64_t lastHeader = 0, end = 0, output = 0;
    bool operator==(const Found& o) const {
        return ok == o.ok && (!ok || (lastHeader == o.lastHeader && end == o.end && output == o.output));
    }
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
    if (!f.ok) return os << "refused";
    return os << "last block at bit " << f.lastHeader << ", end at bit " << f.end << ", " << f.output << " bytes";
}

Found ByInflate(const Bytes& data) {
    Found f;
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return f;
    static uint8_t sink[1u << 15];
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = (uInt)data.size();
    uint64_t header = 0, end = 0;
    for (;;) {
        s.next_out = sink;
        s.avail_out = sizeof sink;
        const int rc = inflate(&s, Z_BLOCK);
        const uint64_t at = (uint64_t)(data.size() - s.avail_in) * 8 - (unsigned)(s.data_type & 7);
        if (rc == Z_STREAM_END) {
            f.ok = true;
            f.lastHeader = header;
            f.end = end;
            f.output = s.total_out;
            break;
        }
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || (rc == Z_BUF_ERROR && s.avail_in == 0)) break;
        // Stopped after a block: bit 64 tells it was the last (inflate then goes on to
        // the byte boundary, so its end is taken here).
        if (s.data_type & 128) (s.data_type & 64 ? end : header) = at;
    }
    inflateEnd(&s);
    return f;
}

Found ByWalk(const Bytes& data) {
    Found f;
    pack::BlockWalk w;
    f.ok = pack::WalkBlocks(data.data(), data.size(), &w);
    f.lastHeader = w.lastHeader;
    f.end = w.end;
    f.output = w.output;
    return f;
}

Bytes Libdeflate(const Bytes& in, int level) { return LibdeflateRaw(in.data(), in.size(), level); }

// zlib's raw deflate with a strategy, and a flush of the given kind every `every`
// bytes (0: none): flushes put empty stored blocks (Z_SYNC_FLUSH, Z_FULL_FLUSH) and
// static blocks cut short (Z_PARTIAL_FLUSH) between the others.
Bytes Zlib(const Bytes& in, int level, int strategy, size_t every = 0, int flush = Z_NO_FLUSH) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
    Bytes out(deflateBound(&s, (uLong)in.size()) + 64 * (every ? in.size() / every + 1 : 1));
    s.next_out = out.data();
    s.avail_out = (uInt)out.size();
    size_t at = 0;
    do {
        const size_t n = every ? std::min(every, in.size() - at) : in.size();
        s.next_in = const_cast<Bytef*>(in.data() + at);
        s.avail_in = (uInt)n;
        at += n;
        EXPECT_NE(deflate(&s, at == in.size() ? Z_FINISH : flush), Z_STREAM_ERROR);
    } while (at < in.size());
    out.resize(out.size() - s.avail_out);
    deflateEnd(&s);
    return out;
}

// Bytes whose values are far from even (each half as likely as the one before), so
// that the literal code has codes of up to 15 bits.
Bytes Skewed(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (uint8_t& b : out) {
        unsigned v = 0;
        while (v < 255 && (rng() & 1)) ++v;
        b = (uint8_t)v;
    }
    return out;
}


// Deflate data written by hand, for the cases no encoder writes.
class BitWriter {
public:
    void Put(uint32_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i) Bit((value >> i) & 1);
    }
    // A Huffman code goes in first bit first.
    void Code(uint32_t code, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) Bit((code >> i) & 1);
    }
    Bytes Done() const { return out_; }

private:
    void Bit(unsigned b) {
        if (used_ % 8 == 0) out_.push_back(0);
        out_.back() |= (uint8_t)(b << (used_ % 8));
        ++used_;
    }
    Bytes out_;
    size_t used_ = 0;
};

// The canonical codes of a table of code lengths.
std::vector<uint32_t> CanonicalCodes(const std::vector<unsigned>& lengths) {
    unsigned count[16] = {}, next[16] = {};
    for (unsigned l : lengths) ++count[l];
    count[0] = 0;
    for (unsigned len = 1, code = 0; len < 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// A symbol of a block: a literal or the end (value < 257), or a match.
struct Sym {
    unsigned value;          // 0-255 a literal, 256 the end, 257-287 a length code
    unsigned lengthExtra;    // its extra bits' value
    unsigned distance;       // for a length code: the distance code
    unsigned distanceExtra;  // and its extra bits' value
};
const unsigned EXTRA_OF_LENGTH[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
unsigned ExtraOfDistance(unsigned d) { return d < 4 ? 0 : d / 2 - 1; }

void PutSymbols(BitWriter* w, const std::vector<Sym>& syms, const std::vector<unsigned>& litLengths,
                const std::vector<unsigned>& distLengths) {
    const std::vector<uint32_t> lit = CanonicalCodes(litLengths), dist = CanonicalCodes(distLengths);
    for (const Sym& s : syms) {
        w->Code(lit[s.value], litLengths[s.value]);
        if (s.value <= 256) continue;
        if (s.value - 257 < 29) w->Put(s.lengthExtra, EXTRA_OF_LENGTH[s.value - 257]);
        w->Code(dist[s.distance], distLengths[s.distance]);
        if (s.distance < 30) w->Put(s.distanceExtra, ExtraOfDistance(s.distance));
    }
}

// One final block with the fixed codes.
Bytes FixedBlock(const std::vector<Sym>& syms) {
    std::vector<unsigned> lit(288), dist(32, 5);
    for (unsigned s = 0; s < 288; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    PutSymbols(&w, syms, lit, dist);
    return w.Done();
}

// One final dynamic block. The code lengths are sent with a code-length code in
// which 0-12 take 4 bits and 13-18 5; `runs` lists the lengths
// as sent: a value below 16 is a length, 16 a repeat of the one before, 17 and 18
// runs of zeros (each with its extra bits).
struct LengthRun {
    unsigned symbol, extra;
};
Bytes DynamicBlock(unsigned literals, unsigned distances, const std::vector<LengthRun>& runs,
                   const std::vector<unsigned>& litLengths, const std::vector<unsigned>& distLengths,
                   const std::vector<Sym>& syms) {
    std::vector<unsigned> cl(19, 0);
    for (unsigned s = 0; s < 13; ++s) cl[s] = 4;
    for (unsigned s = 13; s < 19; ++s) cl[s] = 5;
    const std::vector<uint32_t> clCodes = CanonicalCodes(cl);
    const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    BitWriter w;
    w.Put(1, 1);
    w.Put(2, 2);
    w.Put(literals - 257, 5);
    w.Put(distances - 1, 5);
    w.Put(19 - 4, 4);
    for (unsigned i = 0; i < 19; ++i) w.Put(cl[order[i]], 3);
    for (const LengthRun& r : runs) {
        w.Code(clCodes[r.symbol], cl[r.symbol]);
        if (r.symbol == 16) w.Put(r.extra, 2);
        if (r.symbol == 17) w.Put(r.extra, 3);
        if (r.symbol == 18) w.Put(r.extra, 7);
    }
    PutSymbols(&w, syms, litLengths, distLengths);
    return w.Done();
}

// The runs that send `lengths` as they are, zeros in runs of 18.
std::vector<LengthRun> RunsOf(const std::vector<unsigned>& lengths) {
    std::vector<LengthRun> runs;
    for (size_t i = 0; i < lengths.size();) {
        size_t zeros = 0;
        while (i + zeros < lengths.size() && lengths[i + zeros] == 0 && zeros < 138) ++zeros;
        if (zeros >= 11) {
            runs.push_back({18, (unsigned)zeros - 11});
            i += zeros;
        } else {
            runs.push_back({lengths[i], 0});
            ++i;
        }
    }
    return runs;
}

struct Stream {
    std::string what;
    Bytes data;
};

std::vector<Stream> Streams() {
    const Bytes text = MakeData(300000, 7, true);
    const Bytes noise = MakeData(70000, 8, false);
    const Bytes skewed = Skewed(200000, 9);
    Bytes mixed = MakeData(90000, 10, true);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), skewed.begin(), skewed.begin() + 50000);
    std::vector<Stream> streams;
    for (int level : {1, 6, 9, 12}) {
        const std::string l = " at libdeflate " + std::to_string(level);
        streams.push_back({"text" + l, Libdeflate(text, level)});
        streams.push_back({"noise (stored blocks)" + l, Libdeflate(noise, level)});
        streams.push_back({"skewed bytes (long codes)" + l, Libdeflate(skewed, level)});
        streams.push_back({"text, noise and skewed bytes" + l, Libdeflate(mixed, level)});
        streams.push_back({"a few bytes (a static block)" + l, Libdeflate(Bytes(text.begin(), text.begin() + 40), level)});
        streams.push_back({"nothing" + l, Libdeflate({}, level)});
    }
    streams.push_back({"zlib, stored", Zlib(mixed, 0, Z_DEFAULT_STRATEGY)});
    streams.push_back({"zlib, static blocks", Zlib(mixed, 6, Z_FIXED)});
    streams.push_back({"zlib, Huffman only (no distance code)", Zlib(text, 6, Z_HUFFMAN_ONLY)});
    streams.push_back({"zlib, runs only (one distance code)", Zlib(skewed, 6, Z_RLE)});
    streams.push_back({"zlib, sync flushes (empty stored blocks)", Zlib(mixed, 6, Z_DEFAULT_STRATEGY, 20000, Z_SYNC_FLUSH)});
    streams.push_back({"zlib, partial flushes", Zlib(text, 9, Z_DEFAULT_STRATEGY, 7000, Z_PARTIAL_FLUSH)});
    streams.push_back({"zlib, nothing", Zlib({}, 6, Z_DEFAULT_STRATEGY)});
    return streams;
}

}  // namespace

// Whole streams of every kind of block and code: found alike, and the walk ends at
// the stream's last bit with the input's size.
TEST(BlockWalk, FindsWhatInflateFindsInEveryKindOfStream) {
    for (const Stream& s : Streams()) {
        const Found inflated = ByInflate(s.data);
        ASSERT_TRUE(inflated.ok) << s.what;
        EXPECT_EQ(ByWalk(s.data), inflated) << s.what;
        EXPECT_EQ((ByWalk(s.data).end + 7) / 8, s.data.size()) << s.what;
    }
    // Bytes after the stream's end are not part of it.
    Bytes more = Libdeflate(MakeData(5000, 3, true), 6);
    const Found before = ByWalk(more);
    more.insert(more.end(), {0x12, 0x34});
    EXPECT_EQ(ByWalk(more), before);
    EXPECT_EQ(ByInflate(more), before);
}

// Streams cut at every length, and damaged: a bit flipped at every place of a short
// stream, then random flips and overwrites across all the streams. Whatever inflate
// makes of them (refused, or read to some end), the walk makes the same.
TEST(BlockWalk, CutOrDamagedStreamsAreJudgedAsInflateJudgesThem) {
    const std::vector<Stream> streams = Streams();
    size_t refused = 0, accepted = 0;
    const auto check = [&](const Bytes& d, const std::string& what) {
        const Found inflated = ByInflate(d);
        (inflated.ok ? accepted : refused) += 1;
        EXPECT_EQ(ByWalk(d), inflated) << what;
    };
    for (const Stream& s : streams) {
        const size_t step = std::max<size_t>(1, s.data.size() / 300);
        for (size_t n = 0; n < s.data.size(); n += step)
            check(Bytes(s.data.begin(), s.data.begin() + n), s.what + ", cut to " + std::to_string(n) + " bytes");
    }
    const Bytes small = Libdeflate(MakeData(600, 4, true), 6);
    for (size_t bit = 0; bit < small.size() * 8; ++bit) {
        Bytes d = small;
        d[bit / 8] ^= (uint8_t)(1u << (bit % 8));
        check(d, "a short stream with bit " + std::to_string(bit) + " flipped");
    }
    std::mt19937 rng(2026);
    for (int round = 0; round < 3000; ++round) {
        const Stream& s = streams[rng() % streams.size()];
        if (s.data.empty()) continue;
        Bytes d = s.data;
        const unsigned changes = 1 + rng() % 3;
        for (unsigned c = 0; c < changes; ++c) {
            // Mostly in the first bytes, where the block headers and code tables are.
            const size_t at = rng() % 2 ? rng() % std::min<size_t>(d.size(), 64) : rng() % d.size();
            if (rng() % 2)
                d[at] ^= (uint8_t)(1u << (rng() % 8));
            else
                d[at] = (uint8_t)rng();
        }
        check(d, s.what + ", damaged in round " + std::to_string(round));
    }
    // Both outcomes must have occurred, or the comparison proved little.
    EXPECT_GT(refused, 1000u);
    EXPECT_GT(accepted, 100u);
}

// Hand-written blocks for the checks no encoder's output reaches: distances back past
// the start (through the one-look-up path and through codes too long for it), the
// limits of the header's counts, runs of lengths past the end, missing and
// incomplete codes, and stored lengths.
TEST(BlockWalk, HandWrittenBlocksAtEachCheck) {
    const Sym END = {256, 0, 0, 0};
    const auto lit = [](unsigned c) { return Sym{c, 0, 0, 0}; };
    // Length code 257 is 3 bytes, distance code d (below 4) is d + 1 back.
    const auto match = [](unsigned lengthCode, unsigned distanceCode) {
        return Sym{lengthCode, 0, distanceCode, 0};
    };
    // A literal/length code of 287 lengths: 'a', 'b', the end and length code 257 in
    // two bits each; a single one-bit distance code (distance 1).
    std::vector<unsigned> small(287, 0);
    small['a'] = small['b'] = small[256] = small[257] = 2;
    const std::vector<unsigned> oneDistance = {1};
    const std::vector<unsigned> small286(small.begin(), small.begin() + 286);
    std::vector<unsigned> all(small286);
    all.insert(all.end(), oneDistance.begin(), oneDistance.end());
    // Codes of 1 to 15 bits: 'a' 1, the end 2, ... and length codes 257 and 258 15
    // bits, longer than the walker looks up at once.
    std::vector<unsigned> deep(286, 0);
    deep['a'] = 1;
    deep[256] = 2;
    for (unsigned i = 0; i < 12; ++i) deep['b' + i] = 3 + i;
    deep[257] = deep[258] = 15;
    std::vector<unsigned> deepAll(deep);
    deepAll.push_back(1);
    // Two distance codes of two bits: incomplete, and not the single code.
    const std::vector<unsigned> twoOfFour = {2, 2};
    std::vector<unsigned> halfDistances(small286);
    halfDistances.insert(halfDistances.end(), twoOfFour.begin(), twoOfFour.end());
    // No end-of-block code.
    std::vector<unsigned> noEnd(small286);
    noEnd[256] = 0;
    noEnd['c'] = 2;
    std::vector<unsigned> noEndAll(noEnd);
    noEndAll.push_back(1);
    // Literals only: no distance code at all.
    std::vector<unsigned> noDistanceAll(small286);
    noDistanceAll.push_back(0);

    // The zeros from 258 on as one run of 30: one past the last length.
    std::vector<LengthRun> overrun = RunsOf(std::vector<unsigned>(small.begin(), small.begin() + 258));
    overrun.push_back({18, 30 - 11});
    std::vector<LengthRun> repeatFirst = RunsOf(all);
    repeatFirst.insert(repeatFirst.begin(), LengthRun{16, 0});

    Bytes stored = {0x01, 0x03, 0x00, 0xfc, 0xff, 'x', 'y', 'z'};
    Bytes storedBad = stored;
    storedBad[3] = 0xfd;

    struct Case {
        const char* what;
        Bytes data;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"fixed: a literal, then 3 bytes from 1 back", FixedBlock({lit('a'), match(257, 0), END}), true},
        {"fixed: a match before any byte", FixedBlock({match(257, 0), END}), false},
        {"fixed: 2 back after one byte", FixedBlock({lit('a'), match(257, 1), END}), false},
        {"fixed: 258 bytes from 2 back", FixedBlock({lit('a'), lit('b'), Sym{285, 0, 1, 0}, END}), true},
        {"fixed: length code 286", FixedBlock({lit('a'), Sym{286, 0, 0, 0}, END}), false},
        {"fixed: distance code 30", FixedBlock({lit('a'), Sym{257, 0, 30, 0}, END}), false},
        {"fixed: no end", FixedBlock({lit('a')}), false},
        {"dynamic: literals and a match", DynamicBlock(286, 1, RunsOf(all), small286, oneDistance,
                                                       {lit('a'), lit('b'), match(257, 0), END}), true},
        {"dynamic: 287 literal/length codes", DynamicBlock(287, 1, RunsOf([&] {
                                                               std::vector<unsigned> v(small);
                                                               v.push_back(1);
                                                               return v;
                                                           }()),
                                                           small, oneDistance, {lit('a'), END}),
         false},
        {"dynamic: 31 distance codes", DynamicBlock(286, 31, RunsOf([&] {
                                                        std::vector<unsigned> v(small286);
                                                        v.push_back(1);
                                                        v.resize(286 + 31, 0);
                                                        return v;
                                                    }()),
                                                    small286, oneDistance, {lit('a'), END}),
         false},
        {"dynamic: a run of zeros past the last length",
         DynamicBlock(286, 1, overrun, small286, oneDistance, {lit('a'), END}), false},
        {"dynamic: a repeat with nothing before it",
         DynamicBlock(286, 1, repeatFirst, small286, oneDistance, {lit('a'), END}), false},
        {"dynamic: no end-of-block code",
         DynamicBlock(286, 1, RunsOf(noEndAll), noEnd, oneDistance, {lit('a'), lit('c')}), false},
        {"dynamic: incomplete distance code of two codes",
         DynamicBlock(286, 2, RunsOf(halfDistances), small286, twoOfFour, {lit('a'), END}), false},
        {"dynamic: no distance code, literals only",
         DynamicBlock(286, 1, RunsOf(noDistanceAll), small286, {0}, {lit('a'), lit('b'), END}), true},
        {"dynamic: no distance code, and a match",
         DynamicBlock(286, 1, RunsOf(noDistanceAll), small286, {1}, {lit('a'), match(257, 0), END}), false},
        {"dynamic: 15-bit length code, 1 back", DynamicBlock(286, 1, RunsOf(deepAll), deep, oneDistance,
                                                            {lit('a'), lit('m'), match(258, 0), END}),
         true},
        {"dynamic: 15-bit length code before any byte",
         DynamicBlock(286, 1, RunsOf(deepAll), deep, oneDistance, {match(257, 0), END}), false},
        {"stored: 3 bytes", stored, true},
        {"stored: length and its complement differ", storedBad, false},
        {"stored: cut short", Bytes(stored.begin(), stored.end() - 1), false},
        {"block type 3", {0x07, 0x00}, false},
    };
    for (const Case& c : cases) {
        const Found inflated = ByInflate(c.data);
        ASSERT_EQ(inflated.ok, c.ok) << c.what << " (the case itself is not what it says)";
        EXPECT_EQ(ByWalk(c.data), inflated) << c.what;
    }
}
