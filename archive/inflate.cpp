// The inflate driver: one zlib stream in memory into an output block of known size.
#include "archive.h"

#include <string.h>
#include <zlib.h>

const uint32_t INFLATE_PIECE = 65536;

uint32_t InflateBuffer(const unsigned char* input, uint32_t inputLength, unsigned char* output,
                       uint32_t outputSize) {
    z_stream stream;
    memset(&stream, 0, sizeof stream);  // zlib's own memory functions
    stream.next_out = output;
    stream.avail_out = outputSize;
    if (inflateInit(&stream) != Z_OK) return 0;

    // Input goes in pieces of at most 64 KiB, each starting where zlib stopped
    // consuming; the output block is given once, whole.
    for (;;) {
        uint32_t left = inputLength - (uint32_t)stream.total_in;
        stream.avail_in = left >= INFLATE_PIECE ? INFLATE_PIECE : left;
        stream.next_in = (Bytef*)(input + stream.total_in);
        if (stream.avail_in == 0) break;
        if (inflate(&stream, Z_NO_FLUSH) != Z_OK) break;
    }
    inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return (uint32_t)stream.total_out;
}
