// SPDX-License-Identifier: Zlib
// The zlib stream of pieces: libdeflate for each piece, the joint, the frame.
#include "stream.h"

#include "../../../archive/bytes.h"
#include "blockwalk.h"
#include "incompressible.h"
#include "stored.h"

#include <algorithm>
#include <libdeflate.h>
#include <zlib.h>

namespace pack {

void ZlibHeader(int level, uint8_t header[ZLIB_HEADER_SIZE]) {
    // Method 8, a 32 KiB window, the level's FLEVEL bits as libdeflate's zlib format
    // gives them, no dictionary, and the check bits that make it a multiple of 31.
    unsigned h = (Z_DEFLATED + ((MAX_WBITS - 8) << 4)) << 8;
    const unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level < 8 ? 2 : 3;
    h |= flags << 6;
    h += 31 - h % 31;
    header[0] = (uint8_t)(h >> 8);
    header[1] = (uint8_t)h;
}

void ZlibTrailer(uint32_t adler, uint8_t trailer[ZLIB_TRAILER_SIZE]) { WriteBE32(trailer, adler); }

bool JoinablePiece(std::vector<uint8_t>* data, size_t from) {
    if (from > data->size()) return false;
    const size_t size = data->size() - from;
    BlockWalk walk;
    if (!WalkBlocks(data->data() + from, size, &walk) || (walk.end + 7) / 8 != size) return false;
    uint8_t* d = data->data() + from;
    d[walk.lastHeader / 8] &= (uint8_t)~(1u << (walk.lastHeader % 8));
    AppendEmptyStoredBlock(walk.end, data);
    return true;
}

struct PieceDeflater::State {
    libdeflate_compressor* compressor = nullptr;
    ~State() {
        if (compressor) libdeflate_free_compressor(compressor);
    }
};

PieceDeflater::PieceDeflater() = default;
PieceDeflater::~PieceDeflater() = default;

bool PieceDeflater::Compress(int level, const uint8_t* data, size_t size, bool last, std::vector<uint8_t>* out) {
    if (level < 1 || level > MAX_LEVEL || size > PIECE_SIZE) return false;
    if (LooksIncompressible(data, size)) {
        AppendStoredBlocks(data, size, last, out);
        return true;
    }
    std::unique_ptr<State>& state = states_[level];
    if (!state) {
        state.reset(new State);
        state->compressor = libdeflate_alloc_compressor(level);
        if (!state->compressor) {
            state.reset();
            return false;
        }
    }
    const size_t at = out->size();
    const size_t room = libdeflate_deflate_compress_bound(state->compressor, size);
    out->resize(at + room);
    const size_t n = libdeflate_deflate_compress(state->compressor, data, size, out->data() + at, room);
    out->resize(at + n);
    if (n == 0) return false;
    return last || JoinablePiece(out, at);
}

bool StreamFramer::Piece(const DeflatedPiece& piece, const Put& put) {
    if (piece.first) {
        uint8_t header[ZLIB_HEADER_SIZE];
        ZlibHeader(level_, header);
        if (!put(header, ZLIB_HEADER_SIZE)) return false;
        adler_ = 1;
    }
    if (!put(piece.data, piece.size)) return false;
    adler_ = (uint32_t)adler32_combine(adler_, piece.adler, (z_off_t)piece.inputSize);
    return true;
}

bool StreamFramer::Trailer(const Put& put) const {
    uint8_t trailer[ZLIB_TRAILER_SIZE];
    ZlibTrailer(adler_, trailer);
    return put(trailer, ZLIB_TRAILER_SIZE);
}

std::vector<uint8_t> ZlibStreamOfPieces(const uint8_t* data, size_t size, int level) {
    std::vector<uint8_t> out;
    StreamFramer framer(level);
    const StreamFramer::Put append = [&out](const uint8_t* bytes, size_t n) {
        out.insert(out.end(), bytes, bytes + n);
        return true;
    };
    PieceDeflater deflater;
    std::vector<uint8_t> deflated;
    size_t at = 0;
    do {
        const size_t n = std::min(PIECE_SIZE, size - at);
        const bool last = at + n == size;
        deflated.clear();
        if (!deflater.Compress(level, data + at, n, last, &deflated)) return {};
        const DeflatedPiece piece = {deflated.data(), deflated.size(), libdeflate_adler32(1, data + at, n),
                                     n, at == 0, last};
        framer.Piece(piece, append);
        at += n;
    } while (at < size);
    framer.Trailer(append);
    return out;
}

}  // namespace pack
