// SPDX-License-Identifier: Zlib
// Parallel compression on its own: the piece form of a zlib stream (libdeflate's
// pieces joined into one stream), output that does not depend on the thread count,
// and read failures on one entry while others are being compressed.
#include "../testkit/testkit.h"
#include "../../archive/inflate.h"
#include "../../tools/packlib/incompressible.h"
#include "../../tools/packlib/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <libdeflate.h>
#include <set>
#include <stdexcept>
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

// Reads from memory in pieces of varying size; can fail on reaching a chosen
// offset, or end there.
class MemoryReader : public pack::EntryReader {
public:
    MemoryReader(const Bytes* data, size_t piece, size_t failAt = SIZE_MAX, size_t endAt = SIZE_MAX)
        : data_(data), piece_(piece), failAt_(failAt), endAt_(std::min(endAt, data->size())) {}
    int64_t Read(uint8_t* buffer, size_t capacity) override {
        if (at_ >= failAt_) return -1;
        size_t n = std::min({capacity, endAt_ - at_, failAt_ - at_, piece_ + at_ % 7919});
        if (n) std::memcpy(buffer, data_->data() + at_, n);
        at_ += n;
        return (int64_t)n;
    }

private:
    const Bytes* data_;
    size_t piece_;
    size_t failAt_;
    size_t endAt_;
    size_t at_ = 0;
};

struct TestEntry {
    std::string name;
    Bytes data;
    int level = 9;
    uint64_t size = UINT64_MAX;      // the size announced; default: the data's
    size_t piece = 1u << 20;         // the reader delivers at most about this much at a time
    // Spoiled reads: on the `spoilOpen`-th open (1: the first; 0: every one) the
    // open fails, or the reader fails or ends at an offset.
    int spoilOpen = 0;
    bool openFails = false;
    size_t failAt = SIZE_MAX;
    size_t endAt = SIZE_MAX;
};

// Everything the sink was told, in order.
struct Recording {
    struct Done {
        size_t index;
        bool deflated;
        uint64_t storedSize;
        Bytes data;
        bool operator==(const Done& o) const {
            return index == o.index && deflated == o.deflated && storedSize == o.storedSize && data == o.data;
        }
    };
    std::vector<Done> done;
    Bytes current;
    int restarts = 0;
    uint64_t advanced = 0;
};

class RecordingSink : public pack::EntrySink {
public:
    explicit RecordingSink(size_t throwAtWrite = SIZE_MAX) : throwAt_(throwAtWrite) {}
    bool Write(const uint8_t* data, size_t size, std::string*) override {
        if (++writes_ == throwAt_) throw std::runtime_error("the sink gave up");
        r.current.insert(r.current.end(), data, data + size);
        return true;
    }
    bool Restart(std::string*) override {
        r.current.clear();
        ++r.restarts;
        return true;
    }
    bool EntryDone(size_t index, bool deflated, uint64_t storedSize, std::string*) override {
        r.done.push_back({index, deflated, storedSize, r.current});
        r.current.clear();
        return true;
    }
    void Advance(uint64_t bytes) override { r.advanced += bytes; }
    Recording r;

private:
    size_t throwAt_;
    size_t writes_ = 0;
};

struct RunResult {
    bool ok;
    std::string error;
    Recording r;
    int opens;
};

RunResult Compress(const std::vector<TestEntry>& entries, int threads, size_t throwAtWrite = SIZE_MAX) {
    std::vector<pack::Entry> inputs;
    auto opens = std::make_shared<std::atomic<int>>(0);
    for (const TestEntry& t : entries) {
        pack::Entry in;
        in.name = t.name;
        in.size = t.size == UINT64_MAX ? t.data.size() : t.size;
        in.level = t.level;
        const TestEntry* e = &t;
        auto count = std::make_shared<std::atomic<int>>(0);
        in.open = [e, count, opens]() -> std::unique_ptr<pack::EntryReader> {
            ++*opens;
            const int n = ++*count;
            if (e->spoilOpen != 0 && e->spoilOpen != n)
                return std::unique_ptr<pack::EntryReader>(new MemoryReader(&e->data, e->piece));
            if (e->openFails) return nullptr;
            return std::unique_ptr<pack::EntryReader>(new MemoryReader(&e->data, e->piece, e->failAt, e->endAt));
        };
        inputs.push_back(in);
    }
    RecordingSink sink(throwAtWrite);
    RunResult result;
    result.ok = pack::CompressEntries(inputs, threads, &sink, &result.error);
    result.r = sink.r;
    result.opens = *opens;
    return result;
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
            const Bytes z = pack::DeflateBlocks(data.data(), data.size(), level);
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
// even 0.5 %. Such a piece goes in as stored blocks that read back exactly.
TEST(PieceForm, IncompressiblePiecesAreFoundAndStored) {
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

    for (const size_t n : {(size_t)0, (size_t)1, (size_t)65535, (size_t)65536, P}) {
        for (const bool last : {false, true}) {
            const std::string where = std::to_string(n) + (last ? " bytes, last" : " bytes");
            Bytes out = {0x5a};
            pack::AppendStoredBlocks(noise.data(), n, last, &out);
            const size_t blocks = n == 0 ? 1 : (n + 65534) / 65535;
            EXPECT_EQ(out.size(), 1 + n + 5 * blocks) << where;
            const Inflated back = ZlibInflate(Bytes(out.begin() + 1, out.end()), -MAX_WBITS);
            EXPECT_EQ(back.endedAtLastByte, last) << where;
            EXPECT_TRUE(back.data == Bytes(noise.begin(), noise.begin() + n)) << where;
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

// The calls and bytes the sink gets are the same for every thread count and however
// the reads deliver the input; each deflated entry is DeflateBlocks of its data, and
// what does not shrink is stored from a second read.
TEST(CompressEntries, SameOutputForEveryThreadCount) {
    std::vector<TestEntry> entries = {
        {"text-multi", MakeData(3 * P + 4321, 1, true), 6},
        {"small", MakeData(3000, 2, true), 6},
        {"empty", {}},
        {"noise-multi", MakeData(2 * P + 77, 3, false)},  // does not shrink: stored
        {"stored-level0", MakeData(P + 9, 4, true), 0},
        {"noise-small", MakeData(5000, 5, false), 1},
        {"text-exact", MakeData(2 * P, 6, true), 1},
        {"text-top-level", MakeData(2 * P + 5, 14, true), pack::MAX_LEVEL},
    };
    entries[0].piece = 4096;  // small reads
    entries[6].piece = 100000;
    const RunResult base = Compress(entries, 1);
    ASSERT_TRUE(base.ok) << base.error;
    ASSERT_EQ(base.r.done.size(), entries.size());
    uint64_t total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const TestEntry& e = entries[i];
        const Recording::Done& d = base.r.done[i];
        total += e.data.size();
        EXPECT_EQ(d.index, i);
        const bool shrinks = e.level > 0 && e.name.find("text") != std::string::npos;
        const bool smallShrinks = e.name == "small";
        EXPECT_EQ(d.deflated, shrinks || smallShrinks) << e.name;
        EXPECT_EQ(d.storedSize, d.data.size()) << e.name;
        if (d.deflated)
            EXPECT_TRUE(d.data == pack::DeflateBlocks(e.data.data(), e.data.size(), e.level)) << e.name;
        else
            EXPECT_TRUE(d.data == e.data) << e.name;
    }
    EXPECT_EQ(base.r.restarts, 2);  // the two noise entries
    EXPECT_EQ(base.r.advanced, total);
    for (int threads : {2, 3, 8}) {
        for (TestEntry& e : entries) e.piece = e.piece == 4096 ? 65536 : 4096;
        const RunResult other = Compress(entries, threads);
        ASSERT_TRUE(other.ok) << other.error;
        EXPECT_TRUE(other.r.done == base.r.done) << threads << " threads";
        EXPECT_EQ(other.r.restarts, base.r.restarts);
        EXPECT_EQ(other.r.advanced, total);
    }
}

// A read that fails in the middle of one entry while other entries are being
// compressed stops the run with that entry named; so does an entry that ends early
// or late, cannot be opened, or fails when it is read again to be stored. Nothing
// past the failing entry is reported done.
TEST(CompressEntries, ReadFailureStopsTheRun) {
    struct Case {
        const char* what;
        size_t failing;       // index of the entry that fails
        std::function<void(TestEntry*)> spoil;
        const char* message;  // after the entry's name
    };
    const std::vector<Case> cases = {
        {"read error mid-file", 1, [](TestEntry* e) { e->failAt = 2 * P + 100; }, "cannot read "},
        {"read error in the first block", 2, [](TestEntry* e) { e->failAt = 10; }, "cannot read "},
        {"ends early", 1, [](TestEntry* e) { e->size = e->data.size() + 5; }, " changed while it was read"},
        {"goes on", 1, [](TestEntry* e) { e->size = e->data.size() - 5; }, " changed while it was read"},
        {"cannot be opened", 2, [](TestEntry* e) { e->openFails = true; }, "cannot open "},
        // The entry that does not shrink is read a second time to be stored.
        {"second open fails", 3, [](TestEntry* e) { e->spoilOpen = 2, e->openFails = true; }, "cannot open "},
        {"second read fails", 3, [](TestEntry* e) { e->spoilOpen = 2, e->failAt = 100; }, "cannot read "},
        {"second read ends early", 3, [](TestEntry* e) { e->spoilOpen = 2, e->endAt = P / 2; },
         " changed while it was read"},
    };
    for (const Case& c : cases) {
        for (int threads : {1, 2, 4}) {
            std::vector<TestEntry> entries = {
                {"first.txt", MakeData(3 * P + 10, 7, true), 1},
                {"middle.txt", MakeData(3 * P + 99, 8, true), 1},
                {"third.txt", MakeData(2 * P + 1, 9, true), 1},
                {"noise.bin", MakeData(P + 3, 10, false), 1},
                {"last.txt", MakeData(2 * P, 11, true), 1},
            };
            TestEntry& bad = entries[c.failing];
            c.spoil(&bad);
            const RunResult r = Compress(entries, threads);
            EXPECT_FALSE(r.ok) << c.what << ", " << threads << " threads";
            const std::string expected = std::string(c.message).front() == ' '
                                             ? bad.name + c.message
                                             : c.message + bad.name;
            EXPECT_EQ(r.error, expected) << c.what << ", " << threads << " threads";
            for (const Recording::Done& d : r.r.done) EXPECT_LT(d.index, c.failing) << c.what;
        }
    }
}

// An exception from the sink (an interrupt, say) ends every thread and passes
// through; a refusal from the sink stops the run with the sink's reason.
TEST(CompressEntries, SinkStopsTheRun) {
    std::vector<TestEntry> entries = {
        {"a.txt", MakeData(4 * P, 12, true), 1},
        {"b.txt", MakeData(4 * P, 13, true), 1},
    };
    for (int threads : {1, 3}) EXPECT_THROW(Compress(entries, threads, 3), std::runtime_error) << threads;

    class Refusing : public RecordingSink {
        bool EntryDone(size_t, bool, uint64_t, std::string* error) override {
            *error = "the disk is full";
            return false;
        }
    } refusing;
    std::vector<pack::Entry> inputs(1);
    inputs[0].name = "a.txt";
    inputs[0].size = entries[0].data.size();
    inputs[0].level = 1;
    inputs[0].open = [&] { return std::unique_ptr<pack::EntryReader>(new MemoryReader(&entries[0].data, P)); };
    std::string error;
    EXPECT_FALSE(pack::CompressEntries(inputs, 2, &refusing, &error));
    EXPECT_EQ(error, "the disk is full");
    for (int bad : {0, -1, pack::MAX_THREADS + 1}) {
        EXPECT_FALSE(pack::CompressEntries(inputs, bad, &refusing, &error)) << bad;
        EXPECT_NE(error.find("threads"), std::string::npos) << error;
    }
}

}  // namespace
