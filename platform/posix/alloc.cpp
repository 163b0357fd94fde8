// SPDX-License-Identifier: Zlib
// The loader's allocation function on Linux: malloc, counted, with fault injection.
#include "../platform.h"
#include "../fault.h"

#include <stdlib.h>

namespace {
long g_nLiveBlocks;
}

long PlatformLiveBlocks() { return g_nLiveBlocks; }

void* LoaderAlloc(size_t nBytes) {
    if (FaultCheck(FAULT_ALLOC)) return nullptr;
    void* p = malloc(nBytes ? nBytes : 1);
    if (p) ++g_nLiveBlocks;
    return p;
}

void LoaderFree(void* pBlock) {
    if (!pBlock) return;
    --g_nLiveBlocks;
    free(pBlock);
}

void PlatformStartup() {}

// Directories made by the Linux layer are 0700 already.
LPSECURITY_ATTRIBUTES PlatformPrivateDirSecurity() { return nullptr; }
