// SPDX-License-Identifier: Zlib
/* Reads a program's identity the way Windows programs (Explorer, the file's
 * Properties) read it, for the branding tests: the version information through
 * GetFileVersionInfoW and VerQueryValueW, and the icons through ExtractIconExW,
 * LoadImageW and the icon resources themselves.
 *
 * usage: brand-query FILE
 *
 * Prints, one item per line, in UTF-8:
 *   fixed FILE_VERSION PRODUCT_VERSION     e.g. "fixed 3.4.5.6 7.0.0.0"
 *   translation LANG CODEPAGE              e.g. "translation 0409 04b0"
 *   string KEY=VALUE                       each standard key the block holds
 *   icons COUNT                            the icon groups ExtractIconExW counts
 *   extract LARGE SMALL                    the sizes of the first group's icons
 *                                          that ExtractIconExW hands out
 *   load ID WIDTHxHEIGHT                   LoadImageW of group ID at the default size
 *   pick SIZE ID                           the image of group 1 that Windows picks
 *                                          for SIZE x SIZE (LookupIconIdFromDirectoryEx)
 *   image N ID WIDTH HEIGHT BYTES          each image of group 1, made into an
 *                                          icon by CreateIconFromResourceEx
 * Exit status 0 when everything could be read, 1 otherwise (a line "error ..."
 * says what failed).
 */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <wchar.h>

static int failures = 0;

static void Fail(const char* what) {
    printf("error %s (%lu)\n", what, (unsigned long)GetLastError());
    failures++;
}

static void PrintUtf8(const wchar_t* s) {
    char buf[2048];
    int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, buf, sizeof buf, NULL, NULL);
    if (n <= 0) buf[0] = 0;
    fputs(buf, stdout);
}

static void IconSize(HICON icon, int* width, int* height) {
    ICONINFO info;
    BITMAP bm;
    *width = *height = 0;
    if (!icon || !GetIconInfo(icon, &info)) return;
    if (GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm)) {
        *width = bm.bmWidth;
        *height = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
    }
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
}

static void Version(const wchar_t* file) {
    static const wchar_t* const keys[] = {L"ProductName", L"ProductVersion", L"FileVersion", L"CompanyName",
                                          L"FileDescription", L"LegalCopyright", L"LegalTrademarks",
                                          L"OriginalFilename", L"InternalName", L"Comments"};
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(file, &handle);
    if (!size) {
        Fail("GetFileVersionInfoSizeW");
        return;
    }
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    if (!block || !GetFileVersionInfoW(file, 0, size, block)) {
        Fail("GetFileVersionInfoW");
        return;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT len = 0;
    if (VerQueryValueW(block, L"\\", (void**)&fixed, &len) && fixed && len >= sizeof *fixed) {
        printf("fixed %u.%u.%u.%u %u.%u.%u.%u\n", (unsigned)HIWORD(fixed->dwFileVersionMS),
               (unsigned)LOWORD(fixed->dwFileVersionMS), (unsigned)HIWORD(fixed->dwFileVersionLS),
               (unsigned)LOWORD(fixed->dwFileVersionLS), (unsigned)HIWORD(fixed->dwProductVersionMS),
               (unsigned)LOWORD(fixed->dwProductVersionMS), (unsigned)HIWORD(fixed->dwProductVersionLS),
               (unsigned)LOWORD(fixed->dwProductVersionLS));
    } else {
        Fail("VerQueryValueW fixed");
    }
    WORD* translation = NULL;
    if (!VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void**)&translation, &len) || len < 4) {
        Fail("VerQueryValueW translation");
        return;
    }
    printf("translation %04x %04x\n", translation[0], translation[1]);
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
        wchar_t path[128];
        wchar_t* value = NULL;
        swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], keys[i]);
        if (VerQueryValueW(block, path, (void**)&value, &len) && value) {
            fputs("string ", stdout);
            PrintUtf8(keys[i]);
            fputs("=", stdout);
            PrintUtf8(value);
            fputs("\n", stdout);
        }
    }
}

static void Icons(const wchar_t* file) {
    HICON large = NULL, small = NULL;
    int w1, h1, w2, h2;
    printf("icons %u\n", ExtractIconExW(file, -1, NULL, NULL, 0));
    if (ExtractIconExW(file, 0, &large, &small, 1) == 0 || !large) {
        Fail("ExtractIconExW");
    } else {
        IconSize(large, &w1, &h1);
        IconSize(small, &w2, &h2);
        printf("extract %dx%d %dx%d\n", w1, h1, w2, h2);
    }
    HMODULE module = LoadLibraryExW(file, NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        Fail("LoadLibraryExW");
        return;
    }
    static const WORD groups[] = {1, 2, 220};
    for (size_t g = 0; g < 3; ++g) {
        HICON icon = (HICON)LoadImageW(module, MAKEINTRESOURCEW(groups[g]), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
        int w = 0, h = 0;
        IconSize(icon, &w, &h);
        printf("load %u %dx%d\n", groups[g], w, h);
        if (icon) DestroyIcon(icon);
    }
    HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
    BYTE* dir = group ? (BYTE*)LockResource(LoadResource(module, group)) : NULL;
    if (!dir) {
        Fail("icon group 1");
        return;
    }
    static const int sizes[] = {16, 32, 48, 256};
    for (size_t s = 0; s < 4; ++s)
        printf("pick %d %d\n", sizes[s], LookupIconIdFromDirectoryEx(dir, TRUE, sizes[s], sizes[s], 0));
    unsigned count = dir[4] | (dir[5] << 8);
    for (unsigned i = 0; i < count; ++i) {
        const BYTE* e = dir + 6 + 14 * i;
        WORD id = (WORD)(e[12] | (e[13] << 8));
        HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));
        DWORD bytes = res ? SizeofResource(module, res) : 0;
        BYTE* data = res ? (BYTE*)LockResource(LoadResource(module, res)) : NULL;
        int w = 0, h = 0;
        if (data) {
            HICON icon = CreateIconFromResourceEx(data, bytes, TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
            IconSize(icon, &w, &h);
            if (icon) DestroyIcon(icon);
        }
        printf("image %u %u %d %d %lu\n", i + 1, id, w, h, (unsigned long)bytes);
    }
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fputs("usage: brand-query FILE\n", stderr);
        return 2;
    }
    Version(argv[1]);
    Icons(argv[1]);
    return failures ? 1 : 0;
}
