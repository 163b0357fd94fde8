// The one header through which the loader reaches the system.
//
// On Windows this is the real Win32 API. Elsewhere it is our own implementation of
// the same calls and types (platform/posix/), written from what the loader relies on.
// This is the only place that chooses between the two.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include "posix/winapi.h"
#endif

#include <stddef.h>

// The loader's one allocation function and its release. Every block the loader
// owns comes from here, so that tests can make any allocation fail.
void* LoaderAlloc(size_t nBytes);
void LoaderFree(void* pBlock);

// Start-up hardening that must come before anything else (restricts where the
// system looks for DLLs on Windows; nothing to do elsewhere).
void PlatformStartup();

// The security attributes for a directory that must be the loader's own (its
// temporary directory), or null for the system's default. On Windows, when the
// process runs elevated: an access list, protected from inheritance and inherited
// by everything made inside, that lets in only the directory's owner, SYSTEM and
// Administrators, since the temporary folder may let other users create files in
// new folders below it. Null when not elevated (the user's own temporary folder is
// private already), when it cannot be built, and on Linux (directories are 0700).
LPSECURITY_ATTRIBUTES PlatformPrivateDirSecurity();
