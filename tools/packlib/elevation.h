// SPDX-License-Identifier: Zlib
// Whether Windows runs a program as administrator: what its manifest asks for,
// and, for a 32-bit program whose manifest names no level, whether installer
// detection takes it for an installer. Windows starts a program that must run as
// administrator only from a process that does (CreateProcess fails with
// ERROR_ELEVATION_REQUIRED otherwise), so a setup's loader must run as one to
// start it.
#pragma once

#include "../pe/imports.h"

#include <string>
#include <utility>
#include <vector>

namespace pack {

using VersionStrings = std::vector<std::pair<std::string, std::string>>;

// How a program runs.
struct Elevation {
    enum Kind {
        AS_INVOKER,      // as the user who starts it
        ADMINISTRATORS,  // as administrator when that user is one (highestAvailable)
        ALWAYS,          // as administrator, asking whoever starts it
    };
    Kind kind = AS_INVOKER;
    // Why, as a phrase behind "it": "asks for requireAdministrator in its manifest",
    // "has no execution level, and Windows takes it for an installer (\"setup\" in
    // its file name \"setup.exe\")"; for AS_INVOKER, why it runs so.
    std::string why;
    bool byDetection = false;  // ALWAYS by installer detection, not by a manifest
};

// How the program `fileName` runs: `is32` a 32-bit (x86) program, `manifest` its
// manifest's level (ReadManifestLevel), `strings` its version strings.
Elevation ProgramElevation(const std::string& fileName, bool is32, const pe::ManifestLevel& manifest,
                           const VersionStrings& strings);

}  // namespace pack
