// SPDX-License-Identifier: Zlib
// What a dynamically linked Linux program needs of its system; see needs.h.
#include "needs.h"

#include "elf.h"
#include "messages.h"

namespace pack {

// Writes *needs only when it returns true; on false the caller's struct is left as it was.
bool ProgramNeedsOf(const StartPlatform& platform, const Bytes& content, uint64_t size, ProgramNeeds* needs) {
    if (!platform.IsLinux()) return false;
    const ElfProgram program = ReadElfProgram(content, size);
    // Without an interpreter the program names no dynamic linker, so there is nothing to report; a
    // malformed file is passed over in the same way.
    if (!program.malformed.empty() || program.interpreter.empty()) return false;
    needs->interpreter = program.interpreter;
    needs->glibc = program.newestGlibc;
    needs->libraries = program.needed;
    return true;
}

std::string ProgramNeedsWords(const ProgramNeeds& needs) {
    std::string words = "is dynamically linked: it starts only on a system with " + ShownBytes(needs.interpreter);
    if (!needs.glibc.empty()) words += " and the GNU C library " + needs.glibc + " or later";
    // The first library opens the parenthesis and later ones add a comma, as in " (libraries:
    // libm.so.6, libc.so.6)"; with no library neither parenthesis is written.
    for (size_t i = 0; i < needs.libraries.size(); ++i)
        words += (i ? ", " : " (libraries: ") + ShownBytes(needs.libraries[i]);
    return words + (needs.libraries.empty() ? "" : ")");
}

}  // namespace pack
