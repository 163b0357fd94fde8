// SPDX-License-Identifier: Zlib
// What kind of program a loader is; see executable.h.
#include "executable.h"
#include "elf.h"
#include "targets.h"

#include "../pe/pe.h"


namespace pack {

namespace {

// The processors a Linux program is commonly built for, by e_machine.
const char* ElfMachineName(uint32_t machine) {
    // An unlisted number gives nullptr, on which DescribeExecutable prints the number itself.
    switch (machine) {
    case 3: return "x86";
    case 8: return "MIPS";
    case 20: return "PowerPC";
    case 21: return "64-bit PowerPC";
    case 22: return "s390";
    case 40: return "32-bit Arm";
    case 62: return "x86-64";
    case 183: return "arm64";
    case 243: return "RISC-V";
    case 258: return "LoongArch";
    default: return nullptr;
    }
}

}  // namespace

std::string DescribeExecutable(const Bytes& head) {
    switch (pe::MachineOf(head)) {
    case pe::MACHINE_AMD64: return "Windows x64 program";
    case pe::MACHINE_I386: return "Windows x86 program";
    case 0: break;
    default: return "Windows program";
    }
    const ElfHeader elf = ReadElfHeader(head);
    if (!elf.elf) return "";
    return DescribeLinuxProgram(elf.machine);
}

std::string DescribeLinuxProgram(uint32_t machine) {
    if (const char* name = ElfMachineName(machine)) return std::string("Linux ") + name + " program";
    return "Linux program for ELF machine " + std::to_string(machine);
}

std::string TargetOfExecutable(const Bytes& head) {
    const uint16_t peMachine = pe::MachineOf(head);
    const ElfHeader elf = peMachine ? ElfHeader() : ReadElfHeader(head);
    for (const TargetInfo& t : Targets()) {
        if (peMachine && t.peMachine == peMachine) return t.name;
        if (elf.elf && t.elfMachine && t.elfMachine == elf.machine) return t.name;
    }
    return "";
}

std::string PeNotAProgram(const pe::Headers& h) {
    if (!h.fileHeader) return "is not a program: its Windows (PE) header is cut short";
    if (h.characteristics & pe::FILE_DLL) return "is a Windows DLL, not a program";
    if (!(h.characteristics & pe::FILE_EXECUTABLE_IMAGE))
        return "is not a program: a Windows (PE) file not marked executable";
    return "";
}

bool ElfTypeIsProgram(uint32_t type) { return type == 2 || type == 3; }  // ET_EXEC, ET_DYN

std::string ElfFileOfType(uint32_t type) {
    return "a Linux (ELF) file of type " + std::to_string(type) +
           (type == 1 ? " (an object file)" : type == 4 ? " (a core dump)" : "");
}

std::string NotALoader(const Bytes& file) {
    const pe::Headers headers = pe::ReadHeaders(file.data(), file.size());
    if (headers.machine) return PeNotAProgram(headers);
    const ElfHeader elf = ReadElfHeader(file);
    if (elf.elf) {
        // EI_CLASS 32 or 64 bits, EI_DATA little- or big-endian.
        if ((elf.fileClass != 1 && elf.fileClass != 2) || (elf.byteOrder != 1 && elf.byteOrder != 2))
            return "is not a program: its Linux (ELF) header is not well formed";
        if (!ElfTypeIsProgram(elf.type)) return "is not a program: " + ElfFileOfType(elf.type) + ", not an executable";
        return "";
    }
    return "is not a program: neither a Windows (PE) nor a Linux (ELF) executable";
}

}  // namespace pack
