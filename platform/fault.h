// SPDX-License-Identifier: Zlib
// Fault injection for the Linux layer (tests only).
//
// Every operation of the layer counts its calls. A test arms one operation (or
// FAULT_ANY, which counts the calls of every operation together) so that its n-th
// call from now fails, the way the real call fails: the handle is invalid, the
// result is 0, the last error is set. Reads and writes can also be made short
// instead: they succeed but move only half of the bytes asked for.
//
// A fault can also last: a run of calls in a row, from the n-th on, fails with a
// last error of the test's choosing (a sharing violation, say), the way a file
// held by another process refuses its deletion until that process lets go.
//
// The same can be asked of a whole process through the environment variable
// SETUP_LOADER_FAULT="op:n[:short][:times=K|:times=ever][:error=E]" (op as in
// FaultOpName; K calls in a row, or every call from the n-th on; E the last error,
// in decimal), read when the layer starts, so that end-to-end tests can break a
// real run of the loader. That build says on stderr, when the run ends, which call
// it broke (or that none was).
#pragma once

enum FaultOp {
    FAULT_ANY = 0,
    FAULT_ALLOC,
    FAULT_CREATEFILE,
    FAULT_READFILE,
    FAULT_WRITEFILE,
    FAULT_CLOSEHANDLE,
    FAULT_SETFILEPOINTER,
    FAULT_SETENDOFFILE,
    FAULT_CREATEDIRECTORY,
    FAULT_REMOVEDIRECTORY,
    FAULT_DELETEFILE,
    FAULT_GETFILEATTRIBUTES,
    FAULT_GETTEMPPATH,
    FAULT_GETTEMPFILENAME,
    FAULT_GETMODULEFILENAME,
    FAULT_CREATEMUTEX,
    FAULT_CREATEPROCESS,
    FAULT_WAIT,
    FAULT_CREATEDIALOG,
    FAULT_DIALOGBOX,
    FAULT_OP_COUNT
};

enum FaultMode {
    FAULT_FAIL = 0,  // the call fails
    FAULT_SHORT = 1  // ReadFile/WriteFile succeed but move fewer bytes than asked
};

// Arms `op` so that its `nth` call from now (1 = the next one) fails in `mode`.
// nth = 0 disarms. Resets every call counter.
void FaultArm(FaultOp op, unsigned nth, FaultMode mode = FAULT_FAIL);

// Every call of a run without end (FaultArmRun's count).
const unsigned FAULT_FOR_EVER = 0xFFFFFFFFu;

// Arms `op` so that `count` of its calls in a row, from its `nth` call from now on,
// fail with the last error `error` (0: the error the operation gives by itself
// under a fault). Resets every call counter.
void FaultArmRun(FaultOp op, unsigned nth, unsigned count, unsigned error);

// The last error an operation that FaultCheck has just failed must set: the armed
// one, or the operation's own `usual`.
unsigned FaultError(unsigned usual);

// How many calls the armed fault has failed since it was armed.
unsigned FaultInjectedCount();

// Disarms and resets every counter.
void FaultReset();

// Calls of `op` since the last FaultArm/FaultReset (FAULT_ANY: all calls).
unsigned FaultCalls(FaultOp op);

// Whether the armed fault has been injected since it was armed.
bool FaultInjected();

// The operation whose call the fault broke (FAULT_OP_COUNT while none was broken):
// with FAULT_ANY armed, the one that made the n-th call.
FaultOp FaultInjectedOp();

// The name of an operation as used in SETUP_LOADER_FAULT ("alloc", "createfile", ...).
const char* FaultOpName(FaultOp op);

// Called by each operation on entry: true when this call must fail or, when
// pShort is given and the armed mode is FAULT_SHORT, be cut short (*pShort set).
bool FaultCheck(FaultOp op, bool* pShort = nullptr);

// What the layer has seen, for leak and behaviour checks in tests.
unsigned PlatformOpenHandles();   // handles created and not yet closed
long PlatformLiveBlocks();        // LoaderAlloc blocks not yet freed
unsigned PlatformUpdateCount();   // UpdateWindow calls on a live window
// Sleep calls since the process started. Neither Sleep nor GetTickCount can
// fail, so they are counted here, not armed.
unsigned PlatformSleepCount();

// The next password dialog takes `typed` as the edit control's text and then
// presses `button` (IDOK or IDCANCEL) instead of reading the terminal. One use.
void PlatformScriptDialog(const char* typed, int button);
// How many message boxes were shown, and the last one's caption and text.
unsigned PlatformMessageCount();
const char* PlatformLastMessage();
const char* PlatformLastCaption();
