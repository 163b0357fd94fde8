// SPDX-License-Identifier: Zlib
// The dialog templates that the terminal rendering of USER32 (user.cpp) shows: on
// Linux what a Windows program's resource script is, linked into the program that
// creates the dialogs (the loader's are ui/terminal.cpp). A template is found by
// its id, as CreateDialogParamA and DialogBoxParamA find a resource.
#pragma once

// How a template is rendered.
enum TerminalTemplateKind {
    TEMPLATE_STATUS = 1,  // a modeless window: one status line
    TEMPLATE_PROMPT = 2,  // a modal dialog: its lines, then the label of its one edit control
};

struct TerminalTemplate {
    int nId;
    int nKind;              // TerminalTemplateKind
    const char* pszShown;   // STATUS: the line ("caption: text"); PROMPT: its lines, each ended by "\r\n"
    const char* pszLabel;   // PROMPT: the edit control's label ('&' marks its mnemonic)
    int nEditId;            // PROMPT: the edit control's id
};

// The program's templates, g_nTerminalTemplates of them.
extern const TerminalTemplate g_TerminalTemplates[];
extern const int g_nTerminalTemplates;
