// SPDX-License-Identifier: Zlib
// What a dynamically linked Linux program marked to run needs of the system it
// starts on: its interpreter (the dynamic linker it names), the newest version of
// the GNU C library it asks for, and its libraries. A Linux setup's loader is static
// and starts on any Linux; a program it carries that is dynamically linked starts
// only where these are. list and verify say so in a line of information.
#pragma once

#include "entry.h"
#include "startable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

struct ProgramNeeds {
    std::string interpreter;             // "/lib64/ld-linux-x86-64.so.2"
    std::string glibc;                   // "2.34"; "" when it asks for no GLIBC_x.y version
    std::vector<std::string> libraries;  // its DT_NEEDED, in order
};

// Whether the entry whose first bytes are `content` (up to START_CHECK_BYTES), of
// `size` bytes in all, is a dynamically linked ELF program (it names an
// interpreter) in a setup whose loader starts what `platform` says, a Linux one;
// when it is, what it needs goes into *needs.
bool ProgramNeedsOf(const StartPlatform& platform, const Bytes& content, uint64_t size, ProgramNeeds* needs);

// The words behind an entry's label: "is dynamically linked: it starts only on a
// system with /lib64/ld-linux-x86-64.so.2 and the GNU C library 2.34 or later
// (libraries: libc.so.6)".
std::string ProgramNeedsWords(const ProgramNeeds& needs);

}  // namespace pack
