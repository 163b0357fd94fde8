// SPDX-License-Identifier: Zlib
// Reading a PE file's headers as far as they go; see headers.h.
#include "headers.h"

#include "../../archive/bytes.h"

#include <cstdio>
#include <cstring>

namespace pack {
namespace pe {

std::string Hex(uint64_t v, int digits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, (unsigned long long)v);
    return buf;
}

// Reads PE headers from untrusted lengths and offsets, stopping at the first part that is not
// whole. The flags in Headers tell which fields were filled; the others keep their zero defaults,
// which is why the offset here depends on magicRead.
uint64_t Headers::DirectoriesOffset() const {
    if (!magicRead || (magic != MAGIC_PE32 && magic != MAGIC_PE32_PLUS)) return 0;
    return optionalOffset + OptionalDirectories(Is64());
}

Headers ReadHeaders(const uint8_t* data, size_t size) {
    Headers h;
    if (size < 64 || data[0] != 'M' || data[1] != 'Z') return h;
    h.mz = true;
    const uint32_t pe = ReadLE32(data + 0x3C);
    // Summed in 64 bits: 0xFFFFFFFC + 6 would wrap to 2 in 32 bits and pass.
    if ((uint64_t)pe + 6 > size || std::memcmp(data + pe, "PE\0\0", 4) != 0) return h;
    h.signature = true;
    h.peOffset = pe;
    h.machine = ReadLE16(data + pe + 4);
    if ((uint64_t)pe + 24 > size) return h;
    h.fileHeader = true;
    h.sectionCount = ReadLE16(data + pe + 6);
    h.symbolTable = ReadLE32(data + pe + 12);
    h.symbolCount = ReadLE32(data + pe + 16);
    h.optionalSize = ReadLE16(data + pe + 20);
    h.characteristics = ReadLE16(data + pe + 22);
    h.optionalOffset = (uint64_t)pe + 24;
    h.sectionTableOffset = h.optionalOffset + h.optionalSize;
    // The header index one past the last gives the table's end: a table at 392 with 3 sections
    // ends at 512.
    h.sectionTable = h.SectionHeaderOffset(h.sectionCount) <= size;
    if (h.optionalOffset + 2 <= size) {
        h.magicRead = true;
        h.magic = ReadLE16(data + h.optionalOffset);
    }
    return h;
}

Section ReadSection(const uint8_t* at) {
    Section s;
    // The name field has 9 zeroed bytes, so an 8-character name still ends in a zero.
    std::memcpy(s.name, at, 8);
    s.virtualSize = ReadLE32(at + SECTION_VIRTUAL_SIZE);
    s.virtualAddress = ReadLE32(at + SECTION_VIRTUAL_ADDRESS);
    s.rawSize = ReadLE32(at + SECTION_RAW_SIZE);
    s.rawPointer = ReadLE32(at + SECTION_RAW_POINTER);
    s.characteristics = ReadLE32(at + SECTION_CHARACTERISTICS);
    return s;
}

std::string ShownBytes(const std::string& s, const char* alsoEscaped) {
    std::string text;
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7F || c == '\\' || std::strchr(alsoEscaped, c)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            text += buf;
        } else {
            text += (char)c;
        }
    }
    return text;
}

}  // namespace pe
}  // namespace pack
