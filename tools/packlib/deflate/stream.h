// SPDX-License-Identifier: Zlib
// The zlib stream of pieces deflated apart: its header and trailer, a piece
// compressed, a piece made joinable, the frame that lays the pieces out, and the
// whole stream made on one thread, the reference the threaded compression matches.
//
// A stream (RFC 1950) is cut into pieces of PIECE_SIZE input bytes. Every piece is
// deflated on its own by libdeflate, with nothing before it to look back at, so the
// pieces can be compressed at once. libdeflate ends what it writes with a final
// block; every piece but the stream's last is made one that continues
// (JoinablePiece: its final block made an ordinary one, then an empty stored block
// that ends it on a byte boundary), so the pieces laid end to end are one deflate
// stream. A piece that deflate cannot shrink (LooksIncompressible: random bytes, data
// already compressed) is not given to libdeflate at all: it goes in as stored
// blocks, which is what libdeflate would end up writing for it, at a fraction of
// the time. The two-byte header is the one libdeflate's zlib format gives the
// level, and the Adler-32 trailer is combined from the pieces' check values. A
// stream of one piece that is not such is the stream libdeflate's zlib format makes
// of it in one go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pack {

// libdeflate's levels: 1, the fastest, to MAX_LEVEL, the smallest.
const int MAX_LEVEL = 12;

// Input bytes per piece, chosen by measurement (docs/packer.md): as every piece
// starts without the input before it, smaller pieces cost size; 1 MiB pieces come
// within 0.2 % of one stream of the whole input, and keep the memory in flight at
// about 2 MiB a piece.
const size_t PIECE_SIZE = 1u << 20;

// The zlib header and trailer's sizes.
const size_t ZLIB_HEADER_SIZE = 2;
const size_t ZLIB_TRAILER_SIZE = 4;

// The two bytes in front of a stream at `level` (1 to MAX_LEVEL), default window:
// the level's FLEVEL bits as libdeflate's zlib format sets them.
void ZlibHeader(int level, uint8_t header[ZLIB_HEADER_SIZE]);

// The four bytes after a stream whose input has the Adler-32 `adler`: it, big-endian.
void ZlibTrailer(uint32_t adler, uint8_t trailer[ZLIB_TRAILER_SIZE]);

// Raw-deflates pieces with libdeflate, keeping one compressor per level between
// calls (so one deflater per thread).
class PieceDeflater {
public:
    PieceDeflater();
    ~PieceDeflater();
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;

    // Appends the piece `data` (at most PIECE_SIZE bytes) deflated at `level` (1 to
    // MAX_LEVEL) to *out: as libdeflate ends it when `last`, else made joinable
    // (JoinablePiece). A piece that LooksIncompressible goes in as stored blocks
    // without being deflated. False when the level or size is out of range or
    // libdeflate fails (out of memory); what *out then holds past its old end is not
    // to be used.
    bool Compress(int level, const uint8_t* data, size_t size, bool last, std::vector<uint8_t>* out);

private:
    struct State;
    std::unique_ptr<State> states_[MAX_LEVEL + 1];
};

// Turns bytes [from, end) of *data, one whole raw deflate stream, into the start of
// a longer one: the bit that marks its last block is cleared, and an empty stored
// block (AppendEmptyStoredBlock) follows that block and ends the data on a byte
// boundary, so that more deflate blocks can follow in the next byte. The last
// block's header and the stream's end are found by walking its blocks (WalkBlocks).
// False, *data unchanged, when the bytes are not exactly one deflate stream.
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
// trailer, with the Adler-32 of the whole input combined from the pieces' own. Both
// ZlibStreamOfPieces and CompressEntries lay out their streams through it.
class StreamFramer {
public:
    using Put = std::function<bool(const uint8_t* data, size_t size)>;

    explicit StreamFramer(int level = 0) : level_(level) {}

    // The bytes `piece` adds to the stream, header and trailer included.
    static uint64_t Added(const DeflatedPiece& piece) {
        return (piece.first ? ZLIB_HEADER_SIZE : 0) + piece.size + (piece.last ? ZLIB_TRAILER_SIZE : 0);
    }

    // Hands `put` the header (before the first piece) and the piece's data, and
    // takes in its check value. False as soon as `put` refuses.
    bool Piece(const DeflatedPiece& piece, const Put& put);

    // Hands `put` the trailer, after the last piece. False when `put` refuses.
    bool Trailer(const Put& put) const;

private:
    int level_;
    uint32_t adler_ = 1;
};

// The zlib stream of `data` at `level` (1 to MAX_LEVEL) made of pieces deflated apart
// as above, on the calling thread: the bytes CompressEntries writes for an entry of
// that input it deflates. Empty on a failure of the compressor.
std::vector<uint8_t> ZlibStreamOfPieces(const uint8_t* data, size_t size, int level);

}  // namespace pack
