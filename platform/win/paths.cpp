// SPDX-License-Identifier: Zlib
// The loader's two starting paths on Windows, in a form the ANSI calls accept.
//
// The loader works with ANSI paths. GetTempPathA and GetModuleFileNameA replace
// every character that the ANSI code page lacks (by '?' or by a look-alike), so a
// folder named outside the code page, say a user profile named in Cyrillic on a
// Western system, comes back as a path that does not exist, or worse, that names
// another folder. Here the path is taken from the wide call instead, and when it
// does not make the trip through the code page unchanged, its short form (plain
// ASCII wherever the volume keeps short names) is used in its place.
#include "../platform.h"

namespace {

// Wide paths as the system gives them here: MAX_PATH characters and the terminator.
const DWORD kWideCap = MAX_PATH + 1;
// Their ANSI form: up to three bytes a character (UTF-8 as the ANSI code page).
const int kAnsiCap = 3 * kWideCap;

// `wide` in the ANSI code page, into `ansi` (kAnsiCap bytes). Returns its length
// when every character makes the trip there and back unchanged, else -1; with
// `lossy`, returns the length anyway, each character that the code page lacks
// written as '?' (never as a look-alike that could name another file).
int ToAnsi(LPCWSTR wide, char* ansi, bool lossy) {
    // UTF-8 as the code page takes neither a default character nor the flags.
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, utf8 ? (lossy ? 0 : WC_ERR_INVALID_CHARS) : WC_NO_BEST_FIT_CHARS,
                                      wide, -1, ansi, kAnsiCap, utf8 ? nullptr : "?",
                                      utf8 ? nullptr : &usedDefault);
    if (n <= 0) return -1;
    if (lossy) return n - 1;
    if (usedDefault) return -1;
    WCHAR back[kWideCap];
    if (MultiByteToWideChar(CP_ACP, 0, ansi, -1, back, kWideCap) <= 0) return -1;
    for (int i = 0;; ++i) {
        if (back[i] != wide[i]) return -1;
        if (!wide[i]) return n - 1;
    }
}

// Whether the ANSI call gives `wide` exactly.
bool Representable(LPCWSTR wide) {
    char ansi[kAnsiCap];
    return ToAnsi(wide, ansi, false) >= 0;
}

// Puts the ANSI form of `wide`, which does not make the trip, into `buffer`
// (nSize bytes): its short form when that one does; otherwise `wide` with '?' for
// what the code page lacks, a name that no file can have, so that whatever is
// tried with it fails as for a path that is not there. Returns the length, or
// more than nSize - 1 (with `buffer` empty) when it does not fit.
DWORD PutAnsiForm(LPCWSTR wide, LPSTR buffer, DWORD nSize) {
    char ansi[kAnsiCap];
    WCHAR shortWide[kWideCap];
    const DWORD s = GetShortPathNameW(wide, shortWide, kWideCap);
    int n = s > 0 && s < kWideCap ? ToAnsi(shortWide, ansi, false) : -1;
    if (n < 0) n = ToAnsi(wide, ansi, true);
    if (n < 0) {  // not even that: no name at all
        n = 0;
        ansi[0] = 0;
    }
    if ((DWORD)n >= nSize) {
        if (nSize) buffer[0] = 0;
        return (DWORD)n + 1;
    }
    lstrcpynA(buffer, ansi, (int)nSize);
    return (DWORD)n;
}

}  // namespace

DWORD PlatformGetTempPath(DWORD nSize, LPSTR buffer) {
    WCHAR wide[kWideCap];
    const DWORD n = GetTempPathW(kWideCap, wide);
    if (n == 0 || n >= kWideCap || Representable(wide)) return GetTempPathA(nSize, buffer);
    return PutAnsiForm(wide, buffer, nSize);
}

DWORD PlatformGetModuleFileName(HMODULE hModule, LPSTR buffer, DWORD nSize) {
    WCHAR wide[kWideCap];
    const DWORD n = GetModuleFileNameW(hModule, wide, kWideCap);
    if (n == 0 || n >= kWideCap || Representable(wide)) return GetModuleFileNameA(hModule, buffer, nSize);
    return PutAnsiForm(wide, buffer, nSize);
}
