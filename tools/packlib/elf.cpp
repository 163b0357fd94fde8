// SPDX-License-Identifier: Zlib
// Reading an ELF file's header and extent; see elf.h.
#include "elf.h"

#include "../../archive/bytes.h"

#include <algorithm>

namespace pack {

ElfHeader ReadElfHeader(const std::vector<uint8_t>& head) {
    ElfHeader h;
    if (head.size() < 20 || head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' || head[3] != 'F') return h;
    h.elf = true;
    h.fileClass = head[4];
    h.byteOrder = head[5];
    const bool big = h.byteOrder == 2;
    h.type = big ? ReadBE16(&head[16]) : ReadLE16(&head[16]);
    h.machine = big ? ReadBE16(&head[18]) : ReadLE16(&head[18]);
    return h;
}

uint64_t ElfEnd(const std::vector<uint8_t>& f) {
    const ElfHeader h = ReadElfHeader(f);
    if (f.size() < 64 || !h.elf || h.byteOrder != 1) return 0;
    const bool is64 = h.fileClass == 2;
    if (!is64 && h.fileClass != 1) return 0;
    const uint64_t phoff = is64 ? ReadLE64(&f[32]) : ReadLE32(&f[28]);
    const uint64_t shoff = is64 ? ReadLE64(&f[40]) : ReadLE32(&f[32]);
    const uint16_t phentsize = ReadLE16(&f[is64 ? 54 : 42]), phnum = ReadLE16(&f[is64 ? 56 : 44]);
    const uint16_t shentsize = ReadLE16(&f[is64 ? 58 : 46]), shnum = ReadLE16(&f[is64 ? 60 : 48]);
    const uint64_t size = f.size();
    // Both tables inside the file (offsets are the file's word, any value).
    if (phnum && (phentsize < (is64 ? 56 : 32) || phoff > size || (uint64_t)phentsize * phnum > size - phoff))
        return 0;
    if (shnum && (shentsize < (is64 ? 64 : 40) || shoff > size || (uint64_t)shentsize * shnum > size - shoff))
        return 0;
    uint64_t end = is64 ? 64 : 52;
    if (phnum) end = std::max(end, phoff + (uint64_t)phentsize * phnum);
    if (shnum) end = std::max(end, shoff + (uint64_t)shentsize * shnum);
    for (uint16_t i = 0; i < phnum; ++i) {
        const uint8_t* p = &f[phoff + (uint64_t)phentsize * i];
        const uint64_t offset = is64 ? ReadLE64(p + 8) : ReadLE32(p + 4);
        const uint64_t length = is64 ? ReadLE64(p + 32) : ReadLE32(p + 16);
        if (offset > size || length > size - offset) return 0;  // no loader of ours
        end = std::max(end, offset + length);
    }
    for (uint16_t i = 0; i < shnum; ++i) {
        const uint8_t* s = &f[shoff + (uint64_t)shentsize * i];
        const uint32_t type = ReadLE32(s + 4);
        const uint64_t offset = is64 ? ReadLE64(s + 24) : ReadLE32(s + 16);
        const uint64_t length = is64 ? ReadLE64(s + 32) : ReadLE32(s + 20);
        if (type == 8 /* SHT_NOBITS */ || length == 0) continue;
        if (offset > size || length > size - offset) return 0;
        end = std::max(end, offset + length);
    }
    return end;
}

}  // namespace pack
