// SPDX-License-Identifier: Zlib
// The progress window's dialog procedure: it swallows every way of closing it.
#include "../platform/platform.h"

INT_PTR CALLBACK ProgressDlgProc(HWND, UINT uMsg, WPARAM wParam, LPARAM) {
    switch (uMsg) {
    case WM_INITDIALOG:
    case WM_CLOSE:
        return TRUE;
    case WM_COMMAND:
        return LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL ? TRUE : FALSE;
    default:
        return FALSE;
    }
}
