// SPDX-License-Identifier: Zlib
// A Windows program (PE32 or PE32+) as parsed once: its headers, its sections and
// its resource tree; built again with changed resources, everything else of the
// image keeping its bytes and only the headers that describe the sections
// following the new sizes.
#pragma once

#include "headers.h"
#include "resources.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pack {
namespace pe {

// What lies at a file offset of an image.
struct Place {
    enum Kind {
        NOTHING,   // past the end, or between the headers and sections
        HEADERS,   // the MZ and PE headers, the section table
        SECTION,   // a section's raw data outside any resource's data
        RESOURCE,  // the data of one resource
    };
    Kind kind = NOTHING;
    int section = -1;  // SECTION, RESOURCE: index into Image::sections
    ResName type, name;  // RESOURCE
    uint16_t language = 0;  // RESOURCE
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
    uint32_t ChecksumOffset() const { return optionalOffset + OPTIONAL_CHECKSUM; }
    // The data directory `index`: its RVA and size (0, 0 when absent).
    void Directory(int index, uint32_t* rva, uint32_t* size) const;
    // The file offset of `size` bytes at `rva`, or false when they are not all in
    // one section's raw data.
    bool Map(uint32_t rva, uint32_t size, uint32_t* offset) const;
    // What lies at `offset` of `file`: the headers, a section, or the data of
    // which resource (the first of the tree's order when data overlap).
    Place At(uint64_t offset) const;
};

// Parses a PE32 or PE32+ program whose resources can be rewritten: its resource
// directory must begin its own section, and only a base relocation section may
// follow that one (it is moved when the resources grow or shrink). No certificate,
// no symbol table, nothing after the last section. False with *error (one line)
// otherwise.
bool Parse(const Bytes& file, Image* image, std::string* error);

// The image with `image.resources` as its resource section, as Parse would read
// its file (`file` the new bytes, the sections where they now lie, each resource's
// fileOffset where its data now lies): the section's sizes, the sections after it,
// SizeOfImage, SizeOfInitializedData, the resource and relocation directories and
// the header checksum are updated. With an unchanged tree the file is the file as
// parsed.
Image Build(const Image& image);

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

// The checksum of a file of `size` bytes too large to hold, its field at
// `checksumOffset`, its bytes read in order by `read` (into the buffer, as many as
// asked; false when it cannot, and then so does this).
bool ComputeFileChecksum(uint64_t size, uint32_t checksumOffset, const std::function<bool(uint8_t*, size_t)>& read,
                         uint32_t* checksum);

}  // namespace pe
}  // namespace pack
