// SPDX-License-Identifier: Zlib
// The two ways a packer operation fails, shared by the library and the command line.
#pragma once

#include <stdexcept>
#include <string>

namespace pack {

// A failure of the work asked for: one line, exit status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A request that cannot be carried out as written: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws Failure unless `path` names a file: "cannot find WHAT PATH" when nothing is
// there, "WHAT PATH is a folder, not a file" for a folder (`what`: "the stub ",
// "the icon ", ... or "" for the files to pack and the setups read).
void RequireFile(const std::string& path, const std::string& what);

}  // namespace pack
