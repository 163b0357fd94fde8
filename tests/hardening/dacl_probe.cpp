// SPDX-License-Identifier: Zlib
// dacl_probe (Windows): makes the loader's temporary directory with the loader's
// own CreateLoaderTempDir, a file inside it, and prints whether the process runs
// elevated and both access lists as SDDL, then removes both:
//
//   elevated 1
//   dir D:P(A;OICI;FA;;;OW)...
//   file D:...
//
// With the argument "keep" both stay, and "kept PATH" names the directory.
// Exit code 0, or 1 when the directory or the file could not be made.
#include "../../loader/globals.h"

#include <sddl.h>
#include <stdio.h>

namespace {

bool Elevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION e = {};
    DWORD size = 0;
    const BOOL ok = GetTokenInformation(token, TokenElevation, &e, sizeof e, &size);
    CloseHandle(token);
    return ok && e.TokenIsElevated;
}

void PrintDacl(const char* label, const char* path) {
    DWORD need = 0;
    GetFileSecurityA(path, DACL_SECURITY_INFORMATION, nullptr, 0, &need);
    char* text = nullptr;
    PSECURITY_DESCRIPTOR sd = need ? (PSECURITY_DESCRIPTOR)LocalAlloc(LPTR, need) : nullptr;
    if (sd && GetFileSecurityA(path, DACL_SECURITY_INFORMATION, sd, need, &need) &&
        ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
        printf("%s %s\n", label, text);
        LocalFree(text);
    } else {
        printf("%s unreadable (error %lu)\n", label, GetLastError());
    }
    if (sd) LocalFree(sd);
}

}  // namespace

int main(int argc, char** argv) {
    const bool keep = argc > 1 && lstrcmpA(argv[1], "keep") == 0;  // leave both in place
    printf("elevated %d\n", Elevated() ? 1 : 0);
    char dir[MAX_PATH];
    if (!CreateLoaderTempDir(dir)) {
        printf("no directory (error %lu)\n", GetLastError());
        return 1;
    }
    PrintDacl("dir", dir);
    char file[MAX_PATH + 8];
    lstrcpyA(file, dir);
    lstrcatA(file, "\\f.txt");
    HANDLE h = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    int rc = 0;
    if (h == INVALID_HANDLE_VALUE) {
        printf("no file (error %lu)\n", GetLastError());
        rc = 1;
    } else {
        CloseHandle(h);
        PrintDacl("file", file);
        if (!keep) DeleteFileA(file);
    }
    if (keep) printf("kept %s\n", dir);
    else RemoveDirectoryA(dir);
    fflush(stdout);
    return rc;
}
