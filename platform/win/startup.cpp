// SPDX-License-Identifier: Zlib
// Start-up hardening on Windows.
#include "../platform.h"

void PlatformStartup() {
    // A setup usually starts from a downloads folder where others can drop files:
    // look for DLLs in the system folder only. The call is looked up at run time so
    // that a system without it still starts.
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
    HMODULE hKernel = GetModuleHandleA("kernel32.dll");
    if (!hKernel) return;
    SetDefaultDllDirectoriesFn pfn =
        (SetDefaultDllDirectoriesFn)(void*)GetProcAddress(hKernel, "SetDefaultDllDirectories");
    if (pfn) pfn(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
}
