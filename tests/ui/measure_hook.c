// SPDX-License-Identifier: Zlib
/* ui-measure.dll: measures a window's text inside the process that owns the
   window, for ui-inspect (window_query.c).

   A window's font (WM_GETFONT) is an object of its own process: another process
   can neither ask for it (Wine answers WM_GETFONT from elsewhere with null) nor
   draw with it. So ui-inspect hooks the thread of the windows it lists
   (WH_CALLWNDPROC with MeasureHook) and sends each window the registered message
   MEASURE_MESSAGE. The hook, running in that thread, measures the window's text
   as the window draws it: in its own font (the system font when it has none),
   with the '&' of a mnemonic left out unless the window is a static control with
   SS_NOPREFIX. It writes the width in pixels (-1 when it cannot be measured)
   into the shared memory named MEASURE_MAPPING, which ui-inspect reads. */
#include <windows.h>

#define MEASURE_MESSAGE "ui-inspect-measure"
#define MEASURE_MAPPING "ui-inspect-measure-width"

static LONG Measure(HWND hwnd) {
    char text[512], shown[512], cls[16] = "";
    GetWindowTextA(hwnd, text, sizeof text);
    GetClassNameA(hwnd, cls, sizeof cls);
    const int prefix = lstrcmpiA(cls, "Static") != 0 || !(GetWindowLongA(hwnd, GWL_STYLE) & SS_NOPREFIX);
    int n = 0;
    for (const char* p = text; *p; ++p) {
        if (prefix && *p == '&') {
            if (p[1] != '&') continue; /* "&x" shows x underlined, "&&" one '&' */
            ++p;
        }
        shown[n++] = *p;
    }
    shown[n] = 0;
    HFONT font = (HFONT)SendMessageA(hwnd, WM_GETFONT, 0, 0);
    HDC dc = GetDC(hwnd);
    if (!dc) return -1;
    LONG width = -1;
    HGDIOBJ old = SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(SYSTEM_FONT));
    SIZE size;
    if (old && GetTextExtentPoint32A(dc, shown, n, &size)) width = size.cx;
    if (old) SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return width;
}

__declspec(dllexport) LRESULT CALLBACK MeasureHook(int code, WPARAM wParam, LPARAM lParam) {
    static UINT message;
    if (!message) message = RegisterWindowMessageA(MEASURE_MESSAGE);
    const CWPSTRUCT* call = (const CWPSTRUCT*)lParam;
    if (code == HC_ACTION && call && call->message == message) {
        HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, MEASURE_MAPPING);
        if (mapping) {
            LONG* width = (LONG*)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(LONG));
            if (width) {
                *width = Measure(call->hwnd);
                UnmapViewOfFile(width);
            }
            CloseHandle(mapping);
        }
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}
