// SPDX-License-Identifier: Zlib
// Reading an ELF file's header, extent and what the system reads of a program; see elf.h.
#include "elf.h"

#include "../../archive/bytes.h"
#include "../pe/headers.h"

#include <algorithm>
#include <cstring>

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
    // 64 bytes are asked of 32-bit files too, though their header has 52, so the fixed offsets
    // read below need no further check.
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
    // Comparing with what is left after shoff cannot wrap, as a sum could: with size 1000 and
    // shoff 900, two 64-byte headers need 128 of 100 bytes and are refused.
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
        // A NOBITS section (.bss) has a size but no bytes in the file; counting it would push the
        // end too far or refuse a good file.
        if (type == 8 /* SHT_NOBITS */ || length == 0) continue;
        if (offset > size || length > size - offset) return 0;
        end = std::max(end, offset + length);
    }
    return end;
}

namespace {

const uint32_t PT_LOAD = 1, PT_DYNAMIC = 2, PT_INTERP = 3;
const uint64_t DT_NULL = 0, DT_NEEDED = 1, DT_STRTAB = 5, DT_STRSZ = 10;
const uint64_t DT_FLAGS_1 = 0x6ffffffb, DT_VERNEED = 0x6ffffffe, DT_VERNEEDNUM = 0x6fffffff;
const uint64_t DF_1_PIE = 0x08000000;

// Bounds on what a hostile dynamic section can make the reader do (MAX_NEEDED is
// elf.h's). A program asks for a few dozen versions of a handful of libraries;
// names are short.
const uint64_t MAX_VERSION_STEPS = 4096;  // version needs and their versions walked
const uint64_t MAX_STRING = 4096;     // bytes of one name looked through for its end

// The bytes of one ELF file, in its class and byte order. Callers check with Holds
// before they read.
struct ElfReader {
    const std::vector<uint8_t>& f;
    bool big;
    bool is64;

    bool Holds(uint64_t at, uint64_t n) const { return at <= f.size() && n <= f.size() - at; }
    uint16_t U16(uint64_t at) const { return big ? ReadBE16(&f[at]) : ReadLE16(&f[at]); }
    uint32_t U32(uint64_t at) const { return big ? ReadBE32(&f[at]) : ReadLE32(&f[at]); }
    uint64_t U64(uint64_t at) const {
        return big ? ((uint64_t)ReadBE32(&f[at]) << 32) | ReadBE32(&f[at + 4]) : ReadLE64(&f[at]);
    }
    // An address, offset or size: 8 bytes in a 64-bit file, 4 in a 32-bit one.
    uint64_t Word(uint64_t at) const { return is64 ? U64(at) : U32(at); }
};

// offset + length, or the largest number when that does not fit.
uint64_t EndOf(uint64_t offset, uint64_t length) {
    return length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
}

struct Segment {
    uint64_t vaddr, offset, fileSize;
};

// Where in the file address `addr` lies (`*offset`) and how many of its segment's
// file bytes follow it there (`*room`); false when no loaded segment holds it.
bool Locate(const std::vector<Segment>& loads, uint64_t addr, uint64_t* offset, uint64_t* room) {
    for (const Segment& s : loads) {
        if (addr >= s.vaddr && addr - s.vaddr < s.fileSize) {
            *offset = s.offset + (addr - s.vaddr);
            *room = s.fileSize - (addr - s.vaddr);
            return true;
        }
    }
    return false;
}

// The dynamic section's string table, where the file holds it.
struct StringTable {
    bool present = false;  // DT_STRTAB given
    bool located = false;  // ... and inside a loaded segment
    uint64_t address = 0, offset = 0, size = 0;
};

enum class Name { READ, UNREAD, OUTSIDE };

// The name at `at` in the table: READ; UNREAD when it lies past the bytes given;
// OUTSIDE when it begins past the table or does not end within it (or within
// MAX_STRING bytes).
Name ReadName(const ElfReader& r, const StringTable& t, uint64_t at, std::string* out) {
    if (!t.located || at >= t.size) return Name::OUTSIDE;
    const uint64_t start = t.offset + at;  // within the file: the table lies in a segment that does
    if (start >= r.f.size()) return Name::UNREAD;
    const uint64_t look = std::min({t.size - at, MAX_STRING, (uint64_t)r.f.size() - start});
    const void* nul = std::memchr(&r.f[start], 0, (size_t)look);
    if (!nul) return look < std::min(t.size - at, MAX_STRING) ? Name::UNREAD : Name::OUTSIDE;
    out->assign((const char*)&r.f[start], (const char*)nul);
    return Name::READ;
}

// "2.34" of "GLIBC_2.34"; "" for any other name (GLIBC_PRIVATE, GLIBC_ABI_DT_RELR).
std::string GlibcVersion(const std::string& name) {
    const std::string prefix = "GLIBC_";
    if (name.compare(0, prefix.size(), prefix) != 0) return "";
    const std::string v = name.substr(prefix.size());
    bool digit = false;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] >= '0' && v[i] <= '9') {
            digit = true;
        } else if (v[i] == '.' && digit && i + 1 < v.size()) {
            digit = false;
        } else {
            return "";
        }
    }
    return digit && v.find('.') != std::string::npos ? v : "";
}

// The version needs (DT_VERNEED, DT_VERNEEDNUM entries from `address`): the newest
// GLIBC_x.y of them into p->newestGlibc; damage into p->dynamicDamage.
void ReadVersionNeeds(const ElfReader& r, const std::vector<Segment>& loads, const StringTable& strings,
                      uint64_t address, uint64_t count, ElfProgram* p) {
    const std::string what = "its version needs (DT_VERNEED " + pe::Hex(address) + ")";
    uint64_t at = 0, room = 0;
    if (!Locate(loads, address, &at, &room)) {
        p->dynamicDamage = what + " lie in none of its segments";
        return;
    }
    if (!strings.present) {
        p->dynamicDamage = "it has version needs (DT_VERNEED) but no string table (DT_STRTAB)";
        return;
    }
    const uint64_t bound = at + room;  // Elf32_Verneed and Elf64_Verneed, and their Vernaux, are 16 bytes
    uint64_t steps = 0;
    auto tooMany = [&]() {
        if (++steps <= MAX_VERSION_STEPS) return false;
        p->dynamicDamage = what + " go on past " + std::to_string(MAX_VERSION_STEPS) + " entries";
        return true;
    };
    for (uint64_t i = 0; i < count; ++i) {
        if (tooMany()) return;
        if (at > bound || bound - at < 16) {
            p->dynamicDamage = what + " run past the end of their segment";
            return;
        }
        if (!r.Holds(at, 16)) return;  // past the bytes given
        const uint16_t versions = r.U16(at + 2);
        const uint32_t aux = r.U32(at + 8), next = r.U32(at + 12);
        uint64_t a = EndOf(at, aux);
        for (uint16_t j = 0; j < versions; ++j) {
            if (tooMany()) return;
            if (a > bound || bound - a < 16) {
                p->dynamicDamage = what + " name versions past the end of their segment";
                return;
            }
            if (!r.Holds(a, 16)) return;
            std::string name;
            const Name got = ReadName(r, strings, r.U32(a + 8), &name);
            if (got == Name::OUTSIDE) {
                p->dynamicDamage = what + " name a version outside the string table";
                return;
            }
            const std::string v = got == Name::READ ? GlibcVersion(name) : "";
            if (!v.empty() && (p->newestGlibc.empty() || OlderVersion(p->newestGlibc, v))) p->newestGlibc = v;
            const uint32_t nextAux = r.U32(a + 12);
            if (nextAux == 0) break;
            a = EndOf(a, nextAux);
        }
        if (next == 0) break;
        at = EndOf(at, next);
    }
}

// The dynamic section at [offset, offset + size): its flags, libraries and versions.
void ReadDynamic(const ElfReader& r, const std::vector<Segment>& loads, uint64_t offset, uint64_t size,
                 ElfProgram* p) {
    const uint64_t entry = r.is64 ? 16 : 8;
    std::vector<uint64_t> needed;
    StringTable strings;
    uint64_t strsz = 0, verneed = 0, verneedCount = 0;
    bool haveStrsz = false, haveVerneed = false;
    for (uint64_t at = offset; size - (at - offset) >= entry; at += entry) {
        const uint64_t tag = r.Word(at), value = r.Word(at + entry / 2);
        if (tag == DT_NULL) break;
        if (tag == DT_NEEDED && needed.size() < MAX_NEEDED) {
            needed.push_back(value);
        } else if (tag == DT_STRTAB) {
            strings.present = true;
            strings.address = value;
        } else if (tag == DT_STRSZ) {
            haveStrsz = true;
            strsz = value;
        } else if (tag == DT_FLAGS_1) {
            p->pie = (value & DF_1_PIE) != 0;
        } else if (tag == DT_VERNEED) {
            haveVerneed = true;
            verneed = value;
        } else if (tag == DT_VERNEEDNUM) {
            verneedCount = value;
        }
    }
    p->dynamicRead = true;
    if (strings.present) {
        uint64_t room = 0;
        strings.located = Locate(loads, strings.address, &strings.offset, &room);
        strings.size = haveStrsz ? std::min(strsz, room) : room;
    }
    if (!needed.empty() && !strings.present) {
        p->dynamicDamage = "it names libraries (DT_NEEDED) but has no string table (DT_STRTAB)";
        return;
    }
    if (strings.present && !strings.located && (!needed.empty() || haveVerneed)) {
        p->dynamicDamage = "its string table (DT_STRTAB " + pe::Hex(strings.address) + ") lies in none of its segments";
        return;
    }
    for (uint64_t n : needed) {
        std::string name;
        const Name got = ReadName(r, strings, n, &name);
        if (got == Name::OUTSIDE) {
            p->dynamicDamage = "it names a library (DT_NEEDED) that does not lie within its string table";
            return;
        }
        if (got == Name::READ) p->needed.push_back(name);
    }
    if (haveVerneed) ReadVersionNeeds(r, loads, strings, verneed, verneedCount, p);
}

}  // namespace

bool OlderVersion(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        // The next number of each (none: 0), compared without leading zeros.
        size_t ei = a.find('.', i), ej = b.find('.', j);
        if (ei == std::string::npos) ei = a.size();
        if (ej == std::string::npos) ej = b.size();
        std::string x = i < a.size() ? a.substr(i, ei - i) : "", y = j < b.size() ? b.substr(j, ej - j) : "";
        x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
        y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
        if (x.size() != y.size()) return x.size() < y.size();
        if (x != y) return x < y;
        i = ei + 1;
        j = ej + 1;
    }
    return false;
}

ElfProgram ReadElfProgram(const std::vector<uint8_t>& f, uint64_t size) {
    ElfProgram p;
    p.header = ReadElfHeader(f);
    if (!p.header.elf) {
        p.malformed = "it is no ELF file";
        return p;
    }
    const ElfHeader& h = p.header;
    if ((h.fileClass != 1 && h.fileClass != 2) || (h.byteOrder != 1 && h.byteOrder != 2)) {
        p.malformed = "its ELF header is not well formed (EI_CLASS " + std::to_string(h.fileClass) + ", EI_DATA " +
                      std::to_string(h.byteOrder) + ")";
        return p;
    }
    const ElfReader r{f, h.byteOrder == 2, h.fileClass == 2};
    const uint64_t headerSize = r.is64 ? 64 : 52;
    if (size < headerSize) {
        p.cutShort = ElfProgram::HEADER;
        p.cutShortAt = headerSize;
        return p;
    }
    if (!r.Holds(0, headerSize)) return p;  // past the bytes given
    const uint64_t phoff = r.Word(r.is64 ? 32 : 28);
    const uint16_t phentsize = r.U16(r.is64 ? 54 : 42), phnum = r.U16(r.is64 ? 56 : 44);
    if (phnum == 0) return p;  // nothing the reader can judge
    const uint64_t entry = r.is64 ? 56 : 32;
    if (phentsize != entry) {
        p.malformed = "its program headers are " + std::to_string(phentsize) + " bytes each, not " +
                      std::to_string(entry);
        return p;
    }
    if (phnum > 65536 / entry) {
        p.malformed = "it has " + std::to_string(phnum) + " program headers, more than the " +
                      std::to_string(65536 / entry) + " the system reads";
        return p;
    }
    const uint64_t tableEnd = EndOf(phoff, entry * phnum);
    if (tableEnd > size) {
        p.cutShort = ElfProgram::PROGRAM_HEADERS;
        p.cutShortAt = tableEnd;
        return p;
    }
    if (tableEnd > f.size()) return p;  // past the bytes given

    std::vector<Segment> loads;
    uint64_t reach = 0, interpOffset = 0, interpSize = 0, dynOffset = 0, dynSize = 0;
    bool hasDynamic = false;  // a PT_DYNAMIC segment, the first one kept
    for (uint16_t i = 0; i < phnum; ++i) {
        const uint64_t at = phoff + entry * i;
        const uint32_t type = r.U32(at);
        const uint64_t offset = r.Word(at + (r.is64 ? 8 : 4));
        const uint64_t vaddr = r.Word(at + (r.is64 ? 16 : 8));
        const uint64_t fileSize = r.Word(at + (r.is64 ? 32 : 16));
        if (type != PT_LOAD && type != PT_INTERP && type != PT_DYNAMIC) continue;
        reach = std::max(reach, EndOf(offset, fileSize));
        if (type == PT_LOAD) loads.push_back({vaddr, offset, fileSize});
        if (type == PT_INTERP && !p.hasInterpreter) {
            p.hasInterpreter = true;
            interpOffset = offset;
            interpSize = fileSize;
        }
        if (type == PT_DYNAMIC && !hasDynamic) {
            hasDynamic = true;
            dynOffset = offset;
            dynSize = fileSize;
        }
    }
    if (reach > size) {
        p.cutShort = ElfProgram::SEGMENTS;
        p.cutShortAt = reach;
        return p;
    }
    if (p.hasInterpreter) {
        if (interpSize < 2 || interpSize > MAX_INTERPRETER) {
            p.malformed = "the size of its interpreter's name (PT_INTERP), " + std::to_string(interpSize) +
                          ", is outside the 2 to " + std::to_string(MAX_INTERPRETER) + " bytes the system takes";
            return p;
        }
        if (r.Holds(interpOffset, interpSize)) {
            const char* name = (const char*)&f[interpOffset];
            if (name[interpSize - 1] != '\0') {
                p.malformed = "its interpreter's name (PT_INTERP) does not end in a NUL byte";
                return p;
            }
            p.interpreter = name;
        }
    }
    if (hasDynamic && r.Holds(dynOffset, dynSize)) ReadDynamic(r, loads, dynOffset, dynSize, &p);
    return p;
}

}  // namespace pack
