// SPDX-License-Identifier: Zlib
// Process entry on Linux: the loader's WinMain is the program.
#include "../platform.h"

int main() {
    return WinMain(GetModuleHandleA(nullptr), nullptr, (LPSTR) "", 1);
}
