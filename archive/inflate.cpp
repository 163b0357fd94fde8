// SPDX-License-Identifier: Zlib
// The inflate driver: one zlib stream into output of a known size.
//
// One loop serves both uses: InflateBuffer, where the whole stream and the whole
// output are blocks in memory, and the extraction, where the stream is read from
// the archive a piece at a time and the output goes to the file through a fixed
// window. Either way zlib gets the input in pieces of at most 64 KiB, each one
// starting where it stopped consuming, and never more output room than the size
// still expected.
//
// The result is the count of bytes produced, and the Adler-32 trailer never
// changes it (a stream whose data inflates in full counts in full whatever its
// check value). So the two-byte zlib header is checked here, exactly as zlib
// checks it, and the deflate data behind it is inflated raw: zlib then spends no
// time on a check value that nobody reads (about a tenth of a whole setup's time).
#include "archive.h"
#include "inflate.h"

#include <string.h>
#include <zlib.h>

namespace {

const uint32_t ZLIB_HEADER_SIZE = 2;

// RFC 1950: deflate with a window of at most 32 KiB, header check divisible by
// 31, no preset dictionary (this driver has none to give, so zlib would stop
// before the first byte of output).
bool ZlibHeaderOk(const unsigned char* h) {
    if ((h[0] & 0x0F) != Z_DEFLATED) return false;
    if ((h[0] >> 4) + 8 > MAX_WBITS) return false;
    if (((h[0] << 8) | h[1]) % 31 != 0) return false;
    return (h[1] & 0x20) == 0;
}

// The header may in principle arrive split over pieces.
bool ReadZlibHeader(InflateSource* source, unsigned char* header) {
    uint32_t have = 0;
    while (have < ZLIB_HEADER_SIZE) {
        const unsigned char* piece = nullptr;
        uint32_t length = source->pfnPiece(source->pContext, have, &piece);
        if (length == 0) return false;
        while (length-- && have < ZLIB_HEADER_SIZE) header[have++] = *piece++;
    }
    return true;
}

}  // namespace

uint32_t RunInflate(InflateSource* source, InflateSink* sink, uint32_t outputSize, InflateEnd* pEnd) {
    InflateEnd end;
    if (!pEnd) pEnd = &end;
    pEnd->nConsumed = 0;
    pEnd->nCode = Z_DATA_ERROR;
    // A stream without a whole, valid header yields nothing, as with zlib's own
    // header check.
    unsigned char header[ZLIB_HEADER_SIZE];
    if (!ReadZlibHeader(source, header) || !ZlibHeaderOk(header)) return 0;
    pEnd->nCode = Z_OK;

    z_stream stream;
    memset(&stream, 0, sizeof stream);  // zlib's own memory functions
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return 0;

    // Output room: the sink's window, never past the expected size.
    uint32_t windowUsed = 0;
    auto giveRoom = [&]() {
        const uint32_t left = outputSize - (uint32_t)stream.total_out;
        const uint32_t room = left < sink->nWindow ? left : sink->nWindow;
        stream.next_out = sink->pWindow;
        stream.avail_out = room;
        windowUsed = room;
    };
    auto flush = [&]() -> bool {
        const uint32_t produced = windowUsed - stream.avail_out;
        if (produced && sink->pfnFlush && !sink->pfnFlush(sink->pContext, sink->pWindow, produced))
            return false;
        return true;
    };
    giveRoom();
    bool ok = true;
    for (;;) {
        const unsigned char* piece = nullptr;
        const uint32_t length = source->pfnPiece(source->pContext, ZLIB_HEADER_SIZE + (uint32_t)stream.total_in, &piece);
        if (length == 0) break;  // all input consumed, or it could not be read
        stream.next_in = (Bytef*)piece;
        stream.avail_in = length;
        if (stream.avail_out == 0 && sink->pfnFlush && (uint32_t)stream.total_out < outputSize) {
            if (!flush()) {
                ok = false;
                break;
            }
            giveRoom();
        }
        if (inflate(&stream, Z_NO_FLUSH) != Z_OK) break;
    }
    if (ok) {
        // After the end or an error zlib gives the same code again; otherwise this
        // call finishes what the input allows.
        pEnd->nCode = inflate(&stream, Z_FINISH);
        ok = flush();
    }
    pEnd->nConsumed = ZLIB_HEADER_SIZE + (uint32_t)stream.total_in;
    inflateEnd(&stream);
    return ok ? (uint32_t)stream.total_out : 0;
}

namespace {

struct MemorySource {
    const unsigned char* pInput;
    uint32_t nLength;
};

uint32_t MemoryPiece(void* context, uint32_t consumed, const unsigned char** ppPiece) {
    const MemorySource* s = (const MemorySource*)context;
    const uint32_t left = s->nLength - consumed;
    *ppPiece = s->pInput + consumed;
    return left >= INFLATE_PIECE ? INFLATE_PIECE : left;
}

}  // namespace

uint32_t InflateBuffer(const unsigned char* input, uint32_t inputLength, unsigned char* output,
                       uint32_t outputSize) {
    MemorySource memory = {input, inputLength};
    InflateSource source = {MemoryPiece, &memory};
    // The whole output block is the window, given once.
    InflateSink sink = {output, outputSize, nullptr, nullptr};
    return RunInflate(&source, &sink, outputSize);
}
