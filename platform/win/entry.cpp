// SPDX-License-Identifier: Zlib
// Process entry of the Windows loader.
//
// The loader needs nothing of the C runtime's start-up (no arguments, no
// environment, no static constructors, no floating point), so the program starts
// here and calls WinMain directly. msvcrt.dll sets up its own heap when it loads.
#include "../platform.h"

extern "C" void LoaderEntry() {
    ExitProcess((UINT)WinMain(GetModuleHandleA(nullptr), nullptr, (LPSTR) "", SW_SHOWDEFAULT));
}
