// SPDX-License-Identifier: Zlib
// Parsing and building a program image, its checksum; see image.h.
#include "image.h"

#include "../../archive/bytes.h"

#include <algorithm>

namespace pack {
namespace pe {

namespace {

// Reads a Windows program into an Image, and writes it again with a changed resource section.
// Parse refuses layouts that Build could not rewrite by replacing one section and moving the one
// after it, so Build relies on those checks and does not repeat them. Both work with offsets into
// the image's own file bytes, through the directory entries and section headers. Checksum sums a
// file in pieces, and Build uses it as its last change to the bytes. Map and At answer where an
// address lies in the file and what lies at a file offset.
const uint32_t SCN_INITIALIZED_DATA = 0x00000040;
const uint32_t MAX_FILE_ALIGNMENT = 0x10000;       // 64 KiB, the format's own bound
const uint32_t MAX_SECTION_ALIGNMENT = 0x1000000;  // 16 MiB
const uint64_t MAX_IMAGE_END = 0x80000000u;        // every section ends within 2 GiB

// Rounds up to a multiple of a, which must not be 0: 0x1201 with 0x200 gives 0x1400, and 0x1400
// stays as it is.
uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

}  // namespace

void Image::Directory(int index, uint32_t* rva, uint32_t* size) const {
    *rva = *size = 0;
    // The cast turns a negative index into a huge number, so one comparison covers both ends of
    // the range.
    if ((uint32_t)index >= directoryCount) return;
    const uint32_t at = optionalOffset + OptionalDirectories(is64) + 8 * index;
    *rva = ReadLE32(&file[at]);
    *size = ReadLE32(&file[at + 4]);
}

// Bytes a section has only in memory, beyond its raw size, have no file offset and are not found.
// With a section at RVA 0x3000 and raw pointer 0x1400, RVA 0x3010 gives 0x1410.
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
    const Headers h = ReadHeaders(f.data(), f.size());
    if (!h.mz) return fail("not a Windows program (no MZ header)");
    if (!h.fileHeader) return fail("not a Windows program (no PE header)");
    img->peOffset = h.peOffset;
    img->machine = h.machine;
    if (img->machine != MACHINE_I386 && img->machine != MACHINE_AMD64)
        return fail("a Windows program for machine " + Hex(img->machine) + ", neither x86 nor x64");
    const uint32_t sectionCount = h.sectionCount;
    if (h.symbolTable != 0) return fail("the program carries a symbol table; use a stripped loader");
    const uint32_t optionalSize = h.optionalSize;
    img->optionalOffset = (uint32_t)h.optionalOffset;
    if (h.optionalOffset + optionalSize > f.size() || optionalSize < 96)
        return fail("the optional header runs past the file");
    if (!h.DirectoriesOffset()) return fail("unknown optional header " + Hex(h.magic));
    img->is64 = h.Is64();
    if (img->is64 != (img->machine == MACHINE_AMD64)) return fail("the optional header does not suit the machine");
    const uint32_t dirAt = OptionalDirectories(img->is64);
    if (optionalSize < dirAt) return fail("the optional header is too short");
    img->directoryCount = std::min<uint32_t>(ReadLE32(&f[img->optionalOffset + dirAt - 4]), (optionalSize - dirAt) / 8);
    img->sectionAlignment = ReadLE32(&f[img->optionalOffset + OPTIONAL_SECTION_ALIGNMENT]);
    img->fileAlignment = ReadLE32(&f[img->optionalOffset + OPTIONAL_FILE_ALIGNMENT]);
    // Build pads the resources to the file alignment and places the sections after
    // them at the section alignment: both stay small.
    if (img->fileAlignment == 0 || img->sectionAlignment < img->fileAlignment ||
        (img->fileAlignment & (img->fileAlignment - 1)) || (img->sectionAlignment & (img->sectionAlignment - 1)) ||
        img->fileAlignment > MAX_FILE_ALIGNMENT || img->sectionAlignment > MAX_SECTION_ALIGNMENT)
        return fail("unusual section alignment");
    img->sectionTableOffset = (uint32_t)h.sectionTableOffset;
    if (!h.sectionTable) return fail("the section table runs past the file");
    img->file = f;
    uint64_t end = 0;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const Section s = ReadSection(&f[h.SectionHeaderOffset(i)]);
        if ((uint64_t)s.rawPointer + s.rawSize > f.size())
            return fail("the section " + ShownBytes(s.name) + " runs past the end of the file");
        if (!img->sections.empty() && s.virtualAddress < img->sections.back().virtualAddress)
            return fail("the sections are not in address order");
        // Each address belongs to one section: the resources' data is found where it was put.
        if (!img->sections.empty()) {
            const Section& previous = img->sections.back();
            if ((uint64_t)previous.virtualAddress + std::max(previous.virtualSize, previous.rawSize) > s.virtualAddress)
                return fail("the sections " + ShownBytes(previous.name) + " and " + ShownBytes(s.name) + " overlap in memory");
        }
        if ((uint64_t)s.virtualAddress + std::max(s.virtualSize, s.rawSize) > MAX_IMAGE_END)
            return fail("the section " + ShownBytes(s.name) + " lies beyond the first 2 GiB of the address space");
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
    // Build keeps the file up to the resources as it is: the headers and the sections
    // before them must lie there whole.
    bool before = h.SectionHeaderOffset(sectionCount) <= rs.rawPointer;
    for (int i = 0; i < img->resourceSection; ++i) {
        const Section& s = img->sections[i];
        // One without raw data too: its pointer must still lie in the file as built.
        if (s.rawSize ? (uint64_t)s.rawPointer + s.rawSize > rs.rawPointer : s.rawPointer > rs.rawPointer)
            before = false;
    }
    if (!before) return fail("the headers or the sections before the resources overlap them or lie behind them");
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

// Needs an image that Parse accepted: resourceSection must be a valid index, and the file must
// hold the raw data that the sections name.
Image Build(const Image& img) {
    const Section& rs = img.sections[img.resourceSection];
    std::vector<uint32_t> dataAt;
    const Bytes rsrc = BuildResourceSection(img.resources, rs.virtualAddress, &dataAt);
    const uint32_t rawSize = AlignUp((uint32_t)rsrc.size(), img.fileAlignment);

    // The copy takes the changes while img keeps the old values; rs refers to img, so its sizes
    // below are still those of the old section.
    Image built = img;
    Bytes& out = built.file;
    out.assign(img.file.begin(), img.file.begin() + rs.rawPointer);
    out.insert(out.end(), rsrc.begin(), rsrc.end());
    // The file holds the section padded with zeros to the file alignment, while the virtual size
    // stays exact: 0x1234 bytes at alignment 0x200 take 0x1400 in the file.
    out.resize(rs.rawPointer + rawSize, 0);

    // The headers lie before the resources and were copied unchanged, so offsets into the old file
    // hold for the new one too.
    auto sectionAt = [&](size_t i) { return img.sectionTableOffset + SECTION_HEADER_SIZE * (uint32_t)i; };
    const uint32_t oldRaw = rs.rawSize;
    WriteLE32(&out[sectionAt(img.resourceSection) + SECTION_VIRTUAL_SIZE], (uint32_t)rsrc.size());
    WriteLE32(&out[sectionAt(img.resourceSection) + SECTION_RAW_SIZE], rawSize);
    built.sections[img.resourceSection].virtualSize = (uint32_t)rsrc.size();
    built.sections[img.resourceSection].rawSize = rawSize;
    const uint32_t dirs = img.optionalOffset + OptionalDirectories(img.is64);
    // Only the size changes; the section keeps its address, so the RVA before it stays right.
    WriteLE32(&out[dirs + 8 * DIR_RESOURCE + 4], (uint32_t)rsrc.size());

    // The first free address after the resources: 0x5000 + 0x1234 at alignment 0x1000 gives
    // 0x7000.
    uint32_t nextRva = AlignUp(rs.virtualAddress + (uint32_t)rsrc.size(), img.sectionAlignment);
    uint32_t imageEnd = nextRva;
    // After Parse this runs at most once, for the relocations. Their bytes are copied as they are;
    // only their address, raw pointer and directory entry follow the new place.
    for (size_t i = img.resourceSection + 1; i < img.sections.size(); ++i) {
        const Section& s = img.sections[i];
        const uint32_t pointer = (uint32_t)out.size();
        out.insert(out.end(), img.file.begin() + s.rawPointer, img.file.begin() + s.rawPointer + s.rawSize);
        WriteLE32(&out[sectionAt(i) + SECTION_VIRTUAL_ADDRESS], nextRva);
        WriteLE32(&out[sectionAt(i) + SECTION_RAW_POINTER], s.rawSize ? pointer : 0);
        built.sections[i].virtualAddress = nextRva;
        built.sections[i].rawPointer = s.rawSize ? pointer : 0;
        uint32_t relocRva = 0, relocSize = 0;
        img.Directory(DIR_BASERELOC, &relocRva, &relocSize);
        if (relocRva == s.virtualAddress) WriteLE32(&out[dirs + 8 * DIR_BASERELOC], nextRva);
        // Takes the larger of the two sizes, as Parse does when it checks that sections do not
        // overlap.
        imageEnd = AlignUp(nextRva + std::max(s.virtualSize, s.rawSize), img.sectionAlignment);
        nextRva = imageEnd;
    }
    WriteLE32(&out[img.optionalOffset + OPTIONAL_SIZE_OF_IMAGE], imageEnd);
    // The header's total counts this section only if it is flagged as initialized data. The total
    // changes by the difference of the padded sizes: 0x3000 with 0x1400 replaced by 0xA00 becomes
    // 0x2600.
    if (rs.characteristics & SCN_INITIALIZED_DATA) {
        const uint32_t initialized = ReadLE32(&out[img.optionalOffset + OPTIONAL_SIZE_OF_INITIALIZED_DATA]);
        WriteLE32(&out[img.optionalOffset + OPTIONAL_SIZE_OF_INITIALIZED_DATA], initialized - oldRaw + rawSize);
    }
    WriteLE32(&out[img.ChecksumOffset()], 0);
    // Has to follow the other writes to the file, as the sum covers their bytes.
    WriteLE32(&out[img.ChecksumOffset()], ComputeChecksum(out, img.ChecksumOffset()));

    // Each resource's data where the new section holds it, in the order it was laid out.
    size_t k = 0;
    // dataAt holds offsets from the start of the section, one for each language entry, so this
    // walk must visit the tree in the order BuildResourceSection used.
    for (auto& type : built.resources.types)
        for (auto& name : type.second.names)
            for (auto& lang : name.second.languages) lang.second.fileOffset = rs.rawPointer + dataAt[k++];
    return built;
}

Place Image::At(uint64_t offset) const {
    Place p;
    if (offset >= file.size()) return p;
    // The first resource, in the tree's order, whose data holds the offset.
    [&] {
        // The loops sit in a lambda so that its return leaves all three at once. A resource
        // without data holds no offset and is never the answer.
        for (const auto& type : resources.types)
            for (const auto& name : type.second.names)
                for (const auto& lang : name.second.languages) {
                    const ResData& d = lang.second;
                    if (offset < d.fileOffset || offset >= (uint64_t)d.fileOffset + d.data.size()) continue;
                    p.kind = Place::RESOURCE;
                    p.type = type.first;
                    p.name = name.first;
                    p.language = lang.first;
                    return;
                }
    }();
    // Runs for a resource too, to fill in the section index; the kind found above is then kept.
    for (size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        if (offset < s.rawPointer || offset >= (uint64_t)s.rawPointer + s.rawSize) continue;
        if (p.kind == Place::NOTHING) p.kind = Place::SECTION;
        p.section = (int)i;
        return p;
    }
    if (p.kind == Place::NOTHING && offset < (uint64_t)sectionTableOffset + SECTION_HEADER_SIZE * sections.size())
        p.kind = Place::HEADERS;
    return p;
}

// Pieces may be of any length. pending_ holds a low byte exactly while at_ is odd, so a word split
// between two calls is completed by the next one.
void Checksum::Add(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        // Whole words, while they lie clear of the checksum field.
        if (pending_ < 0 && at_ % 2 == 0 && i + 1 < size && (at_ + 2 <= skip_ || at_ >= skip_ + 4)) {
            sum_ += (uint32_t)data[i] | ((uint32_t)data[i + 1] << 8);
            // Folding the carry back keeps the sum within 16 bits: 0xFFFF + 0x0002 = 0x10001
            // becomes 0x0002.
            sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
            i += 2;
            at_ += 2;
            continue;
        }
        // Bytes of the checksum field count as zero, so the result does not depend on the value
        // stored there.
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

// Changes no state, so more pieces may be added afterwards. A last odd byte counts as a word with
// a high byte of 0: the bytes 01 02 03 give 0x0201 + 0x0003, plus the length 3, that is 0x0207.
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

bool ComputeFileChecksum(uint64_t size, uint32_t checksumOffset, const std::function<bool(uint8_t*, size_t)>& read,
                         uint32_t* checksum) {
    Checksum c(checksumOffset);
    std::vector<uint8_t> buffer(1 << 20);
    for (uint64_t left = size; left > 0;) {
        const size_t n = (size_t)std::min<uint64_t>(left, buffer.size());
        if (!read(buffer.data(), n)) return false;
        c.Add(buffer.data(), n);
        left -= n;
    }
    *checksum = c.Finish();
    return true;
}

}  // namespace pe
}  // namespace pack
