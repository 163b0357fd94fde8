// SPDX-License-Identifier: Zlib
// The questions the packer asks of an ELF file: what its header says (class, byte
// order, type, machine), where the file's own bytes end, and, of a program to run,
// what the system reads before it starts it: the program headers (the segments
// loaded, the interpreter) and the dynamic section (PIE flag, the libraries and the
// GNU C library versions asked for). Every field is the file's word: each read is
// bounded by the bytes given, and a table that cannot be read is said so in words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

// e_type of the files the system runs: a fixed-address program, and a shared object
// (a library, or a position-independent program).
const uint32_t ELF_EXEC = 2;  // ET_EXEC
const uint32_t ELF_DYN = 3;   // ET_DYN

// The longest interpreter name the system takes (PATH_MAX, with its terminator):
// a PT_INTERP segment longer than this is malformed.
const uint64_t MAX_INTERPRETER = 4096;
// At most this many DT_NEEDED library names are kept; a hostile dynamic section
// may name more.
const size_t MAX_NEEDED = 1024;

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

// What the system reads of an ELF program before it runs it, from `content` (the
// file's first bytes, or all of them) of a file `size` bytes long. What lies past
// `content` but within `size` is not read and not judged.
struct ElfProgram {
    ElfHeader header;
    // Why the system would not take its headers, in words ("its program headers are
    // 40 bytes each, not 56"); "" when they read. Nothing below is read then.
    std::string malformed;
    // Where its header, program headers or segments (PT_LOAD, PT_INTERP, PT_DYNAMIC:
    // offset and file size) end when that is past `size`: it is cut short. 0 when
    // everything lies within the file.
    enum Part { NONE, HEADER, PROGRAM_HEADERS, SEGMENTS };
    Part cutShort = NONE;
    uint64_t cutShortAt = 0;

    bool hasInterpreter = false;  // a PT_INTERP segment: a dynamically linked program
    std::string interpreter;      // its name, when read
    bool dynamicRead = false;     // a PT_DYNAMIC segment lay within `content` and was read
    bool pie = false;             // DT_FLAGS_1 holds DF_1_PIE
    std::vector<std::string> needed;  // DT_NEEDED, in their order
    std::string newestGlibc;          // "2.34": the newest GLIBC_x.y that DT_VERNEED asks for; "" none
    // Why the dynamic section could not be read whole, in words ("its string table
    // (DT_STRTAB 0x1234) lies in none of its segments"); "" when it could.
    std::string dynamicDamage;
};

ElfProgram ReadElfProgram(const std::vector<uint8_t>& content, uint64_t size);

// Whether version `a` ("2.17") is older than `b` ("2.34"), number by number.
bool OlderVersion(const std::string& a, const std::string& b);

}  // namespace pack
