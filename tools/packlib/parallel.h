// SPDX-License-Identifier: Zlib
// Compressing a setup's entries on several threads, with output bytes that do not
// depend on how many.
//
// Each entry becomes one zlib stream (RFC 1950) cut into blocks of BLOCK_SIZE input
// bytes. Every block is deflated on its own, primed with the 32 KiB of input before
// it, and ends on a byte boundary (a sync flush; the entry's last block finishes the
// stream), so the blocks can be compressed at once and simply laid end to end. The
// two-byte header is zlib's own for the level, and the Adler-32 trailer is combined
// from the blocks' check values. An entry of one block is the stream zlib makes of it
// in one go.
//
// One thread reads the entries in order, a pool of threads compresses their blocks,
// and the calling thread hands the results to the sink strictly in order. A fixed
// ring of block buffers (two per thread and a few more) bounds the memory: no entry,
// and no entry's compressed form, is ever held whole.
#pragma once

#include "entry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pack {

// Input bytes per block. On shared libraries, blocks of 128 KiB to 1 MiB all come
// within 0.1 % of one stream's size (the smaller ones a little below it, as each
// block gets Huffman codes of its own); 256 KiB keeps the buffers small (the memory
// in flight is about half a MiB per block) and the hand-overs few.
const size_t BLOCK_SIZE = 256u << 10;

// What deflate may look back at: the input before a block that primes it.
const size_t DICTIONARY_SIZE = 32768;

// The most threads a caller may ask for.
const int MAX_THREADS = 256;

// The two bytes zlib writes in front of a stream at `level` (1-9), default window.
void ZlibHeader(int level, uint8_t header[2]);

// Raw-deflates one block: `dict` (up to 32 KiB of the input just before it) primes
// the compressor; the block ends with a sync flush, or finishes the deflate data
// when `last`. Appends to *out. Keeps one zlib state per level between calls.
class BlockDeflater {
public:
    BlockDeflater();
    ~BlockDeflater();
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    bool Compress(int level, const uint8_t* dict, size_t dictSize, const uint8_t* data,
                  size_t size, bool last, std::vector<uint8_t>* out);

private:
    struct State;
    std::unique_ptr<State> states_[10];
};

// A block deflated on its own (BlockDeflater), on its way into its stream.
struct DeflatedBlock {
    const uint8_t* data;  // the deflate data
    size_t size;
    uint32_t adler;       // the Adler-32 of the block's input
    size_t inputSize;     // the input bytes it holds
    bool first;
    bool last;
};

// The frame of one zlib stream whose blocks were deflated apart: zlib's header in
// front of the first block, the blocks' data laid end to end, and after the last the
// Adler-32 of the whole input, big-endian, combined from the blocks' own. Both
// DeflateBlocks and CompressEntries lay out their streams through it.
class StreamFramer {
public:
    using Put = std::function<bool(const uint8_t* data, size_t size)>;

    explicit StreamFramer(int level = 0) : level_(level) {}

    // The bytes `block` adds to the stream, header and trailer included.
    static uint64_t Added(const DeflatedBlock& block) {
        return (block.first ? 2 : 0) + block.size + (block.last ? 4 : 0);
    }

    // Hands `put` the header (before the first block) and the block's data, and
    // takes in its check value. False as soon as `put` refuses.
    bool Block(const DeflatedBlock& block, const Put& put);

    // Hands `put` the trailer, after the last block.
    bool Trailer(const Put& put) const;

private:
    int level_;
    uint32_t adler_ = 1;
};

// One zlib stream of `data` at `level` (1-9) in the block form above, on the calling
// thread: the bytes CompressEntries writes for the same input. Empty on a zlib failure.
std::vector<uint8_t> DeflateBlocks(const uint8_t* data, size_t size, int level);

// Receives the entries' data in entry order, on the thread that called
// CompressEntries. A method that returns false stops the run with *error as the
// reason; an exception it throws stops the run and passes through.
class EntrySink {
public:
    virtual ~EntrySink() = default;
    // The next bytes of the current entry's data.
    virtual bool Write(const uint8_t* data, size_t size, std::string* error) = 0;
    // Drops what was written of the current entry: it is to be stored, and its
    // bytes as they are follow.
    virtual bool Restart(std::string* error) = 0;
    // Entry `index` is complete: deflated or stored, `storedSize` bytes written.
    virtual bool EntryDone(size_t index, bool deflated, uint64_t storedSize, std::string* error) = 0;
    // `bytes` more of the input are done (the fallback to storing counts the rest of
    // its entry at once).
    virtual void Advance(uint64_t bytes) { (void)bytes; }
};

// Compresses the entries on `threads` (1 to MAX_THREADS) threads. An entry whose
// stream would be as large as its input, or larger, is stored instead, as are empty
// entries (TriesDeflate, DeflatePays). The sink gets the same calls and bytes
// whatever `threads` is.
//
// Fails (false, *error set, every thread ended) when an entry cannot be opened or
// read ("cannot read LABEL"), holds more or fewer bytes than its size ("LABEL changed
// while it was read"), or the sink refuses.
bool CompressEntries(const std::vector<Entry>& entries, int threads, EntrySink* sink,
                     std::string* error);

}  // namespace pack
