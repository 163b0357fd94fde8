// SPDX-License-Identifier: Zlib
// The loader's allocation function on Windows: the C runtime's heap.
#include "../platform.h"

#include <stdlib.h>

void* LoaderAlloc(size_t nBytes) { return malloc(nBytes ? nBytes : 1); }

void LoaderFree(void* pBlock) { free(pBlock); }
