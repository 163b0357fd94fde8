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
    unsigned count;    // calls in a row that fail, from armedAt on; FAULT_FOR_EVER: all
    unsigned error;    // the last error they set; 0: each operation's own
    FaultMode mode;
    FaultOp injectedOp;  // the first call broken, once `failed` is not 0
    unsigned failed;     // calls broken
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
    g_fault.count = 1;
    g_fault.mode = mode;
}

void FaultArmRun(FaultOp op, unsigned nth, unsigned count, unsigned error) {
    FaultArm(op, count ? nth : 0, FAULT_FAIL);
    g_fault.count = count;
    g_fault.error = error;
}

unsigned FaultError(unsigned usual) { return g_fault.error ? g_fault.error : usual; }

unsigned FaultInjectedCount() { return g_fault.failed; }

void FaultReset() { FaultArm(FAULT_ANY, 0, FAULT_FAIL); }

unsigned FaultCalls(FaultOp op) { return op < FAULT_OP_COUNT ? g_fault.calls[op] : 0; }

bool FaultInjected() { return g_fault.failed != 0; }

FaultOp FaultInjectedOp() { return g_fault.failed ? g_fault.injectedOp : FAULT_OP_COUNT; }

const char* FaultOpName(FaultOp op) { return op < FAULT_OP_COUNT ? kNames[op] : "?"; }

bool FaultCheck(FaultOp op, bool* pShort) {
    if (pShort) *pShort = false;
    ++g_fault.calls[op];
    ++g_fault.calls[FAULT_ANY];
    if (g_fault.armedAt == 0) return false;
    if (g_fault.armedOp != FAULT_ANY && g_fault.armedOp != op) return false;
    const unsigned seen = g_fault.calls[g_fault.armedOp];
    if (seen < g_fault.armedAt) return false;
    if (g_fault.count != FAULT_FOR_EVER && seen - g_fault.armedAt >= g_fault.count) return false;
    if (!g_fault.failed) g_fault.injectedOp = op;
    ++g_fault.failed;
    if (g_fault.mode == FAULT_SHORT && pShort) {
        *pShort = true;
        return false;
    }
    return true;
}

// SETUP_LOADER_FAULT="op:n[:short][:times=K|:times=ever][:error=E]" arms a fault
// for the whole process. Only the test build of the loader links this in (see
// FaultArmFromEnvironment's caller). Returns whether a fault was armed; a setting
// it cannot read arms nothing.
bool FaultArmFromEnvironment() {
    const char* setting = getenv("SETUP_LOADER_FAULT");
    if (!setting || !*setting) return false;
    const char* colon = strchr(setting, ':');
    if (!colon) return false;
    for (int op = 0; op < FAULT_OP_COUNT; ++op) {
        const size_t len = strlen(kNames[op]);
        if ((size_t)(colon - setting) != len || strncmp(setting, kNames[op], len) != 0) continue;
        char* end = nullptr;
        const unsigned n = (unsigned)strtoul(colon + 1, &end, 10);
        bool isShort = false;
        unsigned count = 1, error = 0;
        while (*end == ':') {
            const char* part = end + 1;
            if (strncmp(part, "short", 5) == 0 && (part[5] == ':' || !part[5])) {
                isShort = true;
                end = (char*)part + 5;
            } else if (strncmp(part, "times=ever", 10) == 0 && (part[10] == ':' || !part[10])) {
                count = FAULT_FOR_EVER;
                end = (char*)part + 10;
            } else if (strncmp(part, "times=", 6) == 0 && part[6] >= '0' && part[6] <= '9') {
                count = (unsigned)strtoul(part + 6, &end, 10);
            } else if (strncmp(part, "error=", 6) == 0 && part[6] >= '0' && part[6] <= '9') {
                error = (unsigned)strtoul(part + 6, &end, 10);
            } else {
                return false;
            }
        }
        if (*end || n == 0 || count == 0) return false;
        if (isShort && (count != 1 || error)) return false;
        if (isShort) FaultArm((FaultOp)op, n, FAULT_SHORT);
        else FaultArmRun((FaultOp)op, n, count, error);
        return true;
    }
    return false;
}

// The line the test build prints when its run ends:
//   "setup-loader-faulty: broke readfile (call 17 of any)",
//   "setup-loader-faulty: broke deletefile (calls 2 to 4 of deletefile, error 32)" or
//   "setup-loader-faulty: broke nothing (412 calls of any)".
void FaultReportToStderr() {
    if (!g_fault.failed) {
        fprintf(stderr, "setup-loader-faulty: broke nothing (%u calls of %s)\n", g_fault.calls[g_fault.armedOp],
                kNames[g_fault.armedOp]);
        return;
    }
    char error[32] = "";
    if (g_fault.error) snprintf(error, sizeof error, ", error %u", g_fault.error);
    if (g_fault.failed == 1)
        fprintf(stderr, "setup-loader-faulty: broke %s (call %u of %s%s)\n", kNames[g_fault.injectedOp],
                g_fault.armedAt, kNames[g_fault.armedOp], error);
    else
        fprintf(stderr, "setup-loader-faulty: broke %s (calls %u to %u of %s%s)\n", kNames[g_fault.injectedOp],
                g_fault.armedAt, g_fault.armedAt + g_fault.failed - 1, kNames[g_fault.armedOp], error);
}
