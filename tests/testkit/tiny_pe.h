// SPDX-License-Identifier: Zlib
// A small Windows program made from nothing, for the tests and the fuzz seeds of
// what the packer reads of a program before Windows runs it: one data section at
// RVA 0x1000 whose bytes the caller lays out (import and delay-load tables, names,
// a resource directory), the data directories pointing into it. Header-only, so
// that the fuzz build uses it too.
#pragma once

#include "../../archive/bytes.h"
#include "../../tools/pe/headers.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tinype {

using Bytes = std::vector<uint8_t>;

const uint32_t SECTION_RVA = 0x1000;
const uint32_t SECTION_FILE = 0x200;
const uint64_t IMAGE_BASE32 = 0x400000;

inline void Put16(Bytes& b, size_t at, uint32_t v) { WriteLE16(&b[at], (uint16_t)v); }
inline void Put32(Bytes& b, size_t at, uint32_t v) { WriteLE32(&b[at], v); }

// The section's bytes, laid out by offset; RVA() says where a piece lies once mapped.
struct Layout {
    Bytes data;
    // Puts `bytes` at the end (aligned to 4) and returns its RVA.
    uint32_t Add(const Bytes& bytes) {
        while (data.size() % 4) data.push_back(0);
        const uint32_t rva = SECTION_RVA + (uint32_t)data.size();
        data.insert(data.end(), bytes.begin(), bytes.end());
        return rva;
    }
    uint32_t AddText(const std::string& text) {
        Bytes b(text.begin(), text.end());
        b.push_back(0);
        return Add(b);
    }
};

struct Directory {
    int index;
    uint32_t rva, size;
};

// Where the headers of a program of `is64` lie: the file header (COFF), the optional
// header, its data directories, the section table.
struct HeaderLayout {
    uint32_t coff, opt, dirs, table;
};
inline HeaderLayout LayoutOf(bool is64) {
    const uint32_t coff = 0x44, opt = coff + 20;
    return {coff, opt, opt + pack::pe::OptionalDirectories(is64), opt + (is64 ? 240u : 224u)};
}

// The first SECTION_FILE bytes of a 32-bit (x86) or 64-bit (x64) program of
// `sections` sections, as every program made here begins: the PE header at 0x40,
// `characteristics` (for x64 large-address-aware and without the 32-bit flag), its
// entry point at SECTION_RVA, the usual image base, sections aligned to 0x1000 in
// memory and SECTION_FILE in the file, system version 6.0, SECTION_FILE bytes of
// headers, `subsystem` (2 a GUI program, 3 a console one) and 16 data directories.
// The section table, the sizes and the directories are the caller's.
inline Bytes Headers(bool is64, uint16_t sections, uint16_t characteristics, uint16_t subsystem) {
    const HeaderLayout at = LayoutOf(is64);
    Bytes f(SECTION_FILE, 0);
    f[0] = 'M';
    f[1] = 'Z';
    Put32(f, 0x3C, 0x40);
    f[0x40] = 'P';
    f[0x41] = 'E';
    Put16(f, at.coff, is64 ? pack::pe::MACHINE_AMD64 : pack::pe::MACHINE_I386);
    Put16(f, at.coff + 2, sections);
    Put16(f, at.coff + 16, at.table - at.opt);
    Put16(f, at.coff + 18, is64 ? (characteristics | 0x0020) & ~0x0100 : characteristics);
    Put16(f, at.opt, is64 ? pack::pe::MAGIC_PE32_PLUS : pack::pe::MAGIC_PE32);
    Put32(f, at.opt + 16, SECTION_RVA);
    if (is64) Put32(f, at.opt + 28, 0x00000001);  // ImageBase 0x100000000
    else Put32(f, at.opt + 28, (uint32_t)IMAGE_BASE32);
    Put32(f, at.opt + pack::pe::OPTIONAL_SECTION_ALIGNMENT, 0x1000);
    Put32(f, at.opt + pack::pe::OPTIONAL_FILE_ALIGNMENT, SECTION_FILE);
    Put16(f, at.opt + 40, 6);
    Put16(f, at.opt + 48, 6);
    Put32(f, at.opt + pack::pe::OPTIONAL_SIZE_OF_HEADERS, SECTION_FILE);
    Put16(f, at.opt + 68, subsystem);
    Put32(f, at.dirs - 4, 16);
    return f;
}

// A 32-bit (x86) or 64-bit (x64) console program: the headers, then `section` as its
// only section (raw size `rawSize`, 0: the section's own), the directories set.
inline Bytes Program(bool is64, const Bytes& section, const std::vector<Directory>& directories,
                     uint16_t characteristics = 0x0102, uint32_t rawSize = 0) {
    const HeaderLayout at = LayoutOf(is64);
    const uint32_t opt = at.opt, dirs = at.dirs, table = at.table;
    Bytes f = Headers(is64, 1, characteristics, 3);
    const uint32_t raw = rawSize ? rawSize : (uint32_t)((section.size() + 0x1FF) & ~(size_t)0x1FF);
    Put32(f, opt + pack::pe::OPTIONAL_SIZE_OF_IMAGE, SECTION_RVA + ((raw + 0xFFF) & ~0xFFFu));
    for (const Directory& d : directories) {
        Put32(f, dirs + 8 * d.index, d.rva);
        Put32(f, dirs + 8 * d.index + 4, d.size);
    }
    std::memcpy(&f[table], ".data", 5);
    Put32(f, table + 8, raw);
    Put32(f, table + 12, SECTION_RVA);
    Put32(f, table + 16, raw);
    Put32(f, table + 20, SECTION_FILE);
    Put32(f, table + 36, 0xC0000040u);
    f.insert(f.end(), section.begin(), section.end());
    f.resize(SECTION_FILE + ((section.size() + 0x1FF) & ~(size_t)0x1FF), 0);
    return f;
}

// An import table naming `dlls` (descriptors then names; no thunks, which the
// reading does not follow), its directory entry filled in.
inline Directory AddImports(Layout* l, const std::vector<std::string>& dlls) {
    std::vector<uint32_t> names;
    for (const std::string& d : dlls) names.push_back(l->AddText(d));
    Bytes table(20 * (dlls.size() + 1), 0);
    for (size_t i = 0; i < dlls.size(); ++i) Put32(table, 20 * i + 12, names[i]);
    return {pack::pe::DIR_IMPORT, l->Add(table), (uint32_t)table.size()};
}

// A delay-load table naming `dlls`, by RVA (as linkers write it now) or, with
// `addresses`, by virtual address (as old ones did).
inline Directory AddDelayImports(Layout* l, const std::vector<std::string>& dlls, bool addresses = false) {
    std::vector<uint32_t> names;
    for (const std::string& d : dlls) names.push_back(l->AddText(d));
    Bytes table(32 * (dlls.size() + 1), 0);
    for (size_t i = 0; i < dlls.size(); ++i) {
        Put32(table, 32 * i, addresses ? 0 : 1);
        Put32(table, 32 * i + 4, addresses ? (uint32_t)(IMAGE_BASE32 + names[i]) : names[i]);
    }
    return {pack::pe::DIR_DELAY_IMPORT, l->Add(table), (uint32_t)table.size()};
}

// A resource directory of one resource per (type, id) given, language 0x409, its
// data behind the tables.
inline Directory AddResources(Layout* l, const std::vector<std::pair<uint16_t, Bytes>>& resources) {
    // Root, then per type: a name table, a language table, a data entry.
    const size_t n = resources.size();
    const uint32_t rootSize = 16 + 8 * (uint32_t)n;
    const uint32_t perType = (16 + 8) + (16 + 8) + 16;
    Bytes dir(rootSize + perType * n, 0);
    Put16(dir, 14, (uint32_t)n);
    while (l->data.size() % 4) l->data.push_back(0);
    const uint32_t base = SECTION_RVA + (uint32_t)l->data.size();
    uint32_t dataRva = base + (uint32_t)dir.size();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t names = rootSize + perType * (uint32_t)i, langs = names + 24, entry = langs + 24;
        Put32(dir, 16 + 8 * i, resources[i].first);
        Put32(dir, 16 + 8 * i + 4, 0x80000000u | names);
        Put16(dir, names + 14, 1);
        Put32(dir, names + 16, 1);
        Put32(dir, names + 20, 0x80000000u | langs);
        Put16(dir, langs + 14, 1);
        Put32(dir, langs + 16, 0x409);
        Put32(dir, langs + 20, entry);
        Put32(dir, entry, dataRva);
        Put32(dir, entry + 4, (uint32_t)resources[i].second.size());
        dataRva += (uint32_t)((resources[i].second.size() + 3) & ~(size_t)3);
    }
    l->Add(dir);
    for (const auto& r : resources) l->Add(r.second);
    return {pack::pe::DIR_RESOURCE, base, (uint32_t)dir.size()};
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace tinype
