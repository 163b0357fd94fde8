/* The example setup program for Windows: says hello and lists the files beside it.
   A console program, so that its output shows where it was started from. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 1;
    char* slash = strrchr(self, '\\');
    if (slash) *slash = 0;
    printf("Hello from the example setup, running from %s\n", self);
    printf("Files beside me:\n");
    char pattern[MAX_PATH + 4];
    snprintf(pattern, sizeof pattern, "%s\\*", self);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern, &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                printf("  %-20s %8lu bytes\n", fd.cFileName, (unsigned long)fd.nFileSizeLow);
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    char data[MAX_PATH + 16];
    snprintf(data, sizeof data, "%s\\readme.txt", self);
    FILE* f = fopen(data, "r");
    if (f) {
        char line[200];
        if (fgets(line, sizeof line, f)) printf("The data file says: %s", line);
        fclose(f);
    }
    fflush(stdout);
    return 0;
}
