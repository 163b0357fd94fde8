// Editing the resources of a Windows program (PE32 or PE32+): the resource tree is
// read into a model (type -> name -> language -> data), changed by the caller, and
// written back as a new resource section. Everything else of the image keeps its
// bytes; only the headers that describe the sections follow the new sizes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pack {
namespace pe {

using Bytes = std::vector<uint8_t>;

// Resource types used here.
const uint16_t TYPE_ICON = 3;
const uint16_t TYPE_DIALOG = 5;
const uint16_t TYPE_STRING = 6;
const uint16_t TYPE_GROUP_ICON = 14;
const uint16_t TYPE_VERSION = 16;
const uint16_t TYPE_MANIFEST = 24;

const uint16_t LANG_EN_US = 0x0409;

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
    uint32_t fileOffset = 0;  // where the data was read from (not written)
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
// each block aligned to 8 bytes.
Bytes BuildResourceSection(const ResourceTree& tree, uint32_t rva);

// Reads a resource section's tree. `image` maps RVAs to bytes (data entries may
// point anywhere in the image); false with *error on a malformed tree.
struct Image;
bool ReadResourceTree(const Image& image, ResourceTree* tree, std::string* error);

struct Section {
    char name[9] = {};
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawPointer = 0;
    uint32_t characteristics = 0;
};

// A parsed program. Parse keeps the file's bytes; Build writes a new file with the
// resources of `resources`.
struct Image {
    Bytes file;
    bool is64 = false;
    uint16_t machine = 0;
    uint32_t peOffset = 0;
    uint32_t optionalOffset = 0;
    uint32_t sectionTableOffset = 0;
    uint32_t fileAlignment = 0;
    uint32_t sectionAlignment = 0;
    uint32_t directoryCount = 0;
    std::vector<Section> sections;
    int resourceSection = -1;  // index into sections
    ResourceTree resources;

    // Offset in `file` of the header checksum.
    uint32_t ChecksumOffset() const { return optionalOffset + 64; }
    // The data directory `index`: its RVA and size (0, 0 when absent).
    void Directory(int index, uint32_t* rva, uint32_t* size) const;
    // The file offset of `size` bytes at `rva`, or false when they are not all in
    // one section's raw data.
    bool Map(uint32_t rva, uint32_t size, uint32_t* offset) const;
};

// Parses a PE32 or PE32+ program whose resources can be rewritten: its resource
// directory must begin its own section, and only a base relocation section may
// follow that one (it is moved when the resources grow or shrink). No certificate,
// no symbol table, nothing after the last section. False with *error (one line)
// otherwise.
bool Parse(const Bytes& file, Image* image, std::string* error);

// The file with `image.resources` as its resource section: the section's sizes,
// the sections after it, SizeOfImage, SizeOfInitializedData, the resource and
// relocation directories and the header checksum are updated. With an unchanged
// tree the result is the file as parsed.
Bytes Build(const Image& image);

// The PE header checksum of `size` bytes whose checksum field is at
// `checksumOffset`, computed piece by piece: words are summed with the carry folded
// back, the checksum field counting as zero, and the file size added at the end.
class Checksum {
public:
    explicit Checksum(uint64_t checksumOffset) : skip_(checksumOffset) {}
    void Add(const uint8_t* data, size_t size);
    uint32_t Finish() const;

private:
    uint64_t skip_;
    uint64_t at_ = 0;
    uint32_t sum_ = 0;
    int pending_ = -1;  // the low byte of a word split between two pieces
};

uint32_t ComputeChecksum(const Bytes& file, uint32_t checksumOffset);

}  // namespace pe
}  // namespace pack
