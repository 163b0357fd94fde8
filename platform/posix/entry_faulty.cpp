// SPDX-License-Identifier: Zlib
// Process entry of the test build of the loader: as entry.cpp, but a fault can be
// armed for the whole run through SETUP_LOADER_FAULT (see fault.h), and the run
// then ends by saying which call it broke.
#include "../platform.h"

bool FaultArmFromEnvironment();
void FaultReportToStderr();

int main() {
    const bool armed = FaultArmFromEnvironment();
    const int rc = WinMain(GetModuleHandleA(nullptr), nullptr, (LPSTR) "", 1);
    if (armed) FaultReportToStderr();
    return rc;
}
