// SPDX-License-Identifier: Zlib
// What the tests, the fuzz seeds and the probes' fixtures make their setups from:
// deterministic data, entries held in memory or recorded exactly as asked, setups
// in memory, crafted archives, and words put into or read from a byte vector. Header-only, so that the fuzz build,
// which has no test library, uses the same definitions.
#pragma once

#include "../../archive/bytes.h"
#include "../../tools/packlib/writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fixtures {

using pack::Bytes;

// xorshift32: the same numbers on every run and every machine.
inline uint32_t NextRandom(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

// Deterministic data: text of a few words that deflate shrinks (`compressible`),
// or noise that it does not.
inline Bytes MakeData(size_t size, uint32_t seed, bool compressible) {
    static const char kWords[] = "setup loader archive entry stream window password ";
    Bytes out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        NextRandom(&x);
        out[i] = compressible ? (uint8_t)kWords[(i + (x % 7 == 0 ? x % 5 : 0)) % (sizeof kWords - 1)]
                              : (uint8_t)(x >> 24);
    }
    return out;
}

// The bytes of an entry held in memory.
class MemoryReader : public pack::EntryReader {
public:
    explicit MemoryReader(std::shared_ptr<const Bytes> data) : data_(std::move(data)) {}
    int64_t Read(uint8_t* buffer, size_t capacity) override {
        const size_t n = std::min(capacity, data_->size() - at_);
        if (n) std::memcpy(buffer, data_->data() + at_, n);
        at_ += n;
        return (int64_t)n;
    }

private:
    std::shared_ptr<const Bytes> data_;
    size_t at_ = 0;
};

// An entry whose bytes are `data`: deflated at `level` unless that does not make
// it smaller, as the packer makes entries of files; 0 stores it.
inline pack::Entry MemoryEntry(const std::string& name, Bytes data, int level = pack::DEFAULT_LEVEL,
                               bool run = false) {
    pack::Entry e;
    e.name = name;
    e.size = data.size();
    e.level = level;
    e.run = run;
    std::shared_ptr<const Bytes> bytes = std::make_shared<const Bytes>(std::move(data));
    e.open = [bytes] { return std::unique_ptr<pack::EntryReader>(new MemoryReader(bytes)); };
    return e;
}

// An entry of `data` written with exactly `method` (METHOD_STORED, or
// METHOD_DEFLATE at `level` 1 to MAX_LEVEL), never falling back to storing.
inline pack::Entry ExactEntry(const std::string& name, Bytes data, int32_t method, int level, bool run = false) {
    pack::Entry e = MemoryEntry(name, std::move(data), method == METHOD_STORED ? 0 : level, run);
    e.storeIfNotSmaller = false;
    return e;
}

// An entry recorded exactly as asked: `method` whether or not deflate shrinks it,
// deflated at level 9.
inline pack::Entry Exact(const std::string& name, Bytes data, int32_t method, bool run = false) {
    return ExactEntry(name, std::move(data), method, 9, run);
}
inline pack::Entry Stored(const std::string& name, Bytes data, bool run = false) {
    return Exact(name, std::move(data), METHOD_STORED, run);
}
inline pack::Entry Deflated(const std::string& name, Bytes data, bool run = false) {
    return Exact(name, std::move(data), METHOD_DEFLATE, run);
}

// A whole setup in memory: stub + archive, from the packer's setup writer over a
// memory stream, on one compressing thread. *error is set and false returned on a
// refused stub, password or entry.
inline bool BuildSetup(const Bytes& stub, const std::vector<pack::Entry>& entries, const std::string& password,
                       Bytes* out, std::string* error) {
    Bytes padded;
    if (!pack::PrepareStub(stub, &padded, error)) return false;
    ArchiveHeader header;
    std::memset(&header, 0, sizeof header);
    if (!pack::MakePasswordField(password, &header, error)) return false;
    header.nCount = (int32_t)entries.size();
    std::stringstream memory(std::ios::in | std::ios::out | std::ios::binary);
    pack::SetupWriter writer(&memory);
    if (!writer.Begin(padded, header, header.nCount, error) || !writer.AddEntries(entries, 1, nullptr, error) ||
        !writer.Finish(error))
        return false;
    const std::string bytes = memory.str();
    out->assign(bytes.begin(), bytes.begin() + (std::ptrdiff_t)writer.Size());
    return true;
}

// A crafted archive: appends the marker, `header`, the records as given
// (nDataOffset filled in when `fillOffsets`) and the raw data blocks, whatever
// they say of each other.
inline void AppendArchive(Bytes* file, const ArchiveHeader& header, std::vector<ArchiveEntry> records,
                          const std::vector<Bytes>& data, bool fillOffsets = true) {
    if (fillOffsets) {
        uint64_t dataAt = DataAt(file->size(), records.size());
        for (ArchiveEntry& e : records) {
            e.nDataOffset = (uint32_t)dataAt;
            dataAt += e.nStoredSize;
        }
    }
    pack::AppendArchiveHead(file, header);
    pack::AppendDirectory(file, records);
    for (const Bytes& d : data) file->insert(file->end(), d.begin(), d.end());
}

// A whole setup in memory: `stub` and the archive of `entries`. A fixture the
// writer refuses is a mistake in the test itself: it says why and aborts.
inline Bytes MakeSetup(const Bytes& stub, const std::vector<pack::Entry>& entries, const std::string& password = "") {
    Bytes out;
    std::string error;
    if (!BuildSetup(stub, entries, password, &out, &error)) {
        std::fprintf(stderr, "fixture setup refused: %s\n", error.c_str());
        std::abort();
    }
    return out;
}

// Little-endian words within a byte vector.
inline uint32_t Get32(const Bytes& b, size_t at) { return ReadLE32(b.data() + at); }
inline void Put32(Bytes& b, size_t at, uint32_t v) { WriteLE32(b.data() + at, v); }
inline void Put16(Bytes& b, size_t at, uint16_t v) { WriteLE16(b.data() + at, v); }

}  // namespace fixtures
