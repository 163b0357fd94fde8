// SPDX-License-Identifier: Zlib
// Call counting and fault injection for the Linux layer.
#include "../fault.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct FaultState {
    unsigned calls[FAULT_OP_COUNT];
    FaultOp armedOp;
    unsigned armedAt;  // 0: disarmed
    FaultMode mode;
    bool injected;
    FaultOp injectedOp;
};

FaultState g_fault;

const char* const kNames[FAULT_OP_COUNT] = {
    "any",           "alloc",        "createfile",     "readfile",          "writefile",
    "closehandle",   "setfilepointer", "setendoffile", "createdirectory", "removedirectory", "deletefile",    "getfileattributes",
    "gettemppath",   "gettempfilename", "getmodulefilename", "createmutex", "createprocess",
    "wait",          "createdialog", "dialogbox",
};

}  // namespace

void FaultArm(FaultOp op, unsigned nth, FaultMode mode) {
    memset(&g_fault, 0, sizeof g_fault);
    g_fault.armedOp = op;
    g_fault.armedAt = nth;
    g_fault.mode = mode;
}

void FaultReset() { FaultArm(FAULT_ANY, 0, FAULT_FAIL); }

unsigned FaultCalls(FaultOp op) { return op < FAULT_OP_COUNT ? g_fault.calls[op] : 0; }

bool FaultInjected() { return g_fault.injected; }

FaultOp FaultInjectedOp() { return g_fault.injected ? g_fault.injectedOp : FAULT_OP_COUNT; }

const char* FaultOpName(FaultOp op) { return op < FAULT_OP_COUNT ? kNames[op] : "?"; }

bool FaultCheck(FaultOp op, bool* pShort) {
    if (pShort) *pShort = false;
    ++g_fault.calls[op];
    ++g_fault.calls[FAULT_ANY];
    if (g_fault.armedAt == 0 || g_fault.injected) return false;
    const unsigned seen = g_fault.calls[g_fault.armedOp];
    if ((g_fault.armedOp != FAULT_ANY && g_fault.armedOp != op) || seen != g_fault.armedAt)
        return false;
    g_fault.injected = true;
    g_fault.injectedOp = op;
    if (g_fault.mode == FAULT_SHORT && pShort) {
        *pShort = true;
        return false;
    }
    return true;
}

// SETUP_LOADER_FAULT="op:n[:short]" arms a fault for the whole process. Only the
// test build of the loader links this in (see FaultArmFromEnvironment's caller).
// Returns whether a fault was armed.
bool FaultArmFromEnvironment() {
    const char* setting = getenv("SETUP_LOADER_FAULT");
    if (!setting || !*setting) return false;
    const char* colon = strchr(setting, ':');
    if (!colon) return false;
    for (int op = 0; op < FAULT_OP_COUNT; ++op) {
        const size_t len = strlen(kNames[op]);
        if ((size_t)(colon - setting) == len && strncmp(setting, kNames[op], len) == 0) {
            const unsigned n = (unsigned)strtoul(colon + 1, nullptr, 10);
            const bool isShort = strstr(colon + 1, ":short") != nullptr;
            FaultArm((FaultOp)op, n, isShort ? FAULT_SHORT : FAULT_FAIL);
            return n != 0;
        }
    }
    return false;
}

// The line the test build prints when its run ends:
//   "setup-loader-faulty: broke readfile (call 17 of any)" or
//   "setup-loader-faulty: broke nothing (412 calls of any)".
void FaultReportToStderr() {
    if (g_fault.injected)
        fprintf(stderr, "setup-loader-faulty: broke %s (call %u of %s)\n", kNames[g_fault.injectedOp],
                g_fault.armedAt, kNames[g_fault.armedOp]);
    else
        fprintf(stderr, "setup-loader-faulty: broke nothing (%u calls of %s)\n", g_fault.calls[g_fault.armedOp],
                kNames[g_fault.armedOp]);
}
