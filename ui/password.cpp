// SPDX-License-Identifier: Zlib
// The password dialog's procedure.
#include "../loader/globals.h"
#include "../crypto/crypto.h"
#include "resource.h"

INT_PTR CALLBACK PasswordDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM) {
    switch (uMsg) {
    case WM_INITDIALOG:
        g_szPassword[0] = 0;
        return TRUE;  // the focus goes to the edit control, the first tab stop
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            GetDlgItemTextA(hDlg, IDC_PASSWORD, g_szPassword, sizeof g_szPassword);
            SetArchivePassword(g_pArchive, g_szPassword);
            EndDialog(hDlg, IDOK);
            return TRUE;
        case IDCANCEL:
            g_bCancelled = 1;
            EndDialog(hDlg, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}
