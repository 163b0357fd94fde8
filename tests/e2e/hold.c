// SPDX-License-Identifier: Zlib
/* A program that keeps a file held after the setup's program has ended, for the
 * end-to-end tests under Wine, as a scanner or a process that still maps its image
 * would.
 *
 * Started by the loader (no arguments), it starts a copy of itself with the
 * argument "hold" and ends as soon as that copy holds its files. The copy opens
 * held.txt beside itself without sharing, keeps it (and its own image, which a
 * running program holds) for the milliseconds that the digits of its file name
 * give ("hold1000.exe": one second), and ends. Each step is a line in the file
 * named by E2E_HOLD_LOG: "holding" once the copy has the file, "ended" as the
 * starter ends, "released" when the copy has let go; a failure is a line
 * "failed: <what> <error>" and exit status 1. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Log(const char* line) {
    const char* path = getenv("E2E_HOLD_LOG");
    if (!path || !*path) return;
    FILE* f = fopen(path, "ab");
    if (!f) return;
    fprintf(f, "%s\n", line);
    fclose(f);
}

static int Fail(const char* what) {
    char line[300];
    snprintf(line, sizeof line, "failed: %s %lu", what, (unsigned long)GetLastError());
    Log(line);
    return 1;
}

/* The event by which the copy tells its starter that it holds the file. */
static void EventName(char* name, size_t cap, DWORD starter) {
    snprintf(name, cap, "e2e-hold-%lu", (unsigned long)starter);
}

int main(int argc, char** argv) {
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(NULL, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return Fail("GetModuleFileNameA");
    char* base = strrchr(self, '\\');
    base = base ? base + 1 : self;
    char eventName[64];

    if (argc == 3 && strcmp(argv[1], "hold") == 0) {
        unsigned long ms = 0;
        for (const char* p = base; *p; ++p)
            if (*p >= '0' && *p <= '9') ms = ms * 10 + (unsigned long)(*p - '0');
        char held[MAX_PATH + 16];
        snprintf(held, sizeof held, "%.*s\\held.txt", (int)(base - self - 1), self);
        HANDLE file = CreateFileA(held, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE) return Fail("CreateFileA held.txt");
        Log("holding");
        EventName(eventName, sizeof eventName, (DWORD)strtoul(argv[2], NULL, 10));
        HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName);
        if (!ready) return Fail("OpenEventA");
        SetEvent(ready);
        CloseHandle(ready);
        Sleep(ms);
        CloseHandle(file);
        Log("released");
        return 0;
    }

    EventName(eventName, sizeof eventName, GetCurrentProcessId());
    HANDLE ready = CreateEventA(NULL, TRUE, FALSE, eventName);
    if (!ready) return Fail("CreateEventA");
    char commandLine[MAX_PATH + 64];
    snprintf(commandLine, sizeof commandLine, "\"%s\" hold %lu", self, (unsigned long)GetCurrentProcessId());
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(self, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return Fail("CreateProcessA");
    HANDLE both[2] = {ready, pi.hProcess};
    const DWORD woke = WaitForMultipleObjects(2, both, FALSE, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(ready);
    if (woke != WAIT_OBJECT_0) return Fail("the copy did not hold held.txt");
    Log("ended");
    return 0;
}
