// SPDX-License-Identifier: Zlib
/* A canary DLL (Windows): when any process loads it, it leaves a file named after
 * itself ("<name>.loaded", e.g. uxtheme.dll.loaded) in the folder named by the
 * environment variable SETUP_CANARY_DIR, and then refuses to load, so that the
 * process goes on as if the DLL were not there. Copies of it are put beside a
 * setup under the names of DLLs that Windows loads on demand: none may load. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char dir[MAX_PATH], self[MAX_PATH], marker[2 * MAX_PATH + 16];
    const DWORD n = GetEnvironmentVariableA("SETUP_CANARY_DIR", dir, MAX_PATH);
    const DWORD m = GetModuleFileNameA(instance, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || m == 0 || m >= MAX_PATH) return FALSE;
    const char* name = self;
    for (const char* p = self; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    lstrcpyA(marker, dir);
    lstrcatA(marker, "\\");
    lstrcatA(marker, name);
    lstrcatA(marker, ".loaded");
    HANDLE h = CreateFileA(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return FALSE;
}
