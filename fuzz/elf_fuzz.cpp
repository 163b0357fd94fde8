// SPDX-License-Identifier: Zlib
// Fuzz target: the ELF reader (tools/packlib/elf.h) on any bytes given as a program
// marked to run (--run takes any file). The input is the whole file.
//
// Nothing may crash, hang or read outside the input. What it reads must hold
// together: a program cut short reaches past its size; names are bounded; the
// newest GNU C library version is numbers and dots; and the input's first half,
// read as the start of the same file, finds nothing wrong that the whole does not
// (what lies past the bytes given is not judged) when it is long enough to be told
// as ELF. Every warning is one line.
#include "fuzz_common.h"

#include "../tools/packlib/elf.h"
#include "../tools/packlib/needs.h"
#include "../tools/packlib/startable.h"

#include <string>
#include <vector>

namespace {

using fuzz::Require;

void RequireOneLine(const std::string& words, const std::string& what) {
    Require(words.find('\n') == std::string::npos && words.find('\r') == std::string::npos, what + " is not one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    const pack::ElfProgram p = pack::ReadElfProgram(file, size);
    if (p.cutShort != pack::ElfProgram::NONE) Require(p.cutShortAt > size, "cut short within the file");
    Require(p.interpreter.size() < pack::MAX_INTERPRETER, "an interpreter's name longer than the system takes");
    Require(p.needed.size() <= pack::MAX_NEEDED, "more library names kept than the bound");
    Require(p.newestGlibc.find_first_not_of("0123456789.") == std::string::npos, "a version that is no number");
    for (const std::string& words : {p.malformed, p.dynamicDamage}) RequireOneLine(words, "a reason");

    const std::vector<uint8_t> half(file.begin(), file.begin() + size / 2);
    const pack::ElfProgram h = pack::ReadElfProgram(half, size);
    // (Fewer than 20 bytes are told as no ELF file at all.)
    Require(!h.header.elf || h.malformed.empty() || !p.malformed.empty(),
            "the first half is malformed, the whole is not");
    Require(h.cutShort == pack::ElfProgram::NONE || (h.cutShort == p.cutShort && h.cutShortAt == p.cutShortAt),
            "the first half is cut short otherwise than the whole");
    Require(h.dynamicDamage.empty() || !p.dynamicDamage.empty() || !p.malformed.empty(),
            "the first half has a damaged dynamic section, the whole has not");

    for (const pack::TargetInfo& target : pack::Targets()) {
        const pack::StartPlatform platform = pack::PlatformOfTarget(target);
        RequireOneLine(pack::StartProblem(platform, "app", file, size), "a warning");
        pack::ProgramNeeds needs;
        if (pack::ProgramNeedsOf(platform, file, size, &needs)) {
            Require(platform.IsLinux() && !needs.interpreter.empty(), "needs told of no dynamically linked program");
            RequireOneLine(pack::ProgramNeedsWords(needs), "what a program needs");
        }
    }
    return 0;
}
