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

// No loader where the packer looks for the one a setup needs; the message names
// every place looked at (the command line adds how to name one).
struct LoaderNotFound : Failure {
    using Failure::Failure;
};

// A protected setup read without its password; the message says which (the
// command line adds how to give it).
struct PasswordNeeded : Failure {
    using Failure::Failure;
};

// Throws Failure unless `path` names a file: "cannot find WHAT PATH" when nothing is
// there, "WHAT PATH is a folder, not a file" for a folder (`what`: "the stub ",
// "the icon ", ... or "" for the files to pack and the setups read).
void RequireFile(const std::string& path, const std::string& what);

// `what` with the system's reason when `err` (an errno value) is set: "cannot open
// readme.txt: Permission denied"; `what` alone for 0. The C++ streams keep no
// reason of their own, so callers clear errno before a stream operation and read it
// right after one fails.
std::string WithReason(const std::string& what, int err);

}  // namespace pack
