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
