// SPDX-License-Identifier: Zlib
// What kind of program a loader is; see executable.h.
#include "executable.h"
#include "targets.h"

#include "../pe/pe.h"

#include <cstring>

namespace pack {

namespace {

uint32_t Le16(const Bytes& b, size_t at) { return at + 2 <= b.size() ? ReadLE16(&b[at]) : 0; }

bool IsElf(const Bytes& head) {
    return head.size() >= 20 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

// e_machine of an ELF file, in the byte order its header names (EI_DATA: 2 = big).
uint32_t ElfMachine(const Bytes& head) {
    return head[5] == 2 ? ((uint32_t)head[18] << 8) | head[19] : Le16(head, 18);
}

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

// The file header's Characteristics of a PE file (pe::MachineOf found its
// signature), or -1 when the header is cut short.
int32_t PeCharacteristics(const Bytes& head) {
    const uint32_t pe = ReadLE32(&head[0x3C]);
    return (uint64_t)pe + 24 <= head.size() ? (int32_t)ReadLE16(&head[pe + 22]) : -1;
}

}  // namespace

std::string DescribeExecutable(const Bytes& head) {
    switch (pe::MachineOf(head)) {
    case pe::MACHINE_AMD64: return "Windows x64 program";
    case pe::MACHINE_I386: return "Windows x86 program";
    case 0: break;
    default: return "Windows program";
    }
    if (!IsElf(head)) return "";
    const uint32_t machine = ElfMachine(head);
    if (const char* name = ElfMachineName(machine)) return std::string("Linux ") + name + " program";
    return "Linux program for ELF machine " + std::to_string(machine);
}

std::string TargetOfExecutable(const Bytes& head) {
    switch (pe::MachineOf(head)) {
    case pe::MACHINE_AMD64: return "win64";
    case pe::MACHINE_I386: return "win32";
    default: break;
    }
    if (!IsElf(head)) return "";
    for (const TargetInfo& t : Targets())
        if (t.elfMachine && t.elfMachine == ElfMachine(head)) return t.name;
    return "";
}

std::string NotALoader(const Bytes& file) {
    if (pe::MachineOf(file)) {
        const int32_t characteristics = PeCharacteristics(file);
        if (characteristics < 0) return "is not a program: its Windows (PE) header is cut short";
        if (characteristics & 0x2000) return "is a Windows DLL, not a program";           // IMAGE_FILE_DLL
        if (!(characteristics & 0x0002)) return "is not a program: a Windows (PE) file not marked executable";
        return "";
    }
    if (IsElf(file)) {
        // EI_CLASS 32 or 64 bits, EI_DATA little- or big-endian, e_type ET_EXEC or ET_DYN
        // (a position-independent program).
        if ((file[4] != 1 && file[4] != 2) || (file[5] != 1 && file[5] != 2))
            return "is not a program: its Linux (ELF) header is not well formed";
        const uint32_t type = file[5] == 2 ? ((uint32_t)file[16] << 8) | file[17] : Le16(file, 16);
        if (type != 2 && type != 3)
            return "is not a program: a Linux (ELF) file of type " + std::to_string(type) +
                   (type == 1 ? " (an object file)" : type == 4 ? " (a core dump)" : "") + ", not an executable";
        return "";
    }
    return "is not a program: neither a Windows (PE) nor a Linux (ELF) executable";
}

}  // namespace pack
