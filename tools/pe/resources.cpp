// SPDX-License-Identifier: Zlib
// Reading and laying out a resource section; see resources.h.
#include "resources.h"

#include "image.h"

#include "../../archive/bytes.h"

#include <algorithm>
#include <set>

namespace pack {
namespace pe {

// Turns the resource section of a PE image into a tree of maps, and such a tree back into the
// bytes of a section. ReadResourceTree works out how much may be read and hands it to a
// TreeReader, whose ReadTree goes down three levels of tables through ReadDir and copies out the
// bytes of each resource. BuildResourceSection goes the other way with a Layout: tables first,
// then data entries, name strings and data, filling in earlier slots as each part gets its place.
// In both directions tables, names and data entries are found by offsets from the start of the
// section, but the data itself by RVA.
void AppendLE16(Bytes* b, uint16_t v) {
    b->resize(b->size() + 2);
    WriteLE16(&(*b)[b->size() - 2], v);
}

void AppendLE32(Bytes* b, uint32_t v) {
    b->resize(b->size() + 4);
    WriteLE32(&(*b)[b->size() - 4], v);
}

namespace {

// Reading the tree: every table and entry must lie inside the resource section.
struct TreeReader {
    const Image& image;
    uint32_t base;      // RVA of the section
    uint32_t fileBase;  // its file offset
    uint32_t size;      // bytes of the directory's section that may be read
    std::string* error;
    std::set<uint32_t> tables = {};  // read so far: a tree reaches each table once
    uint64_t dataBytes = 0;          // the data of every resource, added up

    bool Fail(const std::string& what) {
        *error = "the resource directory is damaged: " + what;
        return false;
    }
    // Compares n with what is left after off, because off + n could wrap in 32 bits. With size
    // 100, off 96 and n 8, the second test is 8 <= 4 and fails; the first test keeps size - off
    // from wrapping.
    bool Inside(uint32_t off, uint32_t n) const { return off <= size && n <= size - off; }
    // Takes a file offset and checks nothing: callers first have Inside accept the range, then add
    // fileBase.
    uint16_t Get16(uint32_t at) const { return ReadLE16(&image.file[at]); }
    uint32_t Get32(uint32_t at) const { return ReadLE32(&image.file[at]); }

    bool ReadDir(uint32_t off, DirInfo* info, std::vector<std::pair<ResName, uint32_t>>* entries) {
        if (!Inside(off, 16)) return Fail("a table at " + Hex(off) + " lies outside the section");
        if (!tables.insert(off).second) return Fail("the table at " + Hex(off) + " is reached twice");
        const uint32_t at = fileBase + off;
        info->characteristics = Get32(at);
        info->timeDateStamp = Get32(at + 4);
        info->majorVersion = Get16(at + 8);
        info->minorVersion = Get16(at + 10);
        const uint32_t count = (uint32_t)Get16(at + 12) + Get16(at + 14);
        if (!Inside(off + 16, count * 8)) return Fail("the entries of the table at " + Hex(off) + " run past the section");
        std::set<ResName> names;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t e = at + 16 + 8 * i;
            const uint32_t nameField = Get32(e);
            ResName name;
            if (nameField & RESOURCE_SUBDIRECTORY) {
                const uint32_t s = nameField & ~RESOURCE_SUBDIRECTORY;
                if (!Inside(s, 2)) return Fail("a name lies outside the section");
                const uint32_t len = Get16(fileBase + s);
                if (!Inside(s + 2, len * 2)) return Fail("a name runs past the section");
                name.isString = true;
                for (uint32_t k = 0; k < len; ++k) name.text.push_back((char16_t)Get16(fileBase + s + 2 + 2 * k));
            } else {
                if (nameField > 0xFFFF) return Fail("an id above 65535");
                name.id = (uint16_t)nameField;
            }
            if (!names.insert(name).second) return Fail("the name " + name.Describe() + " appears twice in one table");
            entries->push_back({name, Get32(e + 4)});
        }
        return true;
    }

    bool ReadTree(ResourceTree* tree) {
        std::vector<std::pair<ResName, uint32_t>> types;
        if (!ReadDir(0, &tree->dir, &types)) return false;
        for (const auto& t : types) {
            if (!(t.second & RESOURCE_SUBDIRECTORY)) return Fail("a type entry is not a table");
            TypeNode& typeNode = tree->types[t.first];
            std::vector<std::pair<ResName, uint32_t>> names;
            if (!ReadDir(t.second & ~RESOURCE_SUBDIRECTORY, &typeNode.dir, &names)) return false;
            for (const auto& n : names) {
                if (!(n.second & RESOURCE_SUBDIRECTORY)) return Fail("a name entry is not a table");
                NameNode& nameNode = typeNode.names[n.first];
                std::vector<std::pair<ResName, uint32_t>> langs;
                if (!ReadDir(n.second & ~RESOURCE_SUBDIRECTORY, &nameNode.dir, &langs)) return false;
                for (const auto& l : langs) {
                    if (l.first.isString) return Fail("a language is named by a string");
                    if (l.second & RESOURCE_SUBDIRECTORY) return Fail("a language entry is a table");
                    if (!Inside(l.second, 16)) return Fail("a data entry lies outside the section");
                    const uint32_t d = fileBase + l.second;
                    const uint32_t rva = Get32(d), dataSize = Get32(d + 4);
                    uint32_t at = 0;
                    if (!image.Map(rva, dataSize, &at))
                        return Fail("the data of " + t.first.Describe() + "/" + n.first.Describe() +
                                    " lies outside the image");
                    // Each resource has bytes of its own: data shared many times over would
                    // make a tree far larger than the file.
                    dataBytes += dataSize;
                    if (dataBytes > image.file.size()) return Fail("the resources' data add up to more than the file");
                    ResData& data = nameNode.languages[l.first.id];
                    data.data.assign(image.file.begin() + at, image.file.begin() + at + dataSize);
                    data.codePage = Get32(d + 8);
                    data.fileOffset = at;
                }
            }
        }
        return true;
    }
};

// Writing the tree.
struct Layout {
    Bytes out;
    void Align8() {
        while (out.size() % 8) out.push_back(0);
    }
    void Put16(size_t at, uint32_t v) { WriteLE16(&out[at], (uint16_t)v); }
    void Put32(size_t at, uint32_t v) { WriteLE32(&out[at], v); }
    // Appends a header and zeroed slots, and returns the table's offset; slot i then lies at that
    // offset + 16 + 8 * i. One named entry and two ids take 16 + 24 = 40 bytes.
    size_t Table(const DirInfo& info, size_t named, size_t ids) {
        const size_t at = out.size();
        out.resize(at + 16 + 8 * (named + ids), 0);
        Put32(at, info.characteristics);
        Put32(at + 4, info.timeDateStamp);
        Put16(at + 8, info.majorVersion);
        Put16(at + 10, info.minorVersion);
        Put16(at + 12, (uint32_t)named);
        Put16(at + 14, (uint32_t)ids);
        return at;
    }
};

// ResName sorts strings before numbers, so the entries counted here are also the first ones in the
// map, as the two counts in a table's header require.
template <typename Map>
size_t NamedCount(const Map& m) {
    size_t n = 0;
    for (const auto& e : m) n += e.first.isString ? 1 : 0;
    return n;
}

}  // namespace

// Units from 0x80 up become '?', which keeps the text ASCII but can make two different names look
// alike.
std::string ResName::Describe() const {
    if (!isString) return std::to_string(id);
    std::string s = "\"";
    for (char16_t c : text) s += c < 0x80 ? (char)c : '?';
    return s + "\"";
}

// Finds types given by number, not those named by a string. The pointer leads into the map and is
// good until that type is removed.
TypeNode* ResourceTree::Type(uint16_t type) {
    auto it = types.find(ResName::Id(type));
    return it == types.end() ? nullptr : &it->second;
}

const TypeNode* ResourceTree::Type(uint16_t type) const {
    auto it = types.find(ResName::Id(type));
    return it == types.end() ? nullptr : &it->second;
}

void ResourceTree::Set(uint16_t type, const ResName& name, uint16_t language, const Bytes& data) {
    ResData& d = types[ResName::Id(type)].names[name].languages[language];
    d.data = data;
    d.codePage = 0;
}

void ResourceTree::Remove(uint16_t type, const ResName& name) {
    auto it = types.find(ResName::Id(type));
    if (it == types.end()) return;
    it->second.names.erase(name);
    // An empty type would otherwise still be written as a table without entries.
    if (it->second.names.empty()) types.erase(it);
}

Bytes BuildResourceSection(const ResourceTree& tree, uint32_t rva, std::vector<uint32_t>* dataAt) {
    Layout l;
    // Tables: the root, then for each type its table followed by its names' tables.
    std::vector<size_t> dataEntryFields;  // language entries, in tree order
    std::vector<const ResData*> datas;
    std::vector<std::pair<size_t, const std::u16string*>> nameFields;
    const size_t root = l.Table(tree.dir, NamedCount(tree.types), tree.types.size() - NamedCount(tree.types));
    size_t ti = 0;
    for (const auto& type : tree.types) {
        const size_t typeEntry = root + 16 + 8 * ti++;
        if (type.first.isString) nameFields.push_back({typeEntry, &type.first.text});
        else l.Put32(typeEntry, type.first.id);
        const size_t named = NamedCount(type.second.names);
        const size_t typeTable = l.Table(type.second.dir, named, type.second.names.size() - named);
        l.Put32(typeEntry + 4, RESOURCE_SUBDIRECTORY | (uint32_t)typeTable);
        size_t ni = 0;
        for (const auto& name : type.second.names) {
            const size_t nameEntry = typeTable + 16 + 8 * ni++;
            if (name.first.isString) nameFields.push_back({nameEntry, &name.first.text});
            else l.Put32(nameEntry, name.first.id);
            const size_t langTable = l.Table(name.second.dir, 0, name.second.languages.size());
            l.Put32(nameEntry + 4, RESOURCE_SUBDIRECTORY | (uint32_t)langTable);
            size_t li = 0;
            for (const auto& lang : name.second.languages) {
                const size_t langEntry = langTable + 16 + 8 * li++;
                l.Put32(langEntry, lang.first);
                dataEntryFields.push_back(langEntry + 4);
                datas.push_back(&lang.second);
            }
        }
    }
    // Data entries.
    std::vector<size_t> dataEntries;
    for (size_t i = 0; i < datas.size(); ++i) {
        dataEntries.push_back(l.out.size());
        l.Put32(dataEntryFields[i], (uint32_t)l.out.size());
        l.out.resize(l.out.size() + 16, 0);
    }
    // Name strings: a length, then the UTF-16 code units.
    for (const auto& field : nameFields) {
        l.Put32(field.first, RESOURCE_SUBDIRECTORY | (uint32_t)l.out.size());
        const size_t at = l.out.size();
        l.out.resize(at + 2 + 2 * field.second->size(), 0);
        l.Put16(at, (uint32_t)field.second->size());
        for (size_t k = 0; k < field.second->size(); ++k) l.Put16(at + 2 + 2 * k, (*field.second)[k]);
    }
    // The data, each block at a multiple of 8.
    if (dataAt) dataAt->clear();
    for (size_t i = 0; i < datas.size(); ++i) {
        l.Align8();
        if (dataAt) dataAt->push_back((uint32_t)l.out.size());
        l.Put32(dataEntries[i], rva + (uint32_t)l.out.size());
        l.Put32(dataEntries[i] + 4, (uint32_t)datas[i]->data.size());
        l.Put32(dataEntries[i] + 8, datas[i]->codePage);
        l.out.insert(l.out.end(), datas[i]->data.begin(), datas[i]->data.end());
    }
    return l.out;
}

bool ReadResourceTree(const Image& image, ResourceTree* tree, std::string* error) {
    const Section& s = image.sections[image.resourceSection];
    uint32_t rva = 0, size = 0;
    image.Directory(DIR_RESOURCE, &rva, &size);
    // The larger of the two stated sizes may be read, but no more than the file holds. With
    // rawSize 0x600, virtualSize 0x5A4 and size 0x5A0, that is 0x5A4 bytes.
    TreeReader r{image, s.virtualAddress, s.rawPointer, std::min(s.rawSize, std::max(s.virtualSize, size)), error};
    return r.ReadTree(tree);
}

}  // namespace pe
}  // namespace pack
