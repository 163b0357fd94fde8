// SPDX-License-Identifier: Zlib
// What real Windows refuses of a setup that its tests under Wine let through,
// judged before its users see it: a program that must run as administrator in a
// setup whose loader may not; a 32-bit setup that Windows takes for an installer
// and so asks every user to elevate; a DLL a program imports that neither the
// setup nor Windows carries. create and verify both judge a setup here, from the
// loader's bytes, the setup's file name and what each entry's bytes say.
#pragma once

#include "elevation.h"
#include "entry.h"
#include "request.h"
#include "startable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

// What the checks keep of one entry: a few names and facts, not its bytes.
struct WindowsEntry {
    std::string name;   // the entry's name
    std::string label;  // how warnings name it: "the entry \"app.exe\"", "entry 3 \"app.exe\""
    bool run = false;
    bool pe = false;     // a PE file (program or DLL)
    bool dll = false;    // marked as a DLL
    uint16_t machine = 0;
    std::vector<std::string> imported, delayed;
    Elevation elevation;
};

// The facts of the entry `name` from its bytes (all of them, or the first
// START_CHECK_BYTES).
WindowsEntry ReadWindowsEntry(const std::string& name, const std::string& label, bool run, const Bytes& content);

// Whether an entry's bytes may be a PE file: the first bytes are enough ("MZ").
bool MayBePe(const uint8_t* data, size_t size);

// The facts of an entry to be packed that is not marked to run, read through its
// `open` (up to START_CHECK_BYTES when it may be a PE file), named "the entry
// \"NAME\"". An entry to run is read once, for StartProblem, and its bytes go to
// ReadWindowsEntry.
WindowsEntry ReadPlannedWindowsEntry(const Entry& e);

// The warnings of a setup whose loader is `loader` (its bytes: the headers and
// resources are read) named `setupName` (its base name), holding `entries` in
// archive order. None for a loader that is not a Windows one. They name no
// option: a warning whose mend is another execution level words it as a FieldMend
// of the field execution_level, named by `name` ("make the setup with the
// execution level requireAdministrator" by FieldNoun).
std::vector<std::string> WindowsSetupWarnings(const StartPlatform& platform, const Bytes& loader,
                                              const std::string& setupName, const std::vector<WindowsEntry>& entries,
                                              const FieldNamer& name = FieldNoun);

}  // namespace pack
