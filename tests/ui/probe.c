// SPDX-License-Identifier: Zlib
/* A setup program for the dialog tests: it records that it ran. It appends one
   line to the file that SETUP_UI_MARKER names: its own directory, a tab, and the
   first line of data.txt beside it (which shows that the data file was unpacked
   before the program started). Without SETUP_UI_MARKER it exits with 2. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    const char* markerPath = getenv("SETUP_UI_MARKER");
    if (!markerPath || !*markerPath) return 2;
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 1;
    char* slash = strrchr(self, '\\');
    if (slash) *slash = 0;

    char data[200] = "";
    char dataPath[MAX_PATH + 16];
    snprintf(dataPath, sizeof dataPath, "%s\\data.txt", self);
    FILE* f = fopen(dataPath, "r");
    if (f) {
        if (!fgets(data, sizeof data, f)) data[0] = 0;
        fclose(f);
    }
    data[strcspn(data, "\r\n")] = 0;

    FILE* marker = fopen(markerPath, "a");
    if (!marker) return 1;
    fprintf(marker, "%s\t%s\n", self, data);
    return fclose(marker) == 0 ? 0 : 1;
}
