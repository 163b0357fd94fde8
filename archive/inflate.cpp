// The inflate driver: one zlib stream into output of a known size.
//
// One loop serves both uses: InflateBuffer, where the whole stream and the whole
// output are blocks in memory, and the extraction, where the stream is read from
// the archive a piece at a time and the output goes to the file through a fixed
// window. Either way zlib gets the input in pieces of at most 64 KiB, each one
// starting where it stopped consuming, and never more output room than the size
// still expected.
#include "archive.h"
#include "inflate.h"

#include <string.h>
#include <zlib.h>

uint32_t RunInflate(InflateSource* source, InflateSink* sink, uint32_t outputSize) {
    z_stream stream;
    memset(&stream, 0, sizeof stream);  // zlib's own memory functions
    if (inflateInit(&stream) != Z_OK) return 0;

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
        const uint32_t length = source->pfnPiece(source->pContext, (uint32_t)stream.total_in, &piece);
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
        inflate(&stream, Z_FINISH);
        ok = flush();
    }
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
