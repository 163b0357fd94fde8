// SPDX-License-Identifier: Zlib
// Which entry names may be unpacked, and why the others may not.
//
// An entry name is appended to the destination directory. A name that could lead
// outside it, or that Windows would quietly change into another file (a device, a
// trailing dot or space, a stream after ':'), is refused; so is a name without its
// terminator inside the field. A name may hold inner separators: it then unpacks
// only where that folder already exists under the destination.
#include "archive.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Whether the n bytes at p are `word` (in small letters), the letters A-Z in
// either case.
bool SameName(const char* p, int n, const char* word) {
    int i = 0;
    for (; i < n && word[i]; ++i)
        if (FoldLetter(p[i]) != word[i]) return false;
    return i == n && !word[i];
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension.
bool IsDeviceName(const char* p, int n) {
    int base = 0;
    while (base < n && p[base] != '.') ++base;
    while (base > 0 && p[base - 1] == ' ') --base;
    static const char* const kDevices[] = {"con", "prn", "aux", "nul"};
    for (const char* d : kDevices)
        if (SameName(p, base, d)) return true;
    if (base == 4 && p[3] >= '1' && p[3] <= '9' &&
        (SameName(p, 3, "com") || SameName(p, 3, "lpt")))
        return true;
    return false;
}

// One step of the name, between separators.
int32_t StepRefusal(const char* p, int n) {
    if (n == 0) return NAME_EMPTY_STEP;                                      // doubled separator
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return NAME_DOT_STEP;
    if (p[n - 1] == '.' || p[n - 1] == ' ') return NAME_TRAILING;            // Windows drops these
    return IsDeviceName(p, n) ? NAME_DEVICE : NAME_OK;
}

// The words of each reason, in the order of the codes. The words are held in the
// table itself, so that a program that never asks for them does not carry them.
// NAME_TOO_LONG's words give the limit as a number.
static_assert(ARCHIVE_NAME_FIELD - 1 == 259, "NAME_TOO_LONG's words name the field's limit");
const char kRefusalText[NAME_REFUSALS][68] = {
    "",
    "it is empty",
    "it is longer than the 259 bytes a name may have",
    "it begins with a folder separator (an absolute or network path)",
    "it holds a control character",
    "it holds ':' (a drive or a stream name)",
    "it holds a character that Windows does not allow in names",
    "it has an empty folder step (a doubled or trailing separator)",
    "it names a folder ('.' or '..')",
    "it ends in a dot or a space, which Windows drops",
    "it is a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9)",
};

}  // namespace

int32_t EntryNameRefusal(const char* name, int nField, int* pAt) {
    int at = 0;
    if (!pAt) pAt = &at;
    *pAt = 0;
    int len = 0;
    while (len < nField && name[len]) ++len;
    if (len == 0) return NAME_EMPTY;
    if (len >= nField) return NAME_TOO_LONG;          // no terminator in the field
    if (IsSeparator(name[0])) return NAME_ABSOLUTE;  // absolute, or a UNC prefix
    for (int i = 0; i < len; ++i) {
        const unsigned char c = (unsigned char)name[i];
        *pAt = i;
        if (c < 0x20 || c == 0x7F) return NAME_CONTROL;
        if (c == ':') return NAME_COLON;  // drive letters and alternate streams
        if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return NAME_FORBIDDEN;
    }
    int start = 0;
    for (int i = 0; i <= len; ++i) {
        if (i == len || IsSeparator(name[i])) {
            *pAt = start;
            const int32_t refusal = StepRefusal(name + start, i - start);
            if (refusal != NAME_OK) return refusal;
            start = i + 1;
        }
    }
    *pAt = 0;
    return NAME_OK;
}

const char* EntryNameRefusalText(int32_t refusal) {
    return refusal >= 0 && refusal < NAME_REFUSALS ? kRefusalText[refusal] : "";
}
