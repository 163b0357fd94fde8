// Which entry names may be unpacked.
//
// An entry name is appended to the destination directory. A name that could lead
// outside it, or that Windows would quietly change into another file (a device, a
// trailing dot or space, a stream after ':'), is refused; so is a name without its
// terminator inside the field. A name may hold inner separators: it then unpacks
// only where that folder already exists under the destination.
#include "archive.h"

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool SameName(const char* p, int n, const char* word) {
    int i = 0;
    for (; i < n && word[i]; ++i)
        if (Upper(p[i]) != word[i]) return false;
    return i == n && !word[i];
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension.
bool IsDeviceName(const char* p, int n) {
    int base = 0;
    while (base < n && p[base] != '.') ++base;
    while (base > 0 && p[base - 1] == ' ') --base;
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* d : kDevices)
        if (SameName(p, base, d)) return true;
    if (base == 4 && p[3] >= '1' && p[3] <= '9' &&
        (SameName(p, 3, "COM") || SameName(p, 3, "LPT")))
        return true;
    return false;
}

bool IsSafeComponent(const char* p, int n) {
    if (n == 0) return false;                                  // empty, or doubled separator
    if (n == 1 && p[0] == '.') return false;                   // "."
    if (n == 2 && p[0] == '.' && p[1] == '.') return false;    // ".."
    if (p[n - 1] == '.' || p[n - 1] == ' ') return false;      // Windows drops these
    return !IsDeviceName(p, n);
}

}  // namespace

int IsSafeEntryName(const char* name, int nField) {
    int len = 0;
    while (len < nField && name[len]) ++len;
    if (len == 0 || len >= nField) return 0;  // empty, or no terminator in the field
    if (IsSeparator(name[0])) return 0;        // absolute, or a UNC prefix
    for (int i = 0; i < len; ++i) {
        const unsigned char c = (unsigned char)name[i];
        if (c < 0x20 || c == 0x7F) return 0;   // control characters
        if (c == ':') return 0;                // drive letters and alternate streams
        if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return 0;
    }
    int start = 0;
    for (int i = 0; i <= len; ++i) {
        if (i == len || IsSeparator(name[i])) {
            if (!IsSafeComponent(name + start, i - start)) return 0;
            start = i + 1;
        }
    }
    return 1;
}
