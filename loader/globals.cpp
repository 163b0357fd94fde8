// SPDX-License-Identifier: Zlib
// The loader's globals, defined once.
#include "globals.h"

HINSTANCE g_hInstance;
HWND g_hProgressDlg;
int32_t g_bCancelled;
char g_szPassword[ARCHIVE_PASSWORD_FIELD];
CSetupArchive* g_pArchive;
char** g_RunList;
int32_t g_nRunCount;
int32_t g_nRunCapacity;
char** g_DeleteList;
int32_t g_nDeleteCount;
int32_t g_nDeleteCapacity;
