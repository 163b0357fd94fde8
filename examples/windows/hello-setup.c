// SPDX-License-Identifier: Zlib
/* The example setup program for Windows: says hello and lists the files beside it.
   It prints to its console and, when SETUP_EXAMPLE_REPORT names a file, writes the
   same lines there (a console of its own may close before anyone reads it). */
#include <windows.h>
#include <stdio.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

static FILE* report;

static void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    if (report) {
        va_start(args, format);
        vfprintf(report, format, args);
        va_end(args);
    }
}

int main(void) {
    const char* reportPath = getenv("SETUP_EXAMPLE_REPORT");
    if (reportPath && *reportPath) report = fopen(reportPath, "w");
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 1;
    char* slash = strrchr(self, '\\');
    if (slash) *slash = 0;
    say("Hello from the example setup, running from %s\n", self);
    say("Files beside me:\n");
    char pattern[MAX_PATH + 4];
    snprintf(pattern, sizeof pattern, "%s\\*", self);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern, &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                say("  %-20s %8lu bytes\n", fd.cFileName, (unsigned long)fd.nFileSizeLow);
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    char data[MAX_PATH + 16];
    snprintf(data, sizeof data, "%s\\readme.txt", self);
    FILE* f = fopen(data, "r");
    if (f) {
        char line[200];
        if (fgets(line, sizeof line, f)) say("The data file says: %s", line);
        fclose(f);
    }
    fflush(stdout);
    if (report) fclose(report);
    return 0;
}
