// SPDX-License-Identifier: Zlib
// The loader's dialogs as the terminal rendering of USER32 shows them on Linux
// (platform/posix/templates.h): the same ids and texts as the resource script.
#include "../platform/posix/templates.h"
#include "resource.h"

const TerminalTemplate g_TerminalTemplates[] = {
    {IDD_PROGRESS, TEMPLATE_STATUS, TEXT_PROGRESS_CAPTION ": " TEXT_PROGRESS_LINE, nullptr, 0},
    {IDD_PASSWORD, TEMPLATE_PROMPT, TEXT_PASSWORD_CAPTION "\r\n" TEXT_PASSWORD_LINE1 "\r\n", TEXT_PASSWORD_LINE2,
     IDC_PASSWORD},
};
const int g_nTerminalTemplates = (int)(sizeof g_TerminalTemplates / sizeof g_TerminalTemplates[0]);
