// SPDX-License-Identifier: Zlib
// The loader's shared state, one of each per process, all zero when it starts.
#pragma once

#include "../archive/archive.h"

extern HINSTANCE g_hInstance;        // module whose resources hold the dialogs
extern HWND g_hProgressDlg;          // the progress window, or null
extern int32_t g_bCancelled;         // 1: password cancelled or rejected, run nothing
extern char g_szPassword[ARCHIVE_PASSWORD_FIELD];  // the typed password, as typed
extern CSetupArchive* g_pArchive;    // the open archive, receives the typed password

// Files to start after extraction, in the order recorded.
extern char** g_RunList;
extern int32_t g_nRunCount;
extern int32_t g_nRunCapacity;
// Every file created, to be deleted at the end, in the order recorded.
extern char** g_DeleteList;
extern int32_t g_nDeleteCount;
extern int32_t g_nDeleteCapacity;

// The extraction callback of the loader.
void OnExtractEvent(int32_t nEvent, const char* pszPath, int32_t bRun);

// Frees the tables of both lists (their entries are freed one by one by the
// clean-up) and resets them to empty.
void ReleaseFileLists();

// The clean-up (loader/cleanup.cpp): deletes every file of the delete list and
// frees its copy, then removes the directory pszDir. A deletion that fails for a
// reason that can pass (the file still held by another process) is tried again,
// for about two seconds in all; what still cannot be deleted stays.
void DeleteUnpackedFiles(const char* pszDir);

// Dialog procedures (ui/).
INT_PTR CALLBACK ProgressDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK PasswordDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

// The temporary directory (loader/tempdir.cpp).
int CreateDirectoryTree(const char* path);
// Names and creates a fresh directory under the temporary folder into pszDir
// (MAX_PATH characters). Returns 1 when this call created it; 0 otherwise, with
// pszDir holding the last name tried, or the temporary folder itself when no name
// could be made in it, or nothing when the folder is not known.
int CreateLoaderTempDir(char* pszDir);
