// SPDX-License-Identifier: Zlib
/* Starts a Windows program by a path given exactly, for the end-to-end tests
 * under Wine, where a name outside the ANSI code page may not survive Wine's own
 * command line from Unix. The path comes as the hexadecimal digits of its UTF-8
 * bytes, which every command line carries intact.
 *
 *   e2e_launch HEX [NAME=VALUE ...]
 *                           starts the program at that path with CreateProcessW (no
 *                           arguments, this process's environment with each
 *                           NAME=VALUE set in it, and its current folder), waits
 *                           for it and exits with its exit code; Wine gives a
 *                           program started from Unix TEMP and TMP from the
 *                           prefix's registry, whatever the Unix environment says,
 *                           but a program it starts gets them as they are set here
 *   e2e_launch --short HEX  prints the short form of that path (GetShortPathNameW)
 *                           as the hexadecimal digits of its UTF-8 bytes
 *
 * Exit status 120: usage; 121: the path cannot be decoded; 122: the program
 * cannot be started or its short form cannot be had (the error is on stderr). */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* The wide path whose UTF-8 bytes `hex` spells; 0 when it spells none. */
static int Decode(const char* hex, WCHAR* wide, int cap) {
    char bytes[4 * MAX_PATH];
    size_t n = 0;
    const size_t len = strlen(hex);
    if (len == 0 || len % 2 || len / 2 >= sizeof bytes) return 0;
    for (size_t i = 0; i < len; i += 2) {
        const int hi = Nibble(hex[i]), lo = Nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return 0;
        bytes[n++] = (char)(hi * 16 + lo);
    }
    bytes[n] = 0;
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, -1, wide, cap) > 0;
}

static int PrintShort(const WCHAR* path) {
    WCHAR shortPath[4 * MAX_PATH];
    const DWORD n = GetShortPathNameW(path, shortPath, sizeof shortPath / sizeof *shortPath);
    if (n == 0 || n >= sizeof shortPath / sizeof *shortPath) {
        fprintf(stderr, "e2e_launch: GetShortPathNameW failed (%lu)\n", (unsigned long)GetLastError());
        return 122;
    }
    char utf8[12 * MAX_PATH];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, shortPath, -1, utf8, sizeof utf8, NULL, NULL);
    if (bytes <= 0) return 122;
    for (int i = 0; i < bytes - 1; ++i) printf("%02x", (unsigned char)utf8[i]);
    printf("\n");
    return 0;
}

static int Launch(const WCHAR* path) {
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(path, NULL, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "e2e_launch: CreateProcessW failed (%lu)\n", (unsigned long)GetLastError());
        return 122;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return (int)code;
}

/* Sets NAME=VALUE in this process's environment; 0 when `setting` is no such pair. */
static int SetVariable(char* setting) {
    char* equals = strchr(setting, '=');
    if (equals == NULL || equals == setting) return 0;
    *equals = 0;
    const BOOL set = SetEnvironmentVariableA(setting, equals + 1);
    *equals = '=';
    return set;
}

int main(int argc, char** argv) {
    const int toShort = argc >= 2 && strcmp(argv[1], "--short") == 0;
    if (argc < 2 || (toShort && argc != 3)) {
        fprintf(stderr, "usage: e2e_launch --short HEX | e2e_launch HEX [NAME=VALUE ...]\n");
        return 120;
    }
    const int hexAt = toShort ? 2 : 1;
    WCHAR path[4 * MAX_PATH];
    if (!Decode(argv[hexAt], path, sizeof path / sizeof *path)) {
        fprintf(stderr, "e2e_launch: %s is no UTF-8 path in hexadecimal\n", argv[hexAt]);
        return 121;
    }
    if (toShort) return PrintShort(path);
    for (int i = 2; i < argc; ++i) {
        if (!SetVariable(argv[i])) {
            fprintf(stderr, "e2e_launch: %s is no NAME=VALUE that can be set\n", argv[i]);
            return 120;
        }
    }
    return Launch(path);
}
