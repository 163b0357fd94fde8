// SPDX-License-Identifier: Zlib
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

// The user's temporary folder (with its trailing separator) and the path of a
// module, as GetTempPathA and GetModuleFileNameA give them, in a form that the
// ANSI calls accept. On Windows a path that the ANSI code page cannot hold (a
// folder named in letters the code page lacks) comes as its short form instead;
// when the volume keeps no short names either, as the path with '?' for each
// character the code page lacks, which names no file, so that whatever is done
// with it fails as for a path that is not there. Returns the length; 0 on
// failure; nSize or more when it does not fit. On Linux paths are bytes: these
// are the two calls themselves.
DWORD PlatformGetTempPath(DWORD nSize, LPSTR buffer);
DWORD PlatformGetModuleFileName(HMODULE hModule, LPSTR buffer, DWORD nSize);
