// SPDX-License-Identifier: Zlib
// Naming and creating the loader's temporary directory.
#include "globals.h"

namespace {

// Tries to create every level above the last one of `copy`, from the top down.
// Only a backslash separates levels, and the one right after a colon (a drive's
// root) is skipped. Every result is ignored: a level that exists simply fails.
void CreateUpperLevels(char* copy) {
    const int length = lstrlenA(copy);
    for (int i = 1; i < length; ++i) {
        if (copy[i] == '\\' && copy[i - 1] != ':') {
            copy[i] = 0;
            CreateDirectoryA(copy, nullptr);
            copy[i] = '\\';
        }
    }
}

const int kFreshNameTries = 16;

}  // namespace

int CreateDirectoryTree(const char* path) {
    char copy[MAX_PATH];
    lstrcpynA(copy, path, MAX_PATH);
    CreateUpperLevels(copy);
    CreateDirectoryA(copy, nullptr);
    return GetFileAttributesA(copy) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

// The name that GetTempFileNameA reserves is free again between DeleteFileA and
// CreateDirectoryA. Whatever someone else puts there in that gap is never used:
// the directory must be one this call created, or a fresh name is taken.
int CreateLoaderTempDir(char* pszDir) {
    pszDir[0] = 0;
    char base[MAX_PATH];
    const DWORD n = PlatformGetTempPath(MAX_PATH, base);
    if (n == 0 || n >= MAX_PATH) return 0;
    for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
        if (GetTempFileNameA(base, "TMP", 0, pszDir) == 0) {
            lstrcpyA(pszDir, base);  // no name could be made there: name the folder
            return 0;
        }
        DeleteFileA(pszDir);
        char copy[MAX_PATH];
        lstrcpynA(copy, pszDir, MAX_PATH);
        CreateUpperLevels(copy);
        // Elevated, the directory gets an access list of its own (see
        // PlatformPrivateDirSecurity): nobody else may put files into it.
        if (CreateDirectoryA(copy, PlatformPrivateDirSecurity())) return 1;
        if (GetFileAttributesA(copy) == INVALID_FILE_ATTRIBUTES) return 0;
        // Taken by someone else: leave it alone and try another name.
    }
    return 0;
}
