// SPDX-License-Identifier: Zlib
// Compressing a setup's entries on several threads, with output bytes that do not
// depend on how many.
//
// Each entry becomes one zlib stream (RFC 1950) cut into pieces of PIECE_SIZE input
// bytes. Every piece is deflated on its own by libdeflate, with nothing before it to
// look back at, so the pieces can be compressed at once. libdeflate ends what it
// writes with a final block; every piece but the entry's last is turned into one that
// continues (JoinablePiece: its final block made an ordinary one, then an empty
// stored block that ends it on a byte boundary), so the pieces laid end to end are
// one deflate stream. A piece that deflate cannot shrink (random bytes, data already
// compressed) is not given to libdeflate at all: it goes in as stored blocks, which
// is what libdeflate would end up writing for it, at a fraction of the time. The
// two-byte header is the one libdeflate's zlib format gives the level, and the
// Adler-32 trailer is combined from the pieces' check values. An entry of one piece
// that is not such is the stream libdeflate's zlib format makes of it in one go.
//
// One thread reads the entries in order, a pool of threads compresses their pieces,
// and the calling thread hands the results to the sink strictly in order. A fixed
// ring of piece buffers (two per thread and a few more) bounds the memory: no entry,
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

// Input bytes per piece, chosen by measurement (docs/packer.md): as every piece
// starts without the input before it, smaller pieces cost size; 1 MiB pieces come
// within 0.3 % of one stream of the whole entry, and keep the memory in flight at
// about 2 MiB a piece.
const size_t PIECE_SIZE = 1u << 20;

// The most threads a caller may ask for.
const int MAX_THREADS = 256;

// The two bytes in front of a stream at `level` (1 to MAX_LEVEL), default window:
// the level's FLEVEL bits as libdeflate's zlib format sets them.
void ZlibHeader(int level, uint8_t header[2]);

// Raw-deflates one piece with libdeflate at `level` (1 to MAX_LEVEL), and appends it
// to *out: as libdeflate ends it when `last`, else made joinable (JoinablePiece). A
// piece that LooksIncompressible goes in as stored blocks without being deflated.
// Keeps one compressor per level between calls.
class PieceDeflater {
public:
    PieceDeflater();
    ~PieceDeflater();
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;

    bool Compress(int level, const uint8_t* data, size_t size, bool last, std::vector<uint8_t>* out);

private:
    struct State;
    std::unique_ptr<State> states_[MAX_LEVEL + 1];
};

// Turns `deflated`, bytes [from, end) of *data, one whole raw deflate stream, into the
// start of a longer one: the bit that marks its last block is cleared, and an empty
// stored block follows that block and ends the data on a byte boundary, so that more
// deflate blocks can follow in the next byte. The last block's header and the
// stream's end are found by walking its blocks (WalkBlocks). False when the bytes are
// not exactly one deflate stream.
bool JoinablePiece(std::vector<uint8_t>* data, size_t from);

// A piece deflated on its own (PieceDeflater), on its way into its stream.
struct DeflatedPiece {
    const uint8_t* data;  // the deflate data
    size_t size;
    uint32_t adler;       // the Adler-32 of the piece's input
    size_t inputSize;     // the input bytes it holds
    bool first;
    bool last;
};

// The frame of one zlib stream whose pieces were deflated apart: the header in front
// of the first piece, the pieces' data laid end to end, and after the last the
// Adler-32 of the whole input, big-endian, combined from the pieces' own. Both
// DeflateBlocks and CompressEntries lay out their streams through it.
class StreamFramer {
public:
    using Put = std::function<bool(const uint8_t* data, size_t size)>;

    explicit StreamFramer(int level = 0) : level_(level) {}

    // The bytes `piece` adds to the stream, header and trailer included.
    static uint64_t Added(const DeflatedPiece& piece) {
        return (piece.first ? 2 : 0) + piece.size + (piece.last ? 4 : 0);
    }

    // Hands `put` the header (before the first piece) and the piece's data, and
    // takes in its check value. False as soon as `put` refuses.
    bool Piece(const DeflatedPiece& piece, const Put& put);

    // Hands `put` the trailer, after the last piece.
    bool Trailer(const Put& put) const;

private:
    int level_;
    uint32_t adler_ = 1;
};

// One zlib stream of `data` at `level` (1 to MAX_LEVEL) in the piece form above, on
// the calling thread: the bytes CompressEntries writes for the same input. Empty on a
// failure of the compressor.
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
