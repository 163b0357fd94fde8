// Process entry of the test build of the loader: as entry.cpp, but a fault can be
// armed for the whole run through SETUP_LOADER_FAULT (see fault.h).
#include "../platform.h"

void FaultArmFromEnvironment();

int main() {
    FaultArmFromEnvironment();
    return WinMain(GetModuleHandleA(nullptr), nullptr, (LPSTR) "", 1);
}
