// SPDX-License-Identifier: Zlib
// The clean-up after the last program has ended: every recorded file, then the
// temporary directory, with a bounded patience for files that are still held.
#include "globals.h"

namespace {

// How long the whole clean-up may wait for held files, and the pause between
// two rounds. A scanner that reads each new file, or a program's image that stays
// mapped a moment after its process has ended, lets go within this time; a file
// that stays held longer stays behind, and the setup does not hang on it.
const DWORD kPatienceMs = 2000;
const DWORD kPauseMs = 50;

enum DeleteOutcome { DELETE_DONE, DELETE_AGAIN, DELETE_STAYS };

// A failure that can pass by itself: someone still has the file open without
// sharing its deletion, or the file is an image still mapped; for the directory
// also a file inside it that was deleted but is not gone until its last handle is.
bool MayPass(DWORD error, bool directory) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           (directory && error == ERROR_DIR_NOT_EMPTY);
}

// What is gone already counts as deleted.
DeleteOutcome Outcome(BOOL ok, bool directory) {
    if (ok) return DELETE_DONE;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return DELETE_DONE;
    return MayPass(error, directory) ? DELETE_AGAIN : DELETE_STAYS;
}

}  // namespace

void DeleteUnpackedFiles(const char* pszDir) {
    // Each round tries every file not yet settled; a file that is deleted, gone,
    // or failed for a reason that cannot pass is settled and its copy freed. The
    // directory comes once no file is left to wait for. The first round that
    // leaves something to wait for starts the clock; nothing sleeps when every
    // deletion succeeds at once.
    bool fileStays = false;
    bool clockStarted = false;
    DWORD started = 0;
    for (;;) {
        int32_t waiting = 0;
        for (int32_t i = 0; i < g_nDeleteCount; ++i) {
            if (!g_DeleteList[i]) continue;
            const DeleteOutcome outcome = Outcome(DeleteFileA(g_DeleteList[i]), false);
            if (outcome == DELETE_AGAIN) {
                ++waiting;
                continue;
            }
            if (outcome == DELETE_STAYS) fileStays = true;
            LoaderFree(g_DeleteList[i]);
            g_DeleteList[i] = nullptr;
        }
        if (!waiting) {
            const DeleteOutcome outcome = Outcome(RemoveDirectoryA(pszDir), true);
            // With a file that stays for good the directory cannot become empty.
            if (outcome != DELETE_AGAIN || fileStays) break;
        }
        if (!clockStarted) {
            started = GetTickCount();
            clockStarted = true;
        } else if (GetTickCount() - started >= kPatienceMs) {
            break;
        }
        Sleep(kPauseMs);
    }
    // Out of patience: what is still held stays, and so does the directory.
    for (int32_t i = 0; i < g_nDeleteCount; ++i) {
        LoaderFree(g_DeleteList[i]);
        g_DeleteList[i] = nullptr;
    }
}
