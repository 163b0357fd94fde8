// SPDX-License-Identifier: Zlib
// Resource ids and the texts of the loader's windows.
//
// Included by the resource script and by the code, so that every text has one
// definition (the terminal rendering on Linux shows the same strings).
#ifndef SETUP_LOADER_RESOURCE_H
#define SETUP_LOADER_RESOURCE_H

#define IDI_MAIN 1
#define IDI_PROGRESS 2
#define IDI_PASSWORD 220
#define IDD_PROGRESS 102
#define IDD_PASSWORD 103
#define IDC_PASSWORD 1000
#define IDS_TITLE 1

#define TEXT_PROGRESS_CAPTION "Setup Loader"
#define TEXT_PROGRESS_LINE "Please wait while the setup loads..."
#define TEXT_PASSWORD_CAPTION "Setup Password"
#define TEXT_PASSWORD_LINE1 "This setup program is password protected."
#define TEXT_PASSWORD_LINE2 "Please type the &password:"
#define TEXT_OK "OK"
#define TEXT_CANCEL "Cancel"

#define TEXT_BAD_PASSWORD "Incorrect password specified."
#define TEXT_BAD_PASSWORD_CAPTION "Setup Loader"
#define TEXT_NO_TEMPDIR_FMT "Unable to create temporary directory (%s)"
#define TEXT_NO_TEMPDIR_CAPTION "Error"

#endif
