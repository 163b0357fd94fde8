// SPDX-License-Identifier: Zlib
// One entry of a setup, from the command line to the bytes written: its name, how
// its bytes are read, and whether they go in deflated or as they are.
#pragma once

#include "deflate/stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pack {

using Bytes = std::vector<uint8_t>;

// Compression levels: 0 stores, 1 to MAX_LEVEL (deflate/stream.h) are libdeflate's.
// DEFAULT_LEVEL is an entry's unless the user asks for another (see docs/packer.md
// for why).
const int DEFAULT_LEVEL = 6;

// Where an entry's bytes come from, read from its start.
class EntryReader {
public:
    virtual ~EntryReader() = default;
    // Puts up to `capacity` bytes into `buffer`; returns how many, 0 at the end of
    // the input, -1 when it cannot be read.
    virtual int64_t Read(uint8_t* buffer, size_t capacity) = 0;
};

// A reader of the file at `path`, or nullptr when it cannot be opened.
std::unique_ptr<EntryReader> OpenFileReader(const std::string& path);

struct Entry {
    std::string name;   // its name in the setup (the caller checks it: EntryNameProblem)
    std::string label;  // names it in messages (the file's path); empty: the name
    uint64_t size = 0;  // the bytes it must have, no more, no fewer
    int level = DEFAULT_LEVEL;  // 0 stores it; 1 to MAX_LEVEL deflate it
    // A deflated entry that would not get smaller is stored (and so is an empty
    // one); false deflates it whatever it costs (the tests' fixtures do).
    bool storeIfNotSmaller = true;
    bool run = false;
    // Opens the entry's bytes from their start; nullptr when it cannot. Called once
    // on the compressor's reading thread, and once more on the writing thread when
    // the entry falls back to being stored.
    std::function<std::unique_ptr<EntryReader>()> open;

    const std::string& Label() const { return label.empty() ? name : label; }
};

// The choice between storing an entry and deflating it, made piece by piece as the
// stream grows: whether it is deflated at all...
bool TriesDeflate(const Entry& entry);
// ...and whether `streamSize` bytes of its stream (the framing of the pieces so far
// included) still leave deflating worth it: fewer bytes than the entry itself.
bool DeflatePays(const Entry& entry, uint64_t streamSize);

}  // namespace pack
