// SPDX-License-Identifier: Zlib
// The access list of the loader's temporary directory on Windows.
#include "../platform.h"

#include <sddl.h>

namespace {

// Full access for the directory's owner (OW: whoever the process token makes the
// owner of what it creates, which for an elevated administrator is normally the
// Administrators group), SYSTEM and Administrators, inherited by files (OI) and
// folders (CI); protected (P), so nothing of the temporary folder's own list, which
// may let every user create files below it, is inherited. Naming the owner rather
// than the user's own SID keeps the user's unelevated processes out as well:
// elevated, the setup programs started from here run with full rights.
const char kPrivateDirSddl[] = "D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

bool IsElevated() {
    HANDLE hToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return false;
    TOKEN_ELEVATION elevation;
    elevation.TokenIsElevated = 0;
    DWORD size = 0;
    const BOOL ok = GetTokenInformation(hToken, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(hToken);
    return ok && elevation.TokenIsElevated != 0;
}

SECURITY_ATTRIBUTES g_privateDir;
bool g_bBuilt;

}  // namespace

LPSECURITY_ATTRIBUTES PlatformPrivateDirSecurity() {
    if (!g_bBuilt) {
        g_bBuilt = true;
        g_privateDir.nLength = sizeof g_privateDir;
        g_privateDir.bInheritHandle = FALSE;
        g_privateDir.lpSecurityDescriptor = nullptr;
        // The descriptor is kept for the life of the process.
        if (IsElevated() && !ConvertStringSecurityDescriptorToSecurityDescriptorA(
                                kPrivateDirSddl, SDDL_REVISION_1, &g_privateDir.lpSecurityDescriptor, nullptr))
            g_privateDir.lpSecurityDescriptor = nullptr;
    }
    return g_privateDir.lpSecurityDescriptor ? &g_privateDir : nullptr;
}
