// SPDX-License-Identifier: Zlib
// The extraction event handler: keeps the progress window painted, records every
// created file, asks for the password, reports a wrong one once.
#include "globals.h"
#include "../ui/resource.h"

#include <string.h>

namespace {

// Appends a private copy of `path` to a list that grows as needed. A copy or a
// larger table that cannot be allocated leaves the list as it was.
void AppendCopy(char*** pList, int32_t* pCount, int32_t* pCapacity, const char* path) {
    if (*pCount == *pCapacity) {
        if (*pCapacity > 0x3FFFFFFF / (int32_t)sizeof(char*)) return;
        const int32_t capacity = *pCapacity ? *pCapacity * 2 : 64;
        char** grown = (char**)LoaderAlloc((size_t)capacity * sizeof(char*));
        if (!grown) return;
        if (*pCount) memcpy(grown, *pList, (size_t)*pCount * sizeof(char*));
        LoaderFree(*pList);
        *pList = grown;
        *pCapacity = capacity;
    }
    char* copy = (char*)LoaderAlloc((size_t)lstrlenA(path) + 1);
    if (!copy) return;
    lstrcpyA(copy, path);
    (*pList)[(*pCount)++] = copy;
}

}  // namespace

void OnExtractEvent(int32_t nEvent, const char* pszPath, int32_t bRun) {
    if (g_hProgressDlg) UpdateWindow(g_hProgressDlg);
    switch (nEvent) {
    case EXTRACT_FILE:
        if (!pszPath) return;
        AppendCopy(&g_DeleteList, &g_nDeleteCount, &g_nDeleteCapacity, pszPath);
        if (bRun) AppendCopy(&g_RunList, &g_nRunCount, &g_nRunCapacity, pszPath);
        return;
    case EXTRACT_ASK_PASSWORD:
        DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(IDD_PASSWORD), g_hProgressDlg,
                        PasswordDlgProc, 0);
        return;
    case EXTRACT_BAD_PASSWORD:
        if (g_bCancelled) return;
        g_bCancelled = 1;
        MessageBoxA(g_hProgressDlg, TEXT_BAD_PASSWORD, TEXT_BAD_PASSWORD_CAPTION,
                    MB_OK | MB_ICONHAND);
        return;
    default:
        return;
    }
}

void ReleaseFileLists() {
    LoaderFree(g_RunList);
    g_RunList = nullptr;
    g_nRunCapacity = 0;
    LoaderFree(g_DeleteList);
    g_DeleteList = nullptr;
    g_nDeleteCapacity = 0;
}
