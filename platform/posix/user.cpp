// SPDX-License-Identifier: Zlib
// USER32 calls of the loader, rendered on the terminal.
//
// The dialogs are the program's templates (templates.h), found by id:
//  - A modeless one (a status template, the loader's progress window) is one status
//    line on stderr, shown only when stderr is a terminal, and cleared when the
//    window is destroyed.
//  - A modal one (a prompt template, the loader's password dialog) runs on the
//    controlling terminal: its two lines of text, then its edit control's text read
//    without echo. Enter is OK; Esc or end of input (Ctrl-D) is Cancel. Without a
//    terminal the dialog cannot be created.
//  - A message box prints its caption and text to stderr and does not wait.
#include "../platform.h"
#include "../fault.h"
#include "templates.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

struct HWND__ {
    const TerminalTemplate* pTemplate;
    DLGPROC pfnProc;
    bool bEnded;
    INT_PTR nResult;
    char szEdit[1024];  // the edit control's text (a prompt)
};

namespace {

unsigned g_nUpdates;
bool g_bStatusShown;
unsigned g_nMessages;
char g_szLastMessage[1024];
char g_szLastCaption[256];
bool g_bScripted;
char g_szScriptTyped[1024];
int g_nScriptButton;

// The template named by an integer resource id, when it is of `kind`; else null.
const TerminalTemplate* FindTemplate(LPCSTR lpTemplateName, int kind) {
    if (!IS_INTRESOURCE(lpTemplateName)) return nullptr;
    const int id = (int)(UINT_PTR)lpTemplateName;
    for (int i = 0; i < g_nTerminalTemplates; ++i)
        if (g_TerminalTemplates[i].nId == id)
            return g_TerminalTemplates[i].nKind == kind ? &g_TerminalTemplates[i] : nullptr;
    return nullptr;
}

HWND NewWindow(const TerminalTemplate* t, DLGPROC proc) {
    HWND w = (HWND)calloc(1, sizeof(HWND__));
    if (!w) return nullptr;
    w->pTemplate = t;
    w->pfnProc = proc;
    return w;
}

void ClearStatus();

void ClearStatusAtExit() { ClearStatus(); }

const TerminalTemplate* g_pStatus;  // the template of the status line shown

void ShowStatus() {
    if (!isatty(2)) return;
    static bool registered = false;
    if (!registered) {  // a run that ends with the window still up leaves no stray line
        registered = true;
        atexit(ClearStatusAtExit);
    }
    fputs("\r\033[K", stderr);
    fputs(g_pStatus->pszShown, stderr);
    fflush(stderr);
    g_bStatusShown = true;
}

void ClearStatus() {
    if (!g_bStatusShown) return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    g_bStatusShown = false;
}

// A label without its mnemonic marker ("&password" shows as "password").
void PutLabel(int fd, const char* text) {
    char line[256];
    size_t n = 0;
    for (const char* p = text; *p && n + 1 < sizeof line; ++p)
        if (*p != '&') line[n++] = *p;
    if (write(fd, line, n) < 0) return;
}

void Put(int fd, const char* text) {
    if (write(fd, text, strlen(text)) < 0) return;
}

// After an Esc: whether it began a key's escape sequence (an arrow key sends
// Esc [ D at once), which is then read up to its last byte and ignored. An Esc
// with nothing right behind it is the Esc key itself.
bool IsKeySequence(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 30) <= 0) return false;
    unsigned char c;
    if (read(fd, &c, 1) != 1) return false;
    if (c != '[' && c != 'O') return false;
    // Parameters and intermediates, then one final byte from '@' to '~'.
    while (poll(&p, 1, 30) > 0 && read(fd, &c, 1) == 1)
        if (c >= 0x40 && c <= 0x7E) break;
    return true;
}

// Shows the dialog on the terminal `fd` and reads the password. The terminal stops
// echoing before the prompt appears: the switch drops what was typed until then,
// and nothing typed once the prompt is visible may be lost. Returns IDOK or IDCANCEL.
int ReadPassword(int fd, const TerminalTemplate* t, char* buf, size_t cap) {
    struct termios saved, raw;
    const bool haveTermios = tcgetattr(fd, &saved) == 0;
    if (haveTermios) {
        raw = saved;
        raw.c_lflag &= (tcflag_t) ~(ECHO | ICANON | ISIG);
        raw.c_iflag &= (tcflag_t) ~(ICRNL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSAFLUSH, &raw);
    }
    Put(fd, "\r\n");
    Put(fd, t->pszShown);
    PutLabel(fd, t->pszLabel);
    Put(fd, " ");
    size_t len = 0;
    buf[0] = 0;
    int result = IDCANCEL;
    for (;;) {
        unsigned char c;
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0) break;                           // end of input: Cancel
        if (c == '\r' || c == '\n') { result = IDOK; break; }
        if (c == 0x1B && IsKeySequence(fd)) continue;    // a cursor or function key
        if (c == 0x1B || c == 0x04 || c == 0x03) break;  // Esc, Ctrl-D, Ctrl-C: Cancel
        if (c == 0x7F || c == 0x08) {
            if (len) { --len; Put(fd, "\b \b"); }
            continue;
        }
        if (len + 1 < cap) { buf[len++] = (char)c; Put(fd, "*"); }
    }
    buf[len] = 0;
    if (haveTermios) tcsetattr(fd, TCSADRAIN, &saved);
    Put(fd, "\r\n");
    return result;
}

}  // namespace

unsigned PlatformUpdateCount() { return g_nUpdates; }
unsigned PlatformMessageCount() { return g_nMessages; }
const char* PlatformLastMessage() { return g_szLastMessage; }
const char* PlatformLastCaption() { return g_szLastCaption; }

void PlatformScriptDialog(const char* typed, int button) {
    g_bScripted = true;
    lstrcpynA(g_szScriptTyped, typed ? typed : "", sizeof g_szScriptTyped);
    g_nScriptButton = button;
}

HWND WINAPI CreateDialogParamA(HINSTANCE, LPCSTR lpTemplateName, HWND, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam) {
    const TerminalTemplate* t = FindTemplate(lpTemplateName, TEMPLATE_STATUS);
    if (FaultCheck(FAULT_CREATEDIALOG) || !t) {
        SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
        return nullptr;
    }
    HWND w = NewWindow(t, lpDialogFunc);
    if (!w) return nullptr;
    if (lpDialogFunc) lpDialogFunc(w, WM_INITDIALOG, 0, dwInitParam);
    g_pStatus = t;
    ShowStatus();
    return w;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    if (!hWnd) return FALSE;
    ++g_nUpdates;  // nothing to paint on a terminal line
    return TRUE;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    if (!hWnd) return FALSE;
    if (hWnd->pTemplate->nKind == TEMPLATE_STATUS) ClearStatus();
    free(hWnd);
    return TRUE;
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR lpTemplateName, HWND, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam) {
    const TerminalTemplate* t = FindTemplate(lpTemplateName, TEMPLATE_PROMPT);
    if (FaultCheck(FAULT_DIALOGBOX) || !t || !lpDialogFunc) {
        SetLastError(1814);
        return -1;
    }
    if (g_bScripted) {  // tests: the text and the button come from PlatformScriptDialog
        g_bScripted = false;
        HWND w = NewWindow(t, lpDialogFunc);
        if (!w) return -1;
        lpDialogFunc(w, WM_INITDIALOG, 0, dwInitParam);
        lstrcpynA(w->szEdit, g_szScriptTyped, sizeof w->szEdit);
        lpDialogFunc(w, WM_COMMAND, MAKEWPARAM(g_nScriptButton, 0), 0);
        const INT_PTR result = w->bEnded ? w->nResult : -1;
        free(w);
        return result;
    }
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {  // no terminal to show the dialog on
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    HWND w = NewWindow(t, lpDialogFunc);
    if (!w) {
        close(fd);
        return -1;
    }
    const bool hadStatus = g_bStatusShown;  // the dialog shares the terminal with it
    ClearStatus();
    lpDialogFunc(w, WM_INITDIALOG, 0, dwInitParam);
    while (!w->bEnded) {
        const int button = ReadPassword(fd, t, w->szEdit, sizeof w->szEdit);
        lpDialogFunc(w, WM_COMMAND, MAKEWPARAM(button, 0), 0);
    }
    close(fd);
    if (hadStatus) ShowStatus();  // the progress window stays until it is destroyed
    const INT_PTR result = w->nResult;
    free(w);
    return result;
}

BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
    if (!hDlg) return FALSE;
    hDlg->bEnded = true;
    hDlg->nResult = nResult;
    return TRUE;
}

UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
    if (!lpString || cchMax <= 0) return 0;
    lpString[0] = 0;
    if (!hDlg || hDlg->pTemplate->nKind != TEMPLATE_PROMPT || nIDDlgItem != hDlg->pTemplate->nEditId) return 0;
    lstrcpynA(lpString, hDlg->szEdit, cchMax);
    return (UINT)strlen(lpString);
}

int WINAPI MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT) {
    ++g_nMessages;
    lstrcpynA(g_szLastMessage, lpText ? lpText : "", sizeof g_szLastMessage);
    lstrcpynA(g_szLastCaption, lpCaption ? lpCaption : "", sizeof g_szLastCaption);
    const bool hadStatus = g_bStatusShown;
    ClearStatus();
    fprintf(stderr, "%s: %s\n", lpCaption ? lpCaption : "Error", lpText ? lpText : "");
    fflush(stderr);
    if (hadStatus) ShowStatus();
    return IDOK;
}
