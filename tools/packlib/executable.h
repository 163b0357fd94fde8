// SPDX-License-Identifier: Zlib
// What kind of program a loader or a setup is, from its first bytes.
#pragma once

#include "writer.h"

#include "../pe/headers.h"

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

// The sentences of "is it a program" that NotALoader and StartProblem (startable.h)
// share. Why a PE file whose headers were read into `headers` is not a program, as
// the end of a sentence naming it ("is a Windows DLL, not a program"), or "".
std::string PeNotAProgram(const pe::Headers& headers);
// Whether an ELF file of e_type `type` is a program (ET_EXEC, or ET_DYN: a
// position-independent one); and the words for a file of that type: "a Linux (ELF)
// file of type 1 (an object file)".
bool ElfTypeIsProgram(uint32_t type);
std::string ElfFileOfType(uint32_t type);

}  // namespace pack
