// SPDX-License-Identifier: Zlib
// The application manifest: the execution level a program asks for, written into
// a loader and read from any program.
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

// Reads the manifest `xml` (UTF-8, or UTF-16 with its byte order mark) as far as
// Windows must before it starts the program: that it is well-formed XML, and the
// level attribute of its requestedExecutionLevel element (*level, as written; ""
// when there is none). Returns why Windows cannot take it, as the end of a
// sentence about the manifest ("is not XML: the element <security> is not
// closed"), or "".
std::string ExecutionLevelOf(const std::string& xml, std::string* level);

}  // namespace pe
}  // namespace pack
