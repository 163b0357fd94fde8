// SPDX-License-Identifier: Zlib
// The application manifest: the execution level a program asks for.
#pragma once

#include <string>

namespace pack {
namespace pe {

// `level` as the manifest spells it, whatever the case of its letters:
// "asInvoker", "highestAvailable" or "requireAdministrator"; "" for any other text.
std::string CanonicalExecutionLevel(const std::string& level);
// The levels it takes, as a message lists them: "asInvoker, highestAvailable or
// requireAdministrator".
std::string ExecutionLevelNames();

// An application manifest: the execution level, the supported systems from
// Windows 7 to 11, system DPI awareness.
std::string MakeManifest(const std::string& level);

}  // namespace pe
}  // namespace pack
