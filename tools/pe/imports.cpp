// SPDX-License-Identifier: Zlib
// Reading a program's imports, manifest level, version strings and section extent
// from its bytes as they are; see imports.h.
#include "imports.h"

#include "manifest.h"
#include "resources.h"
#include "version.h"

#include "../../archive/bytes.h"

#include <algorithm>

namespace pack {
namespace pe {

namespace {

const uint32_t IMPORT_DESCRIPTOR_SIZE = 20;  // IMAGE_IMPORT_DESCRIPTOR
const uint32_t IMPORT_NAME = 12;             // its Name field
const uint32_t DELAY_DESCRIPTOR_SIZE = 32;   // the delay-load descriptor
const uint32_t DELAY_NAME = 4;               // its DllNameRVA field
const uint32_t DELAY_RVA_BASED = 1;          // its Attributes: the fields are RVAs, not addresses

// `n` bytes at `rva` when they all lie in the data in one piece; null otherwise,
// with *why saying where they are instead.
const uint8_t* Piece(const View& v, uint32_t rva, uint32_t n, std::string* why) {
    uint64_t offset = 0, run = 0;
    switch (v.Locate(rva, &offset, &run)) {
    case View::OUTSIDE_IMAGE: *why = "at RVA " + Hex(rva) + ", outside the image"; return nullptr;
    case View::ZERO_FILLED: *why = "at RVA " + Hex(rva) + ", in memory that the file leaves empty"; return nullptr;
    case View::PAST_DATA: *why = "at RVA " + Hex(rva) + ", past the end of the file"; return nullptr;
    case View::IN_FILE: break;
    }
    if (run < n) {
        *why = "at RVA " + Hex(rva) + ", running past the end of its section";
        return nullptr;
    }
    return v.data + offset;
}

// A NUL-ended name at `rva`, as Windows reads it; false with *why.
bool ReadName(const View& v, uint32_t rva, std::string* name, std::string* why) {
    uint64_t offset = 0, run = 0;
    const View::Where where = v.Locate(rva, &offset, &run);
    if (where != View::IN_FILE) {
        Piece(v, rva, 1, why);
        return false;
    }
    name->clear();
    for (uint64_t i = 0; i < run && i <= MAX_DLL_NAME; ++i) {
        const char c = (char)v.data[offset + i];
        if (!c) {
            if (name->empty()) *why = "at RVA " + Hex(rva) + ", empty";
            return !name->empty();
        }
        name->push_back(c);
    }
    *why = "at RVA " + Hex(rva) + (run > MAX_DLL_NAME ? ", and does not end within " + std::to_string(MAX_DLL_NAME) +
                                                            " bytes"
                                                      : ", and runs past the end of its section");
    return false;
}

// The DLL names of the import table, or with `delay` the delay-load table, until
// a descriptor whose name is 0.
std::string ReadTable(const View& v, bool delay, std::vector<std::string>* names) {
    const uint32_t descriptorSize = delay ? DELAY_DESCRIPTOR_SIZE : IMPORT_DESCRIPTOR_SIZE;
    const std::string table = delay ? "the delay-load table" : "the import table";
    uint32_t rva = 0, size = 0;
    v.Directory(delay ? DIR_DELAY_IMPORT : DIR_IMPORT, &rva, &size);
    if (!rva) return "";
    // Windows itself never reads the delay-load table (the program's own helper
    // does, descriptor by descriptor): its size bounds it, where it gives one.
    const size_t count = delay && size >= descriptorSize ? size / descriptorSize : MAX_IMPORTED_DLLS + 1;
    for (size_t i = 0; i < count; ++i) {
        if (i == MAX_IMPORTED_DLLS)
            return table + " does not end: it names more than " + std::to_string(MAX_IMPORTED_DLLS) + " DLLs";
        std::string why;
        const uint64_t at = (uint64_t)rva + (uint64_t)descriptorSize * i;
        if (at + descriptorSize > 0xFFFFFFFFull) return table + " runs past the end of the address space";
        const uint8_t* d = Piece(v, (uint32_t)at, descriptorSize, &why);
        if (!d) return table + "'s entry " + std::to_string(i + 1) + " lies " + why;
        uint64_t nameAt = ReadLE32(d + (delay ? DELAY_NAME : IMPORT_NAME));
        if (!nameAt) return "";
        // Delay-load tables of old linkers hold addresses, not RVAs.
        if (delay && !(ReadLE32(d) & DELAY_RVA_BASED)) {
            if (nameAt < v.imageBase || nameAt - v.imageBase > 0xFFFFFFFFull)
                return table + "'s DLL " + std::to_string(i + 1) + " is named at address " + Hex(nameAt) +
                       ", outside the image";
            nameAt -= v.imageBase;
        }
        std::string name;
        if (!ReadName(v, (uint32_t)nameAt, &name, &why))
            return table + "'s DLL " + std::to_string(i + 1) + " is named " + why;
        names->push_back(name);
    }
    return "";
}

}  // namespace

void View::Directory(int index, uint32_t* rva, uint32_t* size) const {
    *rva = *size = 0;
    if (!directoriesRead || (uint32_t)index >= directoryCount) return;
    const uint64_t at = headers.DirectoryOffset(index);
    *rva = ReadLE32(data + at);
    *size = ReadLE32(data + at + 4);
}

View::Where View::Locate(uint32_t rva, uint64_t* offset, uint64_t* run) const {
    for (const Section& s : sections) {
        const uint32_t span = s.virtualSize ? s.virtualSize : s.rawSize;
        if (rva < s.virtualAddress || (uint64_t)rva >= (uint64_t)s.virtualAddress + span) continue;
        const uint64_t rel = rva - s.virtualAddress;
        if (rel >= s.rawSize) return ZERO_FILLED;
        *offset = (uint64_t)s.rawPointer + rel;
        *run = std::min<uint64_t>(s.rawSize, span) - rel;
        if (*offset >= size) return PAST_DATA;
        *run = std::min<uint64_t>(*run, size - *offset);
        return IN_FILE;
    }
    if (rva < sizeOfHeaders) {
        *offset = rva;
        if (*offset >= size) return PAST_DATA;
        *run = std::min<uint64_t>(sizeOfHeaders, size) - rva;
        return IN_FILE;
    }
    return OUTSIDE_IMAGE;
}

View ReadView(const uint8_t* data, size_t size) {
    View v;
    v.data = data;
    v.size = size;
    v.headers = ReadHeaders(data, size);
    const Headers& h = v.headers;
    const uint64_t dirs = h.DirectoriesOffset();
    if (!dirs || dirs > size || h.optionalSize < dirs - h.optionalOffset) return v;
    v.directoriesRead = true;
    v.imageBase = h.Is64() ? ReadLE64(data + h.optionalOffset + 24) : ReadLE32(data + h.optionalOffset + 28);
    v.sizeOfHeaders = ReadLE32(data + h.optionalOffset + OPTIONAL_SIZE_OF_HEADERS);
    // The directories the optional header has room for and that lie in the data.
    const uint64_t room = std::min<uint64_t>((h.optionalOffset + h.optionalSize - dirs) / 8, (size - dirs) / 8);
    v.directoryCount = (uint32_t)std::min<uint64_t>(ReadLE32(data + dirs - 4), room);
    for (uint32_t i = 0; i < h.sectionCount && h.SectionHeaderOffset(i + 1) <= size; ++i)
        v.sections.push_back(ReadSection(data + h.SectionHeaderOffset(i)));
    return v;
}

ImportedDlls ReadImportedDlls(const View& v) {
    ImportedDlls d;
    d.problem = ReadTable(v, false, &d.imported);
    d.delayProblem = ReadTable(v, true, &d.delayed);
    return d;
}

std::string SectionsPastEnd(const View& v, uint64_t fileSize) {
    const Headers& h = v.headers;
    if (!h.fileHeader) return "";
    if (h.SectionHeaderOffset(h.sectionCount) > fileSize)
        return "its section table ends at byte " + std::to_string(h.SectionHeaderOffset(h.sectionCount)) +
               ", past the end of the file (" + std::to_string(fileSize) + " bytes)";
    for (const Section& s : v.sections)
        if (s.rawSize && (uint64_t)s.rawPointer + s.rawSize > fileSize)
            return "its section " + ShownBytes(s.name) + " ends at byte " +
                   std::to_string((uint64_t)s.rawPointer + s.rawSize) + ", past the end of the file (" +
                   std::to_string(fileSize) + " bytes)";
    return "";
}

namespace {

// The data of the resource `type`/`id` (id 0: the first name of the type), its
// first language. Empty with *problem "" when there is none; *problem says what
// stopped the resource directory being read.
std::vector<uint8_t> FindResource(const View& v, uint16_t type, uint16_t id, size_t limit, std::string* problem) {
    problem->clear();
    uint32_t root = 0, rootSize = 0;
    v.Directory(DIR_RESOURCE, &root, &rootSize);
    if (!root) return {};
    // One level of the tree: the entry whose id is `want` (0: the first entry),
    // its offset from the root. Each level is read once: no loop can form.
    auto level = [&](uint32_t table, uint16_t want, bool subdirectory, uint32_t* found) -> bool {
        std::string why;
        const uint8_t* t = Piece(v, root + table, RESOURCE_DIRECTORY_SIZE, &why);
        if (!t) {
            *problem = "the resource directory lies " + why;
            return false;
        }
        const uint32_t named = ReadLE16(t + 12), count = named + ReadLE16(t + 14);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = Piece(v, root + table + RESOURCE_DIRECTORY_SIZE + RESOURCE_ENTRY_SIZE * i,
                                      RESOURCE_ENTRY_SIZE, &why);
            if (!e) {
                *problem = "the resource directory lies " + why;
                return false;
            }
            const uint32_t name = ReadLE32(e), to = ReadLE32(e + 4);
            if (want && (i < named || name != want)) continue;
            if (subdirectory != ((to & RESOURCE_SUBDIRECTORY) != 0)) {
                *problem = "the resource directory is damaged: an entry points at the wrong kind of table";
                return false;
            }
            *found = to & ~RESOURCE_SUBDIRECTORY;
            return true;
        }
        return false;
    };
    uint32_t names = 0, languages = 0, entry = 0;
    if (!level(0, type, true, &names) || !level(names, id, true, &languages) || !level(languages, 0, false, &entry))
        return {};
    std::string why;
    const uint8_t* e = Piece(v, root + entry, 16, &why);
    if (!e) {
        *problem = "the resource directory lies " + why;
        return {};
    }
    const uint32_t at = ReadLE32(e), size = (uint32_t)std::min<uint64_t>(ReadLE32(e + 4), limit);
    const uint8_t* d = Piece(v, at, size, &why);
    if (!d) {
        *problem = "a resource's data lies " + why;
        return {};
    }
    return std::vector<uint8_t>(d, d + size);
}

}  // namespace

ManifestLevel ReadManifestLevel(const View& v) {
    ManifestLevel m;
    std::string problem;
    const std::vector<uint8_t> xml = FindResource(v, TYPE_MANIFEST, 1, MAX_MANIFEST_BYTES, &problem);
    if (!problem.empty()) {
        m.problem = "its manifest cannot be read: " + problem;
        return m;
    }
    if (xml.empty()) return m;
    m.present = true;
    const std::string reason = ExecutionLevelOf(std::string(xml.begin(), xml.end()), &m.level);
    if (!reason.empty()) m.problem = "its manifest " + reason;
    return m;
}

std::vector<std::pair<std::string, std::string>> ReadVersionInfoStrings(const View& v, std::string* problem) {
    std::vector<std::pair<std::string, std::string>> strings;
    const std::vector<uint8_t> block = FindResource(v, TYPE_VERSION, 0, 0xFFFF, problem);
    if (!problem->empty() || block.empty()) return strings;
    ReadVersionStrings(block, &strings, problem);
    return strings;
}

}  // namespace pe
}  // namespace pack
