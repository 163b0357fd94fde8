// SPDX-License-Identifier: Zlib
/* dll_control (Windows): loads each DLL named on its command line by its bare name,
 * with the system's default search order, which looks beside the program first.
 * Run beside the canaries (canary.c), it shows that they and the DLL overrides
 * that make Wine prefer them work, so that a canary that stays quiet beside the
 * setup means something. Exit code 0. */
#include <windows.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        HMODULE h = LoadLibraryA(argv[i]);
        if (h) FreeLibrary(h);
    }
    return 0;
}
