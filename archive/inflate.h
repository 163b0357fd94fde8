// SPDX-License-Identifier: Zlib
// The inflate loop, shared by InflateBuffer and the extraction.
#pragma once

#include "archive.h"

#include <stdint.h>

// Where the stream comes from: returns the input from stream offset `consumed` on,
// at most INFLATE_PIECE bytes, or 0 when there is no more (or it cannot be read).
struct InflateSource {
    uint32_t (*pfnPiece)(void* pContext, uint32_t consumed, const unsigned char** ppPiece);
    void* pContext;
};

// Where the output goes: zlib writes into the window; a full window is handed to
// pfnFlush (0: failed). Without pfnFlush the window is the whole output, given once.
struct InflateSink {
    unsigned char* pWindow;
    uint32_t nWindow;
    int (*pfnFlush)(void* pContext, const unsigned char* data, uint32_t length);
    void* pContext;
};

// Inflates one zlib stream, producing at most `outputSize` bytes. Returns the bytes
// produced and handed on; 0 when the sink failed. *pEnd (when not null) gets where
// the stream stopped.
uint32_t RunInflate(InflateSource* source, InflateSink* sink, uint32_t outputSize,
                    InflateEnd* pEnd = nullptr);
