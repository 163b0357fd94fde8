// SPDX-License-Identifier: Zlib
// What a setup's loader can start: whether an entry marked to run is a program the
// loader's system starts, judged from the loader's kind and the entry's first
// bytes. The loader starts a marked entry by its path alone (CreateProcessA on
// Windows, posix_spawn on Linux) and passes over one that cannot be started
// without a word, so this is the only place that can tell.
#pragma once

#include "entry.h"
#include "targets.h"

#include <cstdint>
#include <string>

namespace pack {

// The system whose programs a loader starts, from the loader's own bytes.
struct StartPlatform {
    enum System { UNKNOWN, WINDOWS, LINUX };
    System system = UNKNOWN;
    uint32_t machine = 0;  // the loader's PE Machine or ELF e_machine
    std::string target;    // "win64", "win32", "linux-x64", "linux-arm64"; "" for another machine's

    bool IsWindows() const { return system == WINDOWS; }
    bool IsLinux() const { return system == LINUX; }
    // "a win32 setup", or "a setup whose loader is a Linux RISC-V program" for a
    // loader of no target.
    std::string Describe() const;
};

// What a loader (its first bytes: the headers are enough) starts; UNKNOWN for
// anything that is neither a PE nor an ELF program.
StartPlatform PlatformOfLoader(const Bytes& loader);
// What the loader of `target` starts, as the targets table tells.
StartPlatform PlatformOfTarget(const TargetInfo& target);

// How many of an entry's bytes StartProblem is given: the whole of any program
// one would ship, so that tables anywhere in it (imports, dynamic section) can be
// read; of a longer entry, its first START_CHECK_BYTES (its headers lie within).
const size_t START_CHECK_BYTES = 64 * 1024 * 1024;

// Why a loader of `platform` cannot start the entry `name` whose bytes are
// `content` (the whole entry, or its first START_CHECK_BYTES when it is longer)
// and which is `size` bytes long in all, as the end of a sentence about the entry ("it is a Linux arm64 program, and a
// linux-x64 setup starts Linux x86-64 programs only"), or "" when it can:
//   Windows: a PE program of the loader's machine (x86 ones on win64 too), or a
//   file named .bat or .cmd; an x64 program in a win32 setup starts on 64-bit
//   Windows only, and is named so; a program whose sections reach past `size`
//   (cut short), whose manifest Windows cannot take, or whose import table leads
//   outside the file is one Windows cannot load;
//   Linux: an ELF program of the loader's processor, or a script whose first line
//   begins with "#!" and holds no carriage return.
// Always "" for an UNKNOWN platform (a stub of no known kind).
std::string StartProblem(const StartPlatform& platform, const std::string& name, const Bytes& content,
                         uint64_t size);

}  // namespace pack
