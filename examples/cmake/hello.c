// SPDX-License-Identifier: Zlib
/* The example program of examples/cmake, for Linux and Windows: says hello from
   the folder it runs from (where the setup unpacked it) and reads the first line
   of readme.txt beside it. When SETUP_EXAMPLE_REPORT names a file, it writes the
   same lines there too (a console of its own may close before anyone reads it). */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#define SEPARATOR '\\'
#else
#include <unistd.h>
#define SEPARATOR '/'
#endif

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
    char self[4096];
#ifdef _WIN32
    DWORD n = GetModuleFileNameA(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 1;
#else
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;
#endif
    char* slash = strrchr(self, SEPARATOR);
    if (slash) *slash = 0;
    say("Hello from the example program, running from %s\n", self);
    char path[4096 + 16];
    snprintf(path, sizeof path, "%s%creadme.txt", self, SEPARATOR);
    FILE* f = fopen(path, "r");
    char line[200];
    if (f && fgets(line, sizeof line, f)) say("readme.txt says: %s", line);
    else say("readme.txt is missing\n");
    if (f) fclose(f);
    fflush(stdout);
    if (report) fclose(report);
    return 0;
}
