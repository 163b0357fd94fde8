// SPDX-License-Identifier: Zlib
// A program's resources as a tree (type -> name -> language -> data): read from a
// resource section, changed by the caller, laid out as a new resource section.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pack {
namespace pe {

using Bytes = std::vector<uint8_t>;

// Appends a number, little-endian (archive/bytes.h holds the codec itself).
void AppendLE16(Bytes* b, uint16_t v);
void AppendLE32(Bytes* b, uint32_t v);

// Resource types used here.
const uint16_t TYPE_ICON = 3;
const uint16_t TYPE_DIALOG = 5;
const uint16_t TYPE_STRING = 6;
const uint16_t TYPE_GROUP_ICON = 14;
const uint16_t TYPE_VERSION = 16;
const uint16_t TYPE_MANIFEST = 24;

const uint16_t LANG_EN_US = 0x0409;

// The resource directory's format: a table's header, then its entries (a name or
// id, and where it leads), and the bit of an entry's fields that marks a name
// string or a table of the next level.
const uint32_t RESOURCE_DIRECTORY_SIZE = 16;
const uint32_t RESOURCE_ENTRY_SIZE = 8;
const uint32_t RESOURCE_SUBDIRECTORY = 0x80000000u;

// A resource type or name: a number, or a string (UTF-16). Strings sort before
// numbers, as the directory stores them; strings compare by their code units.
struct ResName {
    bool isString = false;
    uint16_t id = 0;
    std::u16string text;

    static ResName Id(uint16_t id) { return ResName{false, id, {}}; }
    static ResName Text(const std::u16string& s) { return ResName{true, 0, s}; }
    bool operator<(const ResName& o) const {
        if (isString != o.isString) return isString;
        return isString ? text < o.text : id < o.id;
    }
    bool operator==(const ResName& o) const {
        return isString == o.isString && (isString ? text == o.text : id == o.id);
    }
    std::string Describe() const;  // "7" or "\"NAME\""
};

struct ResData {
    Bytes data;
    uint32_t codePage = 0;
    uint32_t fileOffset = 0;  // where the data lies in the image's file (as read, or as built)
};

// A directory table's own fields, kept so that an unchanged tree is written back
// as it was read.
struct DirInfo {
    uint32_t characteristics = 0;
    uint32_t timeDateStamp = 0;
    uint16_t majorVersion = 0;
    uint16_t minorVersion = 0;
};

struct NameNode {
    DirInfo dir;
    std::map<uint16_t, ResData> languages;
};

struct TypeNode {
    DirInfo dir;
    std::map<ResName, NameNode> names;
};

struct ResourceTree {
    DirInfo dir;
    std::map<ResName, TypeNode> types;

    // The entries of a type; null when the type is absent.
    TypeNode* Type(uint16_t type);
    const TypeNode* Type(uint16_t type) const;
    // Sets type/name/language to `data` (code page 0), creating what is missing.
    void Set(uint16_t type, const ResName& name, uint16_t language, const Bytes& data);
    // Removes every language of type/name, and the type when it becomes empty.
    void Remove(uint16_t type, const ResName& name);
};

// The directory and the data laid out as a resource section placed at `rva`: the
// directory tables in the order of the tree (each type's table followed by the
// language tables of its names), the data entries, the name strings, then the data,
// each block aligned to 8 bytes. `dataAt` (may be null) gets the offset in the
// section of each resource's data, in the order of the tree.
Bytes BuildResourceSection(const ResourceTree& tree, uint32_t rva, std::vector<uint32_t>* dataAt = nullptr);

// Reads the tree of the resource section of `image` (data entries may point
// anywhere in the image); false with *error on a malformed tree.
struct Image;
bool ReadResourceTree(const Image& image, ResourceTree* tree, std::string* error);

}  // namespace pe
}  // namespace pack
