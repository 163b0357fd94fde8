// Reading and writing a program's resource section; see image.h.
#include "image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pack {
namespace pe {

namespace {

const uint16_t MACHINE_I386 = 0x014C;
const uint16_t MACHINE_AMD64 = 0x8664;
const uint16_t MAGIC_PE32 = 0x010B;
const uint16_t MAGIC_PE32_PLUS = 0x020B;
const int DIR_SECURITY = 4;
const int DIR_RESOURCE = 2;
const int DIR_BASERELOC = 5;
const uint32_t SCN_INITIALIZED_DATA = 0x00000040;
const uint32_t SUBDIRECTORY = 0x80000000u;

uint16_t Get16(const Bytes& b, size_t at) { return (uint16_t)(b[at] | (b[at + 1] << 8)); }
uint32_t Get32(const Bytes& b, size_t at) {
    return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) |
           ((uint32_t)b[at + 3] << 24);
}
void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}
uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// Reading the tree: every table and entry must lie inside the resource section.
struct TreeReader {
    const Image& image;
    uint32_t base;      // RVA of the section
    uint32_t fileBase;  // its file offset
    uint32_t size;      // bytes of the directory's section that may be read
    std::string* error;

    bool Fail(const std::string& what) {
        *error = "the resource directory is damaged: " + what;
        return false;
    }
    bool Inside(uint32_t off, uint32_t n) const { return off <= size && n <= size - off; }

    bool ReadDir(uint32_t off, DirInfo* info, std::vector<std::pair<ResName, uint32_t>>* entries) {
        if (!Inside(off, 16)) return Fail("a table at " + Hex(off) + " lies outside the section");
        const Bytes& f = image.file;
        const uint32_t at = fileBase + off;
        info->characteristics = Get32(f, at);
        info->timeDateStamp = Get32(f, at + 4);
        info->majorVersion = Get16(f, at + 8);
        info->minorVersion = Get16(f, at + 10);
        const uint32_t count = (uint32_t)Get16(f, at + 12) + Get16(f, at + 14);
        if (!Inside(off + 16, count * 8)) return Fail("the entries of the table at " + Hex(off) + " run past the section");
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t e = at + 16 + 8 * i;
            const uint32_t nameField = Get32(f, e);
            ResName name;
            if (nameField & SUBDIRECTORY) {
                const uint32_t s = nameField & ~SUBDIRECTORY;
                if (!Inside(s, 2)) return Fail("a name lies outside the section");
                const uint32_t len = Get16(f, fileBase + s);
                if (!Inside(s + 2, len * 2)) return Fail("a name runs past the section");
                name.isString = true;
                for (uint32_t k = 0; k < len; ++k) name.text.push_back((char16_t)Get16(f, fileBase + s + 2 + 2 * k));
            } else {
                if (nameField > 0xFFFF) return Fail("an id above 65535");
                name.id = (uint16_t)nameField;
            }
            for (const auto& seen : *entries)
                if (seen.first == name) return Fail("the name " + name.Describe() + " appears twice in one table");
            entries->push_back({name, Get32(f, e + 4)});
        }
        return true;
    }

    bool ReadTree(ResourceTree* tree) {
        std::vector<std::pair<ResName, uint32_t>> types;
        if (!ReadDir(0, &tree->dir, &types)) return false;
        for (const auto& t : types) {
            if (!(t.second & SUBDIRECTORY)) return Fail("a type entry is not a table");
            TypeNode& typeNode = tree->types[t.first];
            std::vector<std::pair<ResName, uint32_t>> names;
            if (!ReadDir(t.second & ~SUBDIRECTORY, &typeNode.dir, &names)) return false;
            for (const auto& n : names) {
                if (!(n.second & SUBDIRECTORY)) return Fail("a name entry is not a table");
                NameNode& nameNode = typeNode.names[n.first];
                std::vector<std::pair<ResName, uint32_t>> langs;
                if (!ReadDir(n.second & ~SUBDIRECTORY, &nameNode.dir, &langs)) return false;
                for (const auto& l : langs) {
                    if (l.first.isString) return Fail("a language is named by a string");
                    if (l.second & SUBDIRECTORY) return Fail("a language entry is a table");
                    if (!Inside(l.second, 16)) return Fail("a data entry lies outside the section");
                    const uint32_t d = fileBase + l.second;
                    const uint32_t rva = Get32(image.file, d), dataSize = Get32(image.file, d + 4);
                    uint32_t at = 0;
                    if (!image.Map(rva, dataSize, &at))
                        return Fail("the data of " + t.first.Describe() + "/" + n.first.Describe() +
                                    " lies outside the image");
                    ResData& data = nameNode.languages[l.first.id];
                    data.data.assign(image.file.begin() + at, image.file.begin() + at + dataSize);
                    data.codePage = Get32(image.file, d + 8);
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
    size_t Table(const DirInfo& info, size_t named, size_t ids) {
        const size_t at = out.size();
        out.resize(at + 16 + 8 * (named + ids), 0);
        Put32(out, at, info.characteristics);
        Put32(out, at + 4, info.timeDateStamp);
        Put16(out, at + 8, info.majorVersion);
        Put16(out, at + 10, info.minorVersion);
        Put16(out, at + 12, (uint32_t)named);
        Put16(out, at + 14, (uint32_t)ids);
        return at;
    }
};

template <typename Map>
size_t NamedCount(const Map& m) {
    size_t n = 0;
    for (const auto& e : m) n += e.first.isString ? 1 : 0;
    return n;
}

}  // namespace

std::string ResName::Describe() const {
    if (!isString) return std::to_string(id);
    std::string s = "\"";
    for (char16_t c : text) s += c < 0x80 ? (char)c : '?';
    return s + "\"";
}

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
    if (it->second.names.empty()) types.erase(it);
}

Bytes BuildResourceSection(const ResourceTree& tree, uint32_t rva) {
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
        else Put32(l.out, typeEntry, type.first.id);
        const size_t named = NamedCount(type.second.names);
        const size_t typeTable = l.Table(type.second.dir, named, type.second.names.size() - named);
        Put32(l.out, typeEntry + 4, SUBDIRECTORY | (uint32_t)typeTable);
        size_t ni = 0;
        for (const auto& name : type.second.names) {
            const size_t nameEntry = typeTable + 16 + 8 * ni++;
            if (name.first.isString) nameFields.push_back({nameEntry, &name.first.text});
            else Put32(l.out, nameEntry, name.first.id);
            const size_t langTable = l.Table(name.second.dir, 0, name.second.languages.size());
            Put32(l.out, nameEntry + 4, SUBDIRECTORY | (uint32_t)langTable);
            size_t li = 0;
            for (const auto& lang : name.second.languages) {
                const size_t langEntry = langTable + 16 + 8 * li++;
                Put32(l.out, langEntry, lang.first);
                dataEntryFields.push_back(langEntry + 4);
                datas.push_back(&lang.second);
            }
        }
    }
    // Data entries.
    std::vector<size_t> dataEntries;
    for (size_t i = 0; i < datas.size(); ++i) {
        dataEntries.push_back(l.out.size());
        Put32(l.out, dataEntryFields[i], (uint32_t)l.out.size());
        l.out.resize(l.out.size() + 16, 0);
    }
    // Name strings: a length, then the UTF-16 code units.
    for (const auto& field : nameFields) {
        Put32(l.out, field.first, SUBDIRECTORY | (uint32_t)l.out.size());
        const size_t at = l.out.size();
        l.out.resize(at + 2 + 2 * field.second->size(), 0);
        Put16(l.out, at, (uint32_t)field.second->size());
        for (size_t k = 0; k < field.second->size(); ++k) Put16(l.out, at + 2 + 2 * k, (*field.second)[k]);
    }
    // The data, each block at a multiple of 8.
    for (size_t i = 0; i < datas.size(); ++i) {
        l.Align8();
        Put32(l.out, dataEntries[i], rva + (uint32_t)l.out.size());
        Put32(l.out, dataEntries[i] + 4, (uint32_t)datas[i]->data.size());
        Put32(l.out, dataEntries[i] + 8, datas[i]->codePage);
        l.out.insert(l.out.end(), datas[i]->data.begin(), datas[i]->data.end());
    }
    return l.out;
}

bool ReadResourceTree(const Image& image, ResourceTree* tree, std::string* error) {
    const Section& s = image.sections[image.resourceSection];
    uint32_t rva = 0, size = 0;
    image.Directory(DIR_RESOURCE, &rva, &size);
    TreeReader r{image, s.virtualAddress, s.rawPointer, std::min(s.rawSize, std::max(s.virtualSize, size)), error};
    return r.ReadTree(tree);
}

void Image::Directory(int index, uint32_t* rva, uint32_t* size) const {
    *rva = *size = 0;
    if ((uint32_t)index >= directoryCount) return;
    const uint32_t at = optionalOffset + (is64 ? 112 : 96) + 8 * index;
    *rva = Get32(file, at);
    *size = Get32(file, at + 4);
}

bool Image::Map(uint32_t rva, uint32_t size, uint32_t* offset) const {
    for (const Section& s : sections) {
        if (rva < s.virtualAddress) continue;
        const uint64_t rel = rva - s.virtualAddress;
        if (rel + size <= s.rawSize && rel + size <= std::max(s.virtualSize, s.rawSize)) {
            *offset = s.rawPointer + (uint32_t)rel;
            return true;
        }
    }
    return false;
}

bool Parse(const Bytes& f, Image* img, std::string* error) {
    *img = Image();
    auto fail = [&](const std::string& why) {
        *error = why;
        return false;
    };
    if (f.size() < 64 || f[0] != 'M' || f[1] != 'Z') return fail("not a Windows program (no MZ header)");
    const uint32_t pe = Get32(f, 0x3C);
    if ((uint64_t)pe + 24 > f.size() || std::memcmp(&f[pe], "PE\0\0", 4) != 0)
        return fail("not a Windows program (no PE header)");
    img->peOffset = pe;
    img->machine = Get16(f, pe + 4);
    if (img->machine != MACHINE_I386 && img->machine != MACHINE_AMD64)
        return fail("a Windows program for machine " + Hex(img->machine) + ", neither x86 nor x64");
    const uint32_t sectionCount = Get16(f, pe + 6);
    if (Get32(f, pe + 12) != 0) return fail("the program carries a symbol table; use a stripped loader");
    const uint32_t optionalSize = Get16(f, pe + 20);
    img->optionalOffset = pe + 24;
    if ((uint64_t)img->optionalOffset + optionalSize > f.size() || optionalSize < 96)
        return fail("the optional header runs past the file");
    const uint16_t magic = Get16(f, img->optionalOffset);
    if (magic != MAGIC_PE32 && magic != MAGIC_PE32_PLUS) return fail("unknown optional header " + Hex(magic));
    img->is64 = magic == MAGIC_PE32_PLUS;
    if (img->is64 != (img->machine == MACHINE_AMD64)) return fail("the optional header does not suit the machine");
    const uint32_t dirAt = img->is64 ? 112 : 96;
    if (optionalSize < dirAt) return fail("the optional header is too short");
    img->directoryCount = std::min<uint32_t>(Get32(f, img->optionalOffset + dirAt - 4), (optionalSize - dirAt) / 8);
    img->sectionAlignment = Get32(f, img->optionalOffset + 32);
    img->fileAlignment = Get32(f, img->optionalOffset + 36);
    if (img->fileAlignment == 0 || img->sectionAlignment < img->fileAlignment ||
        (img->fileAlignment & (img->fileAlignment - 1)) || (img->sectionAlignment & (img->sectionAlignment - 1)))
        return fail("unusual section alignment");
    img->sectionTableOffset = img->optionalOffset + optionalSize;
    if ((uint64_t)img->sectionTableOffset + 40ull * sectionCount > f.size())
        return fail("the section table runs past the file");
    img->file = f;
    uint64_t end = 0;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint32_t at = img->sectionTableOffset + 40 * i;
        Section s;
        std::memcpy(s.name, &f[at], 8);
        s.virtualSize = Get32(f, at + 8);
        s.virtualAddress = Get32(f, at + 12);
        s.rawSize = Get32(f, at + 16);
        s.rawPointer = Get32(f, at + 20);
        s.characteristics = Get32(f, at + 36);
        if ((uint64_t)s.rawPointer + s.rawSize > f.size())
            return fail(std::string("the section ") + s.name + " runs past the end of the file");
        if (!img->sections.empty() && s.virtualAddress < img->sections.back().virtualAddress)
            return fail("the sections are not in address order");
        if (s.rawSize) end = std::max<uint64_t>(end, (uint64_t)s.rawPointer + s.rawSize);
        img->sections.push_back(s);
    }
    if (end != f.size())
        return fail(std::to_string(f.size() - end) + " bytes follow the last section (an archive or a "
                    "signature?); resources can only be changed in the loader as it was built");
    uint32_t rva = 0, size = 0;
    img->Directory(DIR_SECURITY, &rva, &size);
    if (rva || size) return fail("the program is signed; change its resources before signing");
    img->Directory(DIR_RESOURCE, &rva, &size);
    if (!rva) return fail("the program has no resources");
    for (size_t i = 0; i < img->sections.size(); ++i)
        if (img->sections[i].virtualAddress == rva) img->resourceSection = (int)i;
    if (img->resourceSection < 0) return fail("the resource directory does not begin a section");
    const Section& rs = img->sections[img->resourceSection];
    if (img->resourceSection + 1 < (int)img->sections.size()) {
        // Only a base relocation section may follow: it is moved behind the new resources.
        uint32_t relocRva = 0, relocSize = 0;
        img->Directory(DIR_BASERELOC, &relocRva, &relocSize);
        const Section& last = img->sections.back();
        if (img->resourceSection + 2 != (int)img->sections.size() || last.virtualAddress != relocRva ||
            last.rawPointer < rs.rawPointer + rs.rawSize)
            return fail("sections other than the base relocations follow the resources");
    }
    // No other directory may point at the resources or behind them.
    for (int d = 0; d < (int)img->directoryCount; ++d) {
        if (d == DIR_RESOURCE || d == DIR_BASERELOC || d == DIR_SECURITY) continue;
        img->Directory(d, &rva, &size);
        if (rva && rva + size > rs.virtualAddress)
            return fail("data directory " + std::to_string(d) + " lies in or behind the resources");
    }
    return ReadResourceTree(*img, &img->resources, error);
}

Bytes Build(const Image& img) {
    const Section& rs = img.sections[img.resourceSection];
    const Bytes rsrc = BuildResourceSection(img.resources, rs.virtualAddress);
    const uint32_t rawSize = AlignUp((uint32_t)rsrc.size(), img.fileAlignment);

    Bytes out(img.file.begin(), img.file.begin() + rs.rawPointer);
    out.insert(out.end(), rsrc.begin(), rsrc.end());
    out.resize(rs.rawPointer + rawSize, 0);

    auto sectionAt = [&](size_t i) { return img.sectionTableOffset + 40 * (uint32_t)i; };
    const uint32_t oldRaw = rs.rawSize;
    Put32(out, sectionAt(img.resourceSection) + 8, (uint32_t)rsrc.size());
    Put32(out, sectionAt(img.resourceSection) + 16, rawSize);
    const uint32_t dirs = img.optionalOffset + (img.is64 ? 112 : 96);
    Put32(out, dirs + 8 * DIR_RESOURCE + 4, (uint32_t)rsrc.size());

    uint32_t nextRva = AlignUp(rs.virtualAddress + (uint32_t)rsrc.size(), img.sectionAlignment);
    uint32_t imageEnd = nextRva;
    for (size_t i = img.resourceSection + 1; i < img.sections.size(); ++i) {
        const Section& s = img.sections[i];
        const uint32_t pointer = (uint32_t)out.size();
        out.insert(out.end(), img.file.begin() + s.rawPointer, img.file.begin() + s.rawPointer + s.rawSize);
        Put32(out, sectionAt(i) + 12, nextRva);
        Put32(out, sectionAt(i) + 20, s.rawSize ? pointer : 0);
        uint32_t relocRva = 0, relocSize = 0;
        img.Directory(DIR_BASERELOC, &relocRva, &relocSize);
        if (relocRva == s.virtualAddress) Put32(out, dirs + 8 * DIR_BASERELOC, nextRva);
        imageEnd = AlignUp(nextRva + std::max(s.virtualSize, s.rawSize), img.sectionAlignment);
        nextRva = imageEnd;
    }
    Put32(out, img.optionalOffset + 56, imageEnd);  // SizeOfImage
    if (rs.characteristics & SCN_INITIALIZED_DATA) {
        const uint32_t initialized = Get32(out, img.optionalOffset + 8);
        Put32(out, img.optionalOffset + 8, initialized - oldRaw + rawSize);
    }
    Put32(out, img.ChecksumOffset(), 0);
    Put32(out, img.ChecksumOffset(), ComputeChecksum(out, img.ChecksumOffset()));
    return out;
}

void Checksum::Add(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        // Whole words, while they lie clear of the checksum field.
        if (pending_ < 0 && at_ % 2 == 0 && i + 1 < size && (at_ + 2 <= skip_ || at_ >= skip_ + 4)) {
            sum_ += (uint32_t)data[i] | ((uint32_t)data[i + 1] << 8);
            sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
            i += 2;
            at_ += 2;
            continue;
        }
        const uint32_t b = at_ >= skip_ && at_ < skip_ + 4 ? 0 : data[i];
        if (at_ % 2 == 0) {
            pending_ = (int)b;
        } else {
            sum_ += (uint32_t)pending_ | (b << 8);
            sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
            pending_ = -1;
        }
        ++i;
        ++at_;
    }
}

uint32_t Checksum::Finish() const {
    uint32_t sum = sum_;
    if (pending_ >= 0) sum += (uint32_t)pending_;
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return (sum & 0xFFFF) + (uint32_t)at_;
}

uint32_t ComputeChecksum(const Bytes& file, uint32_t checksumOffset) {
    Checksum c(checksumOffset);
    c.Add(file.data(), file.size());
    return c.Finish();
}

}  // namespace pe
}  // namespace pack
