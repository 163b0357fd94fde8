// What kind of program a loader or a setup is, from its first bytes.
#pragma once

#include "writer.h"

#include <string>

namespace pack {

// A short description of an executable's kind from its first bytes: "Windows x64
// program", "Windows x86 program", "Linux program", or "" when not recognised.
std::string DescribeExecutable(const Bytes& head);
// The target ("win64", "win32", "native") that an executable's bytes suit, or "".
std::string TargetOfExecutable(const Bytes& head);

}  // namespace pack
