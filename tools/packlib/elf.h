// SPDX-License-Identifier: Zlib
// The two questions the packer asks of an ELF file: what its header says (class,
// byte order, type, machine) and where the file's own bytes end.
#pragma once

#include <cstdint>
#include <vector>

namespace pack {

// The identification and the fields behind it, from a file's first bytes.
struct ElfHeader {
    bool elf = false;      // 20 bytes or more, beginning 0x7F 'E' 'L' 'F'
    uint8_t fileClass = 0; // EI_CLASS: 1 for 32 bits, 2 for 64
    uint8_t byteOrder = 0; // EI_DATA: 1 little-endian, 2 big-endian
    uint32_t type = 0;     // e_type; in the byte order EI_DATA names (2: big, else little)
    uint32_t machine = 0;  // e_machine, so too
};

ElfHeader ReadElfHeader(const std::vector<uint8_t>& head);

// Where an ELF file's own bytes end (headers, program and section headers, section
// data), or 0 when `f` is no little-endian ELF file whose tables lie within it.
uint64_t ElfEnd(const std::vector<uint8_t>& f);

}  // namespace pack
