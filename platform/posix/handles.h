// SPDX-License-Identifier: Zlib
// What a HANDLE points to in the Linux layer.
#pragma once

#include <sys/types.h>

enum { PH_FILE = 1, PH_PROCESS, PH_THREAD, PH_MUTEX };

struct PosixHandle {
    int kind;
    int fd;      // -1 when the object has no descriptor
    pid_t pid;   // PH_PROCESS, PH_THREAD
    bool reaped; // PH_PROCESS: waited for
    bool setMode; // PH_FILE: created for writing; its mode is decided when it is closed
};
