// SPDX-License-Identifier: Zlib
// What kind of program a loader or a setup is, from its first bytes.
#pragma once

#include "writer.h"

#include <string>

namespace pack {

// A short description of an executable's kind from its first bytes: "Windows x64
// program", "Windows x86 program", "Linux x86-64 program", "Linux arm64 program"
// (and so for other ELF machines; "Linux program for ELF machine N" for one not
// known by name), or "" when not recognised.
std::string DescribeExecutable(const Bytes& head);
// The same words for a Linux program of ELF machine `machine` (e_machine).
std::string DescribeLinuxProgram(uint32_t machine);
// The target ("win64", "win32", "linux-x64", "linux-arm64") that an executable's
// bytes suit, or "".
std::string TargetOfExecutable(const Bytes& head);
// What keeps `file` (its bytes) from being a loader, as the end of a sentence
// naming it: "is not a program: neither a Windows (PE) nor a Linux (ELF)
// executable", "is a Windows DLL, not a program", ...; "" for a PE or ELF
// executable (whether it carries an archive is the writer's check, PrepareStub).
std::string NotALoader(const Bytes& file);

}  // namespace pack
