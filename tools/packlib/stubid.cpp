// SPDX-License-Identifier: Zlib
#include "stubid.h"

#include "../../archive/bytes.h"
#include "../pe/pe.h"
#include "sha256.h"

#include <algorithm>

namespace pack {

namespace {

// Where a PE file's own bytes end (headers, section data, a COFF symbol table with
// its strings), or 0 when `f` is no PE file that can be read so.
uint64_t PeEnd(const std::vector<uint8_t>& f, uint32_t* checksumAt, uint32_t* certificateAt) {
    if (f.size() < 0x40 || f[0] != 'M' || f[1] != 'Z') return 0;
    const uint64_t pe = ReadLE32(&f[0x3C]);
    if (pe + 24 > f.size() || ReadLE32(&f[pe]) != 0x00004550) return 0;
    const uint16_t sections = ReadLE16(&f[pe + 6]);
    const uint32_t symbols = ReadLE32(&f[pe + 8 + 4]);
    const uint32_t symbolCount = ReadLE32(&f[pe + 8 + 8]);
    const uint16_t optionalSize = ReadLE16(&f[pe + 20]);
    const uint64_t optional = pe + 24;
    const uint64_t table = optional + optionalSize;
    if (optional + 2 > f.size() || table + 40ull * sections > f.size()) return 0;
    const uint16_t magic = ReadLE16(&f[optional]);
    const uint64_t directories = optional + (magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0);
    if (directories == optional || directories + 5 * 8 > table) return 0;
    uint64_t end = std::max<uint64_t>(ReadLE32(&f[optional + 60]), table + 40ull * sections);  // the headers
    for (uint16_t i = 0; i < sections; ++i) {
        const uint8_t* s = &f[table + 40ull * i];
        const uint32_t rawSize = ReadLE32(s + 16), rawPointer = ReadLE32(s + 20);
        if (rawSize) end = std::max<uint64_t>(end, (uint64_t)rawPointer + rawSize);
    }
    if (symbols) {
        const uint64_t strings = symbols + 18ull * symbolCount;  // both 32-bit: no overflow
        if (strings + 4 > f.size()) return 0;
        end = std::max<uint64_t>(end, strings + ReadLE32(&f[strings]));
    }
    *checksumAt = (uint32_t)optional + 64;
    *certificateAt = (uint32_t)directories + 4 * 8;
    return end;
}

// Where an ELF file's own bytes end (headers, program and section headers, section
// data), or 0 when `f` is no little-endian ELF file.
uint64_t ElfEnd(const std::vector<uint8_t>& f) {
    if (f.size() < 64 || f[0] != 0x7F || f[1] != 'E' || f[2] != 'L' || f[3] != 'F' || f[5] != 1) return 0;
    const bool is64 = f[4] == 2;
    if (!is64 && f[4] != 1) return 0;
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

}  // namespace

StubIdentity IdentifyStub(const std::vector<uint8_t>& head) {
    StubIdentity id;
    id.stub = head;
    uint32_t checksumAt = 0, certificateAt = 0;
    uint64_t end = PeEnd(head, &checksumAt, &certificateAt);
    const bool pe = end != 0;
    if (!pe) end = ElfEnd(head);
    // What the writer pads with: up to 3 zero bytes behind the loader's own end.
    if (end && end <= head.size() && head.size() - end < 4 &&
        std::all_of(head.begin() + (long)end, head.end(), [](uint8_t b) { return !b; }))
        id.stub.resize(end);
    if (pe) {
        // A certificate table behind the archive: the setup was signed after packing.
        if (ReadLE32(&id.stub[certificateAt + 4]) && ReadLE32(&id.stub[certificateAt]) >= head.size()) {
            WriteLE64(&id.stub[certificateAt], 0);
            id.signatureRemoved = true;
        }
        // A checksum that is set is that of the loader as a file of its own, as the
        // linker writes it (a signing tool, or the packer for a branded loader, makes
        // it that of the whole setup).
        if (ReadLE32(&id.stub[checksumAt])) WriteLE32(&id.stub[checksumAt], pe::ComputeChecksum(id.stub, checksumAt));
    }
    id.sha256 = Sha256Hex(id.stub.data(), id.stub.size());
    return id;
}

}  // namespace pack
