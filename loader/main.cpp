// SPDX-License-Identifier: Zlib
// The loader's whole run: guard, window, temporary directory, unpacking, running
// the flagged programs one after another, clean-up.
#include "globals.h"
#include "../ui/resource.h"

#include <string.h>

static_assert(sizeof(void*) != 4 || sizeof(STARTUPINFOA) == 68,
              "STARTUPINFOA is 68 bytes on 32-bit Windows");

namespace {

// "... (%s)" with the one argument put in place of %s, cut to `cap`.
void FormatMessageText(char* out, int cap, const char* format, const char* arg) {
    int n = 0;
    for (const char* p = format; *p && n < cap - 1; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            for (const char* a = arg; *a && n < cap - 1; ++a) out[n++] = *a;
            ++p;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = 0;
}

// The module path, terminated; 0 when it is missing or was cut at MAX_PATH.
int GetOwnPath(HINSTANCE hInstance, char* path /* MAX_PATH + 1 */) {
    path[0] = 0;
    path[MAX_PATH] = 0;
    const DWORD n = PlatformGetModuleFileName(hInstance, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        path[n < MAX_PATH ? n : MAX_PATH - 1] = 0;
        return 0;
    }
    return 1;
}

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    PlatformStartup();
    g_hInstance = hInstance;

    // One run per executable path: the mutex is named by the path, with slashes
    // for backslashes, and held until the process ends.
    char modulePath[MAX_PATH + 1];
    GetOwnPath(hInstance, modulePath);
    for (char* p = modulePath; *p; ++p)
        if (*p == '\\') *p = '/';
    CreateMutexA(nullptr, TRUE, modulePath);
    if (GetLastError() == ERROR_ALREADY_EXISTS) return 0;
    const int havePath = GetOwnPath(hInstance, modulePath);

    g_hProgressDlg = CreateDialogParamA(hInstance, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr,
                                        ProgressDlgProc, 0);
    if (g_hProgressDlg) UpdateWindow(g_hProgressDlg);

    char tempDir[MAX_PATH];
    tempDir[0] = 0;
    if (!havePath || !CreateLoaderTempDir(tempDir)) {
        char message[300];
        FormatMessageText(message, sizeof message, TEXT_NO_TEMPDIR_FMT, tempDir);
        MessageBoxA(g_hProgressDlg, message, TEXT_NO_TEMPDIR_CAPTION, MB_OK | MB_ICONHAND);
        return 0;
    }

    g_pArchive = OpenArchive(modulePath);
    if (g_pArchive) {
        SetArchiveCallback(g_pArchive, OnExtractEvent);
        ExtractArchive(g_pArchive, tempDir);
        CloseArchive(g_pArchive);
    }

    if (g_hProgressDlg) {
        DestroyWindow(g_hProgressDlg);
        g_hProgressDlg = nullptr;
    }

    if (!g_bCancelled) {
        for (int32_t i = 0; i < g_nRunCount; ++i) {
            STARTUPINFOA si;
            memset(&si, 0, sizeof si);
            si.cb = sizeof si;
            PROCESS_INFORMATION pi;
            memset(&pi, 0, sizeof pi);
            if (CreateProcessA(g_RunList[i], nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi)) {
                WaitForSingleObject(pi.hProcess, INFINITE);
                CloseHandle(pi.hProcess);
                CloseHandle(pi.hThread);
            }
        }
    }
    for (int32_t i = 0; i < g_nRunCount; ++i) LoaderFree(g_RunList[i]);
    DeleteUnpackedFiles(tempDir);
    ReleaseFileLists();
    return 0;
}
