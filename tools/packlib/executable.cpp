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
    switch (pe::MachineOf(head)) {
    case pe::MACHINE_AMD64: return "win64";
    case pe::MACHINE_I386: return "win32";
    default: break;
    }
    const ElfHeader elf = ReadElfHeader(head);
    if (!elf.elf) return "";
    for (const TargetInfo& t : Targets())
        if (t.elfMachine && t.elfMachine == elf.machine) return t.name;
    return "";
}

std::string NotALoader(const Bytes& file) {
    const pe::Headers headers = pe::ReadHeaders(file.data(), file.size());
    if (headers.machine) {
        if (!headers.fileHeader) return "is not a program: its Windows (PE) header is cut short";
        const uint16_t characteristics = headers.characteristics;
        if (characteristics & 0x2000) return "is a Windows DLL, not a program";           // IMAGE_FILE_DLL
        if (!(characteristics & 0x0002)) return "is not a program: a Windows (PE) file not marked executable";
        return "";
    }
    const ElfHeader elf = ReadElfHeader(file);
    if (elf.elf) {
        // EI_CLASS 32 or 64 bits, EI_DATA little- or big-endian, e_type ET_EXEC or ET_DYN
        // (a position-independent program).
        if ((elf.fileClass != 1 && elf.fileClass != 2) || (elf.byteOrder != 1 && elf.byteOrder != 2))
            return "is not a program: its Linux (ELF) header is not well formed";
        const uint32_t type = elf.type;
        if (type != 2 && type != 3)
            return "is not a program: a Linux (ELF) file of type " + std::to_string(type) +
                   (type == 1 ? " (an object file)" : type == 4 ? " (a core dump)" : "") + ", not an executable";
        return "";
    }
    return "is not a program: neither a Windows (PE) nor a Linux (ELF) executable";
}

}  // namespace pack
