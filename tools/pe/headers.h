// SPDX-License-Identifier: Zlib
// The headers of a PE file read as far as its bytes go, judging nothing: where the
// file header, the optional header, the data directories and the section table lie,
// and the fields asked about. The strict parser (Parse, image.h), the machine
// sniffer (MachineOf, below) and whoever else looks at a program's headers read
// them here; each decides for itself what it needs and what it refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pack {
namespace pe {

const uint16_t MACHINE_I386 = 0x014C;
const uint16_t MACHINE_AMD64 = 0x8664;

// The file header's Characteristics that tell a program.
const uint16_t FILE_EXECUTABLE_IMAGE = 0x0002;  // IMAGE_FILE_EXECUTABLE_IMAGE
const uint16_t FILE_DLL = 0x2000;               // IMAGE_FILE_DLL

// Data directories used by the packer.
const int DIR_IMPORT = 1;
const int DIR_RESOURCE = 2;
const int DIR_SECURITY = 4;
const int DIR_BASERELOC = 5;
const int DIR_DELAY_IMPORT = 13;

const uint16_t MAGIC_PE32 = 0x010B;
const uint16_t MAGIC_PE32_PLUS = 0x020B;

// Offsets of fields in the optional header.
const uint32_t OPTIONAL_SIZE_OF_INITIALIZED_DATA = 8;
const uint32_t OPTIONAL_SECTION_ALIGNMENT = 32;
const uint32_t OPTIONAL_FILE_ALIGNMENT = 36;
const uint32_t OPTIONAL_SIZE_OF_IMAGE = 56;
const uint32_t OPTIONAL_SIZE_OF_HEADERS = 60;
const uint32_t OPTIONAL_CHECKSUM = 64;
// Where the data directories (8 bytes each) begin in the optional header; the
// NumberOfRvaAndSizes field is the 4 bytes in front of them.
inline uint32_t OptionalDirectories(bool is64) { return is64 ? 112 : 96; }

// A section header: 40 bytes, and the offsets of its fields.
const uint32_t SECTION_HEADER_SIZE = 40;
const uint32_t SECTION_VIRTUAL_SIZE = 8;
const uint32_t SECTION_VIRTUAL_ADDRESS = 12;
const uint32_t SECTION_RAW_SIZE = 16;
const uint32_t SECTION_RAW_POINTER = 20;
const uint32_t SECTION_CHARACTERISTICS = 36;

struct Section {
    char name[9] = {};
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawPointer = 0;
    uint32_t characteristics = 0;
};

struct Headers {
    // How far the headers could be read: the MZ header, the signature, the file header, then
    // (each on its own) the optional header's magic and the section table.
    bool mz = false;            // the MZ header: 64 bytes, beginning "MZ"
    bool signature = false;     // "PE\0\0" and the machine field where e_lfanew points
    bool fileHeader = false;    // the whole file header behind the signature
    bool magicRead = false;     // the optional header's first two bytes
    bool sectionTable = false;  // the whole section table

    uint32_t peOffset = 0;  // e_lfanew: the signature
    uint16_t machine = 0;
    // fileHeader:
    uint16_t sectionCount = 0;
    uint32_t symbolTable = 0;  // PointerToSymbolTable; 0: none
    uint32_t symbolCount = 0;
    uint16_t optionalSize = 0;
    uint16_t characteristics = 0;
    uint64_t optionalOffset = 0;
    uint64_t sectionTableOffset = 0;  // behind the optional header
    // magicRead:
    uint16_t magic = 0;

    bool Is64() const { return magic == MAGIC_PE32_PLUS; }
    // The file offset of the data directories; 0 unless the magic was read and is
    // PE32 or PE32+.
    uint64_t DirectoriesOffset() const;
    uint64_t DirectoryOffset(int index) const { return DirectoriesOffset() + 8ull * (uint32_t)index; }
    uint64_t ChecksumOffset() const { return optionalOffset + OPTIONAL_CHECKSUM; }
    uint64_t SectionHeaderOffset(uint32_t index) const {
        return sectionTableOffset + (uint64_t)SECTION_HEADER_SIZE * index;
    }
};

// Reads the headers of the `size` bytes at `data` as far as they go.
Headers ReadHeaders(const uint8_t* data, size_t size);

// The machine type in the headers of a PE file, from its first `size` bytes (the
// MZ header, and the PE header it points to); 0 when they are not there.
inline uint16_t MachineOf(const uint8_t* data, size_t size) { return ReadHeaders(data, size).machine; }
inline uint16_t MachineOf(const std::vector<uint8_t>& head) { return MachineOf(head.data(), head.size()); }

// The section header at `at` (SECTION_HEADER_SIZE bytes there).
Section ReadSection(const uint8_t* at);

// A number as the messages about programs and setups write one in hexadecimal:
// "0x" and capital digits, at least `digits` of them ("0x8664", Hex(9, 2): "0x09").
std::string Hex(uint64_t v, int digits = 0);

// Bytes as a line can show them: those outside printable ASCII, '\\' and each of
// `alsoEscaped` as \xNN ("a\x01b"), every other as it is. A program's own names
// (its sections', its DLLs') are any bytes, and a message shows them through this.
std::string ShownBytes(const std::string& s, const char* alsoEscaped = "");

}  // namespace pe
}  // namespace pack
