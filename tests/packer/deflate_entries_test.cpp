// SPDX-License-Identifier: Zlib
// The entries compressed on several threads: output that does not depend on the
// thread count, the fallback to storing, and read failures on one entry while
// others are being compressed.
#include "../testkit/testkit.h"
#include "../../tools/packlib/deflate/entries.h"
#include "../../tools/packlib/deflate/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>

using namespace testkit;

namespace {

const size_t P = pack::PIECE_SIZE;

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
// The calls and bytes the sink gets are the same for every thread count and however
// the reads deliver the input; each deflated entry is ZlibStreamOfPieces of its data, and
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
            EXPECT_TRUE(d.data == pack::ZlibStreamOfPieces(e.data.data(), e.data.size(), e.level)) << e.name;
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
// through; a refusal from the sink stops the run with the sink's reason, and one
// without a reason leaves the caller to word it (the compression knows nothing of
// what the sink writes to).
TEST(CompressEntries, SinkStopsTheRun) {
    std::vector<TestEntry> entries = {
        {"a.txt", MakeData(4 * P, 12, true), 1},
        {"b.txt", MakeData(4 * P, 13, true), 1},
    };
    for (int threads : {1, 3}) EXPECT_THROW(Compress(entries, threads, 3), std::runtime_error) << threads;

    class Refusing : public RecordingSink {
    public:
        explicit Refusing(const char* reason) : reason_(reason) {}

    private:
        bool EntryDone(size_t, bool, uint64_t, std::string* error) override {
            *error = reason_;
            return false;
        }
        const char* reason_;
    } refusing("the disk is full"), silent("");
    std::vector<pack::Entry> inputs(1);
    inputs[0].name = "a.txt";
    inputs[0].size = entries[0].data.size();
    inputs[0].level = 1;
    inputs[0].open = [&] { return std::unique_ptr<pack::EntryReader>(new MemoryReader(&entries[0].data, P)); };
    std::string error;
    EXPECT_FALSE(pack::CompressEntries(inputs, 2, &refusing, &error));
    EXPECT_EQ(error, "the disk is full");
    error = "left from before";
    EXPECT_FALSE(pack::CompressEntries(inputs, 2, &silent, &error));
    EXPECT_EQ(error, "");
    for (int bad : {0, -1, pack::MAX_THREADS + 1}) {
        EXPECT_FALSE(pack::CompressEntries(inputs, bad, &refusing, &error)) << bad;
        EXPECT_NE(error.find("threads"), std::string::npos) << error;
    }
}

}  // namespace
