// SPDX-License-Identifier: Zlib
/* Lists the windows of one program, as the dialog tests see them under Wine.

   usage: ui-inspect PROGRAM.exe

   For every top-level window whose process runs an executable of that file name
   (any folder, case ignored) it prints one line, then one line per child control:

     W <tab> hwnd <tab> owner <tab> visible <tab> class <tab> title <tab> focus
       <tab> active <tab> left,top,right,bottom <tab> close box
       <tab> caption text width <tab> caption width
     C <tab> hwnd <tab> parent <tab> id <tab> class <tab> style
       <tab> left,top,right,bottom <tab> password char <tab> text length
       <tab> text width <tab> client width <tab> text

   Handles and styles are hexadecimal; rectangles are in screen coordinates (the
   close box is the caption's close button, all zero when there is none); the
   password character is a number (0 for controls that show their text); focus and
   active are the focus window and the active window of the window's thread (0 when
   there is none). The texts are read with WM_GETTEXT, so a control shows what it
   holds, not what it paints.

   The widths are in pixels, to tell whether a text fits where it is drawn: a
   control's text is measured in the control's own font (WM_GETFONT; the system
   font when it has none), without the '&' that marks a mnemonic, by ui-measure.dll
   (measure_hook.c, beside this program) inside the program's own process, beside
   the width of the control's client area; the title in the system's caption font,
   beside the caption's room for it: the title bar from its left end (past the
   system menu) to the close box, or to its right end when it has none. A width
   that cannot be measured is -1. Exit status: 0, 1 when ui-measure.dll cannot be
   loaded, 2 on a usage error, 3 when the windows cannot be listed; each failure
   names on stderr the call that failed and the system's error. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static const char* g_program;

/* Measuring a control's text in its own process (measure_hook.c). */
#define MEASURE_MESSAGE "ui-inspect-measure"
#define MEASURE_MAPPING "ui-inspect-measure-width"
static HMODULE g_measureDll;
static HOOKPROC g_measureHook;
static UINT g_measureMessage;
static volatile LONG* g_measured;

static const char* BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;
    return base;
}

static int OfProgram(HWND hwnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return 0;
    char image[MAX_PATH];
    DWORD size = sizeof image;
    const BOOL ok = QueryFullProcessImageNameA(process, 0, image, &size);
    CloseHandle(process);
    return ok && lstrcmpiA(BaseName(image), g_program) == 0;
}

/* The window's text without tabs or line breaks, which the output uses. */
static LRESULT ReadText(HWND hwnd, char* text, int cap) {
    DWORD_PTR length = 0;
    text[0] = 0;
    if (!SendMessageTimeoutA(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length))
        return -1;
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, (WPARAM)cap, (LPARAM)text, SMTO_ABORTIFHUNG, 2000,
                             &copied))
        text[0] = 0;
    text[cap - 1] = 0;
    for (char* p = text; *p; ++p)
        if (*p == '\t' || *p == '\r' || *p == '\n') *p = ' ';
    return (LRESULT)length;
}

/* The width of the control's text in its own font, measured in its own thread
   by the hook, which is set on that thread the first time; -1 when it cannot be. */
static long ControlTextWidth(HWND control) {
    static DWORD hookedThread;
    static HHOOK hook;
    const DWORD thread = GetWindowThreadProcessId(control, NULL);
    if (thread != hookedThread) {
        if (hook) UnhookWindowsHookEx(hook);
        hook = SetWindowsHookExA(WH_CALLWNDPROC, g_measureHook, g_measureDll, thread);
        hookedThread = hook ? thread : 0;
        if (!hook) return -1;
    }
    *g_measured = -1;
    DWORD_PTR unused;
    if (!SendMessageTimeoutA(control, g_measureMessage, 0, 0, SMTO_ABORTIFHUNG, 5000, &unused)) return -1;
    return *g_measured;
}

/* The width of `text` in the system's caption font, measured here. */
static long CaptionTextWidth(const char* text) {
    NONCLIENTMETRICSA metrics;
    memset(&metrics, 0, sizeof metrics);
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return -1;
    HFONT font = CreateFontIndirectA(&metrics.lfCaptionFont);
    HDC dc = GetDC(NULL);
    long width = -1;
    if (font && dc) {
        HGDIOBJ old = SelectObject(dc, font);
        SIZE size;
        if (GetTextExtentPoint32A(dc, text, lstrlenA(text), &size)) width = size.cx;
        SelectObject(dc, old);
    }
    if (dc) ReleaseDC(NULL, dc);
    if (font) DeleteObject(font);
    return width;
}

static BOOL CALLBACK ListChild(HWND child, LPARAM unused) {
    (void)unused;
    char cls[64] = "", text[512];
    GetClassNameA(child, cls, sizeof cls);
    DWORD_PTR passwordChar = 0;
    if (lstrcmpiA(cls, "Edit") == 0)
        SendMessageTimeoutA(child, EM_GETPASSWORDCHAR, 0, 0, SMTO_ABORTIFHUNG, 2000, &passwordChar);
    const LRESULT length = ReadText(child, text, sizeof text);
    RECT r = {0, 0, 0, 0};
    GetWindowRect(child, &r);
    const LONG style = GetWindowLongA(child, GWL_STYLE);
    const long textWidth = ControlTextWidth(child);
    RECT client = {0, 0, 0, 0};
    GetClientRect(child, &client);
    printf("C\t%p\t%p\t%d\t%s\t%lx\t%ld,%ld,%ld,%ld\t%lu\t%ld\t%ld\t%ld\t%s\n", (void*)child,
           (void*)GetParent(child), GetDlgCtrlID(child), cls, (unsigned long)style, r.left, r.top, r.right,
           r.bottom, (unsigned long)passwordChar, (long)length, textWidth, client.right - client.left, text);
    return TRUE;
}

static LRESULT HitTest(HWND hwnd, LONG x, LONG y) {
    DWORD_PTR hit = HTNOWHERE;
    SendMessageTimeoutA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 2000, &hit);
    return (LRESULT)hit;
}

static BOOL CALLBACK ListTop(HWND hwnd, LPARAM unused) {
    (void)unused;
    if (!OfProgram(hwnd)) return TRUE;
    char cls[64] = "", title[512];
    GetClassNameA(hwnd, cls, sizeof cls);
    ReadText(hwnd, title, sizeof title);
    GUITHREADINFO gui;
    memset(&gui, 0, sizeof gui);
    gui.cbSize = sizeof gui;
    GetGUIThreadInfo(GetWindowThreadProcessId(hwnd, NULL), &gui);
    RECT r = {0, 0, 0, 0};
    GetWindowRect(hwnd, &r);
    /* The close box of the caption, in screen coordinates, found by asking the
       window what lies under the points of its title bar, from the right end until
       the box has been passed; zero when there is none. */
    RECT close = {0, 0, 0, 0};
    TITLEBARINFO bar;
    memset(&bar, 0, sizeof bar);
    bar.cbSize = sizeof bar;
    if ((GetWindowLongA(hwnd, GWL_STYLE) & WS_SYSMENU) && GetTitleBarInfo(hwnd, &bar)) {
        const LONG y = (bar.rcTitleBar.top + bar.rcTitleBar.bottom) / 2;
        for (LONG x = bar.rcTitleBar.right - 1; x >= bar.rcTitleBar.left; --x) {
            if (HitTest(hwnd, x, y) == HTCLOSE) {
                if (!close.right) close.right = x + 1;
                close.left = x;
            } else if (close.right) {
                break;
            }
        }
        if (close.right) {
            const LONG x = (close.left + close.right) / 2;
            for (LONG yy = r.top; yy < bar.rcTitleBar.bottom; ++yy) {
                if (HitTest(hwnd, x, yy) != HTCLOSE) continue;
                if (!close.bottom) close.top = yy;
                close.bottom = yy + 1;
            }
        }
    }
    /* The title in the caption font, and the room the caption leaves it. */
    long captionText = -1, captionRoom = -1;
    if ((GetWindowLongA(hwnd, GWL_STYLE) & WS_CAPTION) == WS_CAPTION && GetTitleBarInfo(hwnd, &bar)) {
        captionText = CaptionTextWidth(title);
        captionRoom = (close.right ? close.left : bar.rcTitleBar.right) - bar.rcTitleBar.left;
    }
    printf("W\t%p\t%p\t%d\t%s\t%s\t%p\t%p\t%ld,%ld,%ld,%ld\t%ld,%ld,%ld,%ld\t%ld\t%ld\n", (void*)hwnd,
           (void*)GetWindow(hwnd, GW_OWNER), IsWindowVisible(hwnd) ? 1 : 0, cls, title,
           (void*)gui.hwndFocus, (void*)gui.hwndActive, r.left, r.top, r.right, r.bottom,
           close.left, close.top, close.right, close.bottom, captionText, captionRoom);
    EnumChildWindows(hwnd, ListChild, 0);
    return TRUE;
}

/* Says which call of setting up the measuring failed, with the system's error as
   that call left it; the exit status of that failure. */
static int SetupFailed(const char* dll, const char* call) {
    fprintf(stderr, "ui-inspect: cannot set up the measuring of texts with %s: %s failed (error %lu)\n", dll, call,
            (unsigned long)GetLastError());
    fflush(stderr);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: ui-inspect PROGRAM.exe\n");
        return 2;
    }
    g_program = argv[1];
    char dll[MAX_PATH + 16];
    const DWORD n = GetModuleFileNameA(NULL, dll, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return SetupFailed("ui-measure.dll", "GetModuleFileNameA");
    char* base = dll + n;
    while (base > dll && base[-1] != '\\' && base[-1] != '/') --base;
    lstrcpyA(base, "ui-measure.dll");
    g_measureDll = LoadLibraryA(dll);
    if (!g_measureDll) return SetupFailed(dll, "LoadLibraryA");
    g_measureHook = (HOOKPROC)(void*)GetProcAddress(g_measureDll, "MeasureHook");
    if (!g_measureHook) return SetupFailed(dll, "GetProcAddress(MeasureHook)");
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, sizeof(LONG), MEASURE_MAPPING);
    if (!mapping) return SetupFailed(dll, "CreateFileMappingA");
    g_measured = (volatile LONG*)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(LONG));
    if (!g_measured) return SetupFailed(dll, "MapViewOfFile");
    g_measureMessage = RegisterWindowMessageA(MEASURE_MESSAGE);
    if (!g_measureMessage) return SetupFailed(dll, "RegisterWindowMessageA");
    if (!EnumWindows(ListTop, 0)) {
        fprintf(stderr, "ui-inspect: EnumWindows failed (error %lu)\n", (unsigned long)GetLastError());
        fflush(stderr);
        return 3;
    }
    if (fflush(stdout) != 0) {
        fprintf(stderr, "ui-inspect: cannot write the list of windows\n");
        fflush(stderr);
        return 3;
    }
    return 0;
}
