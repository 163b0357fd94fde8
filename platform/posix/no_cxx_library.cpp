// SPDX-License-Identifier: Zlib
// The static Linux loaders link no C++ library. The one piece of it that the
// loader's code refers to is the deleting destructor's operator delete, which a
// class with a virtual destructor brings along; the loader never deletes through
// it (its blocks come from LoaderAlloc), but the symbol must exist.
#include <stddef.h>
#include <stdlib.h>

void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete(void* p) noexcept { free(p); }
