// SPDX-License-Identifier: Zlib
// Resource editing of the Windows loaders: reading and writing the resource
// section, .ico files, the version block, and the branding as a whole.
#include "../testkit/testkit.h"
#include "../../tools/pe/pe.h"
#include "../../tools/packlib/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

using namespace pack::pe;
using testkit::ReadBytes;

namespace {

// The order matters: the tests that take kLoaders[0] patch fields at PE32+ offsets, where the data
// directories begin 112 bytes into the optional header. In the 32-bit loader at index 1 they begin
// at 96, so swapping the two would make those patches hit other fields.
const char* const kLoaders[] = {SETUP_WIN64_LOADER, SETUP_WIN32_LOADER};

using fixtures::Get32;
using fixtures::Put32;
using fixtures::Put16;

// EXPECT rather than ASSERT, because gtest's ASSERT macros can't be used in a function that
// returns a value. After a failed parse the test therefore goes on with whatever Parse left in the
// image, and the first failure printed is the one to look at.
Image Parsed(const Bytes& file) {
    Image image;
    std::string error;
    EXPECT_TRUE(Parse(file, &image, &error)) << error;
    return image;
}

// Looks up type, then name, and takes the first language in map order. A resource that isn't there
// gives a reference to an empty static buffer instead of a failure, so two missing resources
// compare equal. The reference points into the tree and holds just as long as that node stays in
// place.
const Bytes& Data(const ResourceTree& tree, uint16_t type, uint16_t id) {
    static const Bytes none;
    const TypeNode* t = tree.Type(type);
    if (!t) return none;
    const auto n = t->names.find(ResName::Id(id));
    return n == t->names.end() || n->second.languages.empty() ? none : n->second.languages.begin()->second.data;
}

// The reference leads into image.resources, so the image has to outlive it; passing a temporary
// image would leave it dangling.
const Bytes& Data(const Image& image, uint16_t type, uint16_t id) { return Data(image.resources, type, id); }

// The image Build (or Brand) returned is the image Parse reads from its bytes: the
// same headers and sections, each resource's data where the image says it lies.
void ExpectParsesAs(const Image& built) {
    // The ASSERTs in here leave this helper alone, not the test that called it. The section counts
    // are asserted, not expected, because the loop below indexes both lists with the same i.
    Image again;
    std::string error;
    ASSERT_TRUE(Parse(built.file, &again, &error)) << error;
    EXPECT_EQ(again.is64, built.is64);
    EXPECT_EQ(again.machine, built.machine);
    EXPECT_EQ(again.resourceSection, built.resourceSection);
    EXPECT_EQ(again.ChecksumOffset(), built.ChecksumOffset());
    ASSERT_EQ(again.sections.size(), built.sections.size());
    for (size_t i = 0; i < again.sections.size(); ++i) {
        SCOPED_TRACE(again.sections[i].name);
        EXPECT_STREQ(again.sections[i].name, built.sections[i].name);
        EXPECT_EQ(again.sections[i].virtualAddress, built.sections[i].virtualAddress);
        EXPECT_EQ(again.sections[i].virtualSize, built.sections[i].virtualSize);
        EXPECT_EQ(again.sections[i].rawPointer, built.sections[i].rawPointer);
        EXPECT_EQ(again.sections[i].rawSize, built.sections[i].rawSize);
    }
    // Serialising both trees with the same second argument compares types, names, languages, table
    // fields and data in one step, without a comparison operator for the tree.
    EXPECT_EQ(BuildResourceSection(again.resources, 0), BuildResourceSection(built.resources, 0));
    // The two offset lists are filled by the same nested walk over ordered maps, so equal trees
    // put the same resource at the same position in both. One differing entry then means that the
    // built image reports a file offset which its own bytes don't bear out.
    std::vector<uint32_t> offsetsAgain, offsetsBuilt;
    const Image* both[] = {&again, &built};
    for (const Image* image : both)
        for (const auto& t : image->resources.types)
            for (const auto& n : t.second.names)
                for (const auto& l : n.second.languages)
                    (image == &again ? offsetsAgain : offsetsBuilt).push_back(l.second.fileOffset);
    EXPECT_EQ(offsetsAgain, offsetsBuilt);
}

// A DIB icon image of side x side pixels at 32 bits, every pixel `pixel`.
Bytes Dib(unsigned side, uint32_t pixel = 0xFF204080u, unsigned bits = 32) {
    Bytes d(40, 0);
    Put32(d, 0, 40);
    Put32(d, 4, side);
    // An icon's DIB states twice its height, since the colour rows are followed by a one-bit mask
    // with as many rows.
    Put32(d, 8, side * 2);
    Put16(d, 12, 1);
    Put16(d, 14, bits);
    // Depths up to 8 bits carry a full palette of four-byte entries between header and pixels, 16
    // of them at 4 bits. Deeper images have none, so their pixels begin right at byte 40.
    const size_t colours = bits <= 8 ? (1u << bits) : 0;
    d.resize(40 + 4 * colours, 0);
    // Rows are padded to whole 32-bit words. A 16-pixel mask row needs 16 bits and still takes (16
    // + 31) / 32 * 4 = 4 bytes.
    const size_t xorRow = (side * bits + 31) / 32 * 4, andRow = (side + 31) / 32 * 4;
    const size_t pixels = d.size();
    d.resize(pixels + (xorRow + andRow) * side, 0);
    if (bits == 32)
        for (size_t i = 0; i < (size_t)side * side; ++i) Put32(d, pixels + 4 * i, pixel);
    return d;
}

// The start of a PNG: signature and IHDR (enough for the checks).
Bytes Png(unsigned side, uint8_t depth = 8, uint8_t colour = 6) {
    Bytes d = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (int i = 3; i >= 0; --i) d.push_back((uint8_t)(side >> (8 * i)));
    for (int i = 3; i >= 0; --i) d.push_back((uint8_t)(side >> (8 * i)));
    d.push_back(depth);
    d.push_back(colour);
    d.insert(d.end(), 7 + 12, 0);  // the rest of IHDR, its CRC, an empty IEND
    return d;
}

// Width and height are the raw bytes of the directory entry. One byte can't hold 256, so the
// format writes it as 0, which is why the 256-pixel images in these tests are listed as {0, 0, 0,
// ...}.
struct IcoImage {
    uint8_t width, height, colours;
    Bytes data;
};

// Writes the directory first and then the images in the same order. Width, height and colours go
// in exactly as given, without a look at the data, so that a test can list an image as something
// it is not. The bit count is 32 for every entry, even for a 4-bit DIB.
Bytes Ico(const std::vector<IcoImage>& images) {
    Bytes f(6 + 16 * images.size(), 0);
    Put16(f, 2, 1);
    Put16(f, 4, (uint32_t)images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const size_t e = 6 + 16 * i;
        f[e] = images[i].width;
        f[e + 1] = images[i].height;
        f[e + 2] = images[i].colours;
        Put16(f, e + 4, 1);
        Put16(f, e + 6, 32);
        Put32(f, e + 8, (uint32_t)images[i].data.size());
        // The file's current size is this image's offset, so it has to be stored before the data
        // is appended. With two images the first lies at 6 + 16 * 2 = 38; if that is a Dib(16) of
        // 1128 bytes, the second lies at 1166.
        Put32(f, e + 12, (uint32_t)f.size());
        f.insert(f.end(), images[i].data.begin(), images[i].data.end());
    }
    return f;
}

TEST(PeResources, UnchangedTreeWritesTheLoaderBackByteForByte) {
    for (const char* path : kLoaders) {
        SCOPED_TRACE(path);
        const Bytes file = ReadBytes(path);
        ASSERT_FALSE(file.empty()) << "build the Windows loaders first";
        const Image image = Parsed(file);
        // Compares the whole file, so headers, padding, section order and checksum must all
        // survive, not just the resources.
        EXPECT_EQ(Build(image).file, file);
        // The linker's checksum is the one computed here, whole or piece by piece
        // (odd pieces split words and the checksum field).
        const uint32_t stored = Get32(file, image.ChecksumOffset());
        EXPECT_EQ(ComputeChecksum(file, image.ChecksumOffset()), stored);
        // The running checksum must not depend on how the bytes are split, because a caller may
        // feed it a file in pieces of any length.
        Checksum pieces(image.ChecksumOffset());
        // `at` advances by the old step before the step changes, so no byte is skipped or fed
        // twice. Piece lengths run 1, 2, ... 7, 1, ..., which starts pieces at 0, 1, 3, 6, 10, 15,
        // 21, 28 and so on, at odd and even offsets alike. The min cuts the last piece at the end
        // of the file.
        for (size_t at = 0, step = 1; at < file.size(); at += step, step = step % 7 + 1)
            pieces.Add(&file[at], std::min(step, file.size() - at));
        EXPECT_EQ(pieces.Finish(), stored);
        // The version block reads and writes back unchanged too.
        VersionNode root;
        std::string error;
        ASSERT_TRUE(ParseVersionBlock(Data(image, TYPE_VERSION, 1), &root, &error)) << error;
        EXPECT_EQ(BuildVersionBlock(root), Data(image, TYPE_VERSION, 1));
    }
}

// Each damaged copy starts from the intact loader and has one property changed, so that the
// expected message can come from that change. The offsets used are those of PE32+, hence
// kLoaders[0].
TEST(PeResources, RefusesProgramsItCannotRewrite) {
    const Bytes loader = ReadBytes(kLoaders[0]);
    ASSERT_FALSE(loader.empty());
    const Image image = Parsed(loader);
    Bytes appended = loader;
    appended.insert(appended.end(), {0x78, 0x56, 0x34, 0x12});
    Bytes signed_ = loader;
    // Directory 4 is the certificate table. Entries are 8 bytes, so it lies at 112 + 32 in the
    // optional header, with the position in the first four bytes and the size in the next four. A
    // non-empty entry marks the file as signed, and rewriting would break the signature.
    Put32(signed_, image.optionalOffset + 112 + 8 * 4, (uint32_t)loader.size());
    Put32(signed_, image.optionalOffset + 112 + 8 * 4 + 4, 16);
    Bytes arm = loader;
    Put16(arm, image.peOffset + 4, 0xAA64);
    Bytes noResources = loader;
    // Directory 2 is the resource table; an address of zero says that the program has none.
    Put32(noResources, image.optionalOffset + 112 + 8 * 2, 0);
    Bytes overHeaders = loader;  // the resources' raw data begins inside the headers
    // Section headers are 40 bytes long, and byte 20 of one holds the file position of the
    // section's raw data. Position 1 lies within the MZ header.
    Put32(overHeaders, image.sectionTableOffset + 40 * image.resourceSection + 20, 1);
    Bytes overCode = loader;  // ... or inside the section before them
    Put32(overCode, image.sectionTableOffset + 40 * image.resourceSection + 20,
          image.sections[image.resourceSection - 1].rawPointer + 4);
    Bytes wideFileAlignment = loader;  // resources padded to 256 MiB
    // Offset 32 is the section alignment and 36 the file alignment. Both are raised together
    // because the file alignment may not exceed the section alignment. The refusal keeps a rewrite
    // from padding a small file out to 256 MiB.
    Put32(wideFileAlignment, image.optionalOffset + 32, 0x10000000);
    Put32(wideFileAlignment, image.optionalOffset + 36, 0x10000000);
    Bytes wideSectionAlignment = loader;
    // 0x80000000 is still a power of two, so a check for that alone would let it through; the size
    // itself has to be limited.
    Put32(wideSectionAlignment, image.optionalOffset + 32, 0x80000000u);
    Bytes overlapping = loader;  // the relocations' addresses inside the resources'
    // Byte 12 of a section header is its address in memory. This patch and the next take the last
    // section to be the relocations, as the expected message with .rsrc and .reloc spells out.
    Put32(overlapping, image.sectionTableOffset + 40 * (image.sections.size() - 1) + 12,
          image.sections[image.resourceSection].virtualAddress + 0x10);
    Bytes highSections = loader;  // the relocations near the top of the 32-bit address space
    Put32(highSections, image.sectionTableOffset + 40 * (image.sections.size() - 1) + 12, 0xFFFFF000u);
    Bytes sharedTable = loader;  // the second type's entry leads to the first type's table
    const uint32_t root = image.sections[image.resourceSection].rawPointer;
    // The root table has a 16-byte header and then 8-byte entries, whose second word is the offset
    // of the next table. The first entry's offset is thus at 16 + 4 and the second's at 16 + 8 +
    // 4. Copying one over the other makes two types share a table, which a rewrite could not keep
    // as one.
    Put32(sharedTable, root + 16 + 8 + 4, Get32(loader, root + 16 + 4));
    // Every data entry leads to the whole of the first section: the same bytes over and over.
    Bytes sharedData = loader;
    {
        const auto& rs = image.sections[image.resourceSection];
        // A data entry stores an address in memory, while the parsed tree gives file offsets, so
        // each offset is turned back: section address + (file offset - raw pointer).
        std::vector<std::pair<uint32_t, uint32_t>> data;  // (RVA, size) of each resource
        for (const auto& t : image.resources.types)
            for (const auto& n : t.second.names)
                for (const auto& l : n.second.languages)
                    data.push_back({rs.virtualAddress + l.second.fileOffset - rs.rawPointer, (uint32_t)l.second.data.size()});
        const std::pair<uint32_t, uint32_t> code = {image.sections[0].virtualAddress, image.sections[0].rawSize};
        // The case works if the shared bytes, counted once per resource, exceed the file's size.
        // Should a loader change so that its first section is small, this stops the test here
        // instead of letting the refusal fail for an unclear reason.
        ASSERT_GT((uint64_t)code.second * data.size(), loader.size());
        size_t found = 0;
        // Finds the data entries by their content: 16 bytes each, on 4-byte boundaries, beginning
        // with a known address and size. The search reads the intact loader and writes to the
        // copy, so entries already changed can't disturb it.
        for (size_t at = rs.rawPointer; at + 16 <= rs.rawPointer + rs.rawSize; at += 4)
            for (const auto& d : data)
                if (Get32(loader, at) == d.first && Get32(loader, at + 4) == d.second) {
                    Put32(sharedData, at, code.first);
                    Put32(sharedData, at + 4, code.second);
                    ++found;
                }
        // Each resource must have been matched once. A higher count would mean that other bytes
        // were overwritten too, a lower one that some entry still leads to its own data.
        ASSERT_EQ(found, data.size());
    }
    Bytes emptyBehind = loader;  // .data without raw data, its pointer at the end of the file
    // Section 1 gets a raw size of 0 (byte 16) and a raw pointer at the end of the file (byte 20).
    // It takes no bytes, but its pointer is behind the resources although its header comes before
    // theirs, and a rewrite that moves what follows the resources would leave that pointer stale.
    Put32(emptyBehind, image.sectionTableOffset + 40 * 1 + 16, 0);
    Put32(emptyBehind, image.sectionTableOffset + 40 * 1 + 20, (uint32_t)loader.size());
    Bytes loopedTree = loader;  // the first type's table points back at the root
    // The high bit marks an entry that leads to another table; the other 31 bits are the table's
    // offset from the start of the section. 0x7FFFFFF0 is far past the end of the section.
    Put32(loopedTree, image.sections[image.resourceSection].rawPointer + 16 + 4, 0x80000000u | 0x7FFFFFF0u);
    // `error` is a part of the expected message, not the whole of it, so the wording around it may
    // change without touching this table.
    const struct {
        const char* name;
        Bytes file;
        const char* error;
    } cases[] = {
        {"text", testkit::BytesOf("just some text, not a program at all, long enough to be read......"), "no MZ header"},
        {"appended bytes", appended, "4 bytes follow the last section"},
        {"signed", signed_, "is signed"},
        {"other machine", arm, "neither x86 nor x64"},
        {"no resources", noResources, "no resources"},
        {"table outside the section", loopedTree, "lies outside the section"},
        {"a table reached twice", sharedTable, "is reached twice"},
        {"data shared over and over", sharedData, "the resources' data add up to more than the file"},
        {"file alignment of 256 MiB", wideFileAlignment, "unusual section alignment"},
        {"section alignment of 2 GiB", wideSectionAlignment, "unusual section alignment"},
        {"sections beyond 2 GiB", highSections, "lies beyond the first 2 GiB"},
        {"sections overlapping in memory", overlapping, "the sections .rsrc and .reloc overlap in memory"},
        {"resources over the headers", overHeaders, "the headers or the sections before the resources overlap them"},
        {"an empty section's pointer behind the resources", emptyBehind,
         "the headers or the sections before the resources overlap them"},
        {"resources over the code", overCode, "the headers or the sections before the resources overlap them"},
    };
    for (const auto& c : cases) {
        Image out;
        std::string error;
        EXPECT_FALSE(Parse(c.file, &out, &error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

// Damaged loaders and icons, 1500 of them (run under the sanitizers in the
// asan build): reading never runs off the bytes, and whatever reads is written back
// into a program that reads again with the same resources.
TEST(PeResources, DamagedInputsAreRefusedOrRewrittenConsistently) {
    const Bytes loader = ReadBytes(kLoaders[0]);
    ASSERT_FALSE(loader.empty());
    const Image image = Parsed(loader);
    const auto& rs = image.sections[image.resourceSection];
    // A fixed seed makes the rounds repeatable: the round number printed on failure leads to the
    // same damage in the next run.
    uint32_t seed = 14;
    auto next = [&] {
        // The multiplication wraps at 32 bits by design. The low bits of such a generator repeat
        // after very few steps (the lowest one simply alternates), so they are shifted out before
        // callers take remainders like % 4.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    Branding b;
    std::string error;
    ASSERT_TRUE(ParseIco(Ico({{16, 16, 0, Dib(16)}, {0, 0, 0, Png(256)}}), &b.icon, &error)) << error;
    const Bytes ico = Ico({{16, 16, 0, Dib(16)}, {0, 0, 0, Png(256)}});
    int accepted = 0;
    for (int round = 0; round < 1500; ++round) {
        Bytes damaged = loader;
        const int flips = 1 + (int)(next() % 4);
        for (int k = 0; k < flips; ++k) {
            // Mostly the resource directory and its data; sometimes the headers.
            const size_t at = next() % 4 ? rs.rawPointer + next() % rs.virtualSize : next() % 0x400;
            damaged[at] = (uint8_t)next();
        }
        Image parsed;
        if (!Parse(damaged, &parsed, &error)) {
            // A refusal without a message would leave the user with nothing to act on, so the two
            // must come together.
            EXPECT_FALSE(error.empty());
            continue;
        }
        ++accepted;
        Image again;
        // Builds from the parsed image rather than from the damaged bytes, so the round trip
        // covers just what Parse accepted and kept.
        const Image built = Build(parsed);
        ASSERT_TRUE(Parse(built.file, &again, &error)) << "round " << round << ": " << error;
        ExpectParsesAs(built);
        // ExpectParsesAs compares the built image with its own bytes; this compares with what was
        // read before building, so a resource lost or altered by Build shows up here.
        EXPECT_EQ(BuildResourceSection(again.resources, 0), BuildResourceSection(parsed.resources, 0)) << round;
        BrandedImage branded;
        // The result is ignored on purpose: branding may accept or refuse a damaged loader. What
        // counts is that it ends without reading or writing out of bounds, which the sanitizers
        // watch. The same goes for the damaged icon below.
        Brand(damaged, b, &branded, &error);

        Bytes badIco = ico;
        badIco[next() % badIco.size()] = (uint8_t)next();
        std::vector<IconImage> images;
        ParseIco(badIco, &images, &error);
    }
    EXPECT_GT(accepted, 100);  // the damage left many loaders readable: rewriting was exercised
}

// The three images cover the kinds the reader knows: a 32-bit DIB, a DIB with a palette and a PNG.
// The data must come through byte for byte, header included, since it goes into the resources
// unchanged.
TEST(Ico, ReadsDibAndPngImagesAsTheFileHasThem) {
    const Bytes dib = Dib(16, 0x11223344), dib4 = Dib(32, 0, 4), png = Png(0);  // PNG side 0 is wrong: 256 below
    const Bytes png256 = Png(256);
    std::vector<IconImage> images;
    std::string error;
    ASSERT_TRUE(ParseIco(Ico({{16, 16, 0, dib}, {32, 32, 16, dib4}, {0, 0, 0, png256}}), &images, &error)) << error;
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].data, dib);
    EXPECT_FALSE(images[0].png);
    // The colour count is kept as listed; 16 is what 4 bits can hold, 2^4.
    EXPECT_EQ(images[1].colorCount, 16);
    EXPECT_EQ(images[1].data, dib4);
    EXPECT_TRUE(images[2].png);
    // The width stays the directory's byte, where 0 stands for 256. Code that shows the size to a
    // user has to translate it, while code that writes a group entry can copy it as it is.
    EXPECT_EQ(images[2].width, 0);
    EXPECT_EQ(images[2].data, png256);
}

TEST(Ico, RefusesMalformedFiles) {
    const Bytes good = Ico({{16, 16, 0, Dib(16)}});
    // Returns the valid one-image file with a single field of 1, 2 or 4 bytes replaced. In that
    // file the image count is at 4, the entry begins at 6, its data size is at 6 + 8 and its data
    // offset at 6 + 12.
    auto with = [&](size_t at, uint32_t v, int width) {
        Bytes b = good;
        if (width == 1) b[at] = (uint8_t)v;
        else if (width == 2) Put16(b, at, v);
        else Put32(b, at, v);
        return b;
    };
    Bytes cut = good;
    // Cuts the file to 14 bytes, while a directory with one entry takes 6 + 16 = 22.
    cut.resize(6 + 8);
    Bytes badDib = Dib(16);
    Put32(badDib, 0, 12);  // an old BITMAPCOREHEADER
    Bytes flatDib = Dib(16);
    Put32(flatDib, 8, 31);  // an odd height: no picture-and-mask pair
    Bytes shortDib = Dib(16);
    // One byte too few, 1127 instead of 1128, tests the exact boundary of the size check.
    shortDib.resize(shortDib.size() - 1);
    // "offset wraps" needs a 64-bit sum: 0xFFFFFFF0 + 1128 comes to 1112 in 32 bits, which would
    // seem to lie within the 1150-byte file. With 0xFFFF images the directory alone would take 6 +
    // 16 * 65535 = 1048566 bytes, so the length has to be checked before any entry is read.
    const struct {
        const char* name;
        Bytes file;
        const char* error;
    } cases[] = {
        {"empty", {}, "not an icon file"},
        {"a cursor", with(2, 2, 2), "not an icon file"},
        {"no images", with(4, 0, 2), "holds no images"},
        {"shorter than its directory", cut, "shorter than its directory"},
        {"more images than the directory holds", with(4, 0xFFFF, 2), "shorter than its directory"},
        {"image past the end", with(6 + 8, (uint32_t)good.size(), 4), "image 1 lies outside the file"},
        {"offset wraps", with(6 + 12, 0xFFFFFFF0u, 4), "image 1 lies outside the file"},
        {"empty image", with(6 + 8, 0, 4), "image 1 lies outside the file"},
        {"image over the directory", with(6 + 12, 4, 4), "image 1 overlaps the directory"},
        {"neither DIB nor PNG", Ico({{16, 16, 0, badDib}}), "neither a DIB"},
        {"random bytes", Ico({{16, 16, 0, Bytes(100, 0xAB)}}), "neither a DIB"},
        {"DIB of odd height", Ico({{16, 16, 0, flatDib}}), "twice as high"},
        {"DIB cut short", Ico({{16, 16, 0, shortDib}}), "pixels and mask need"},
        {"DIB listed larger", Ico({{32, 32, 0, Dib(16)}}), "listed as 32 x 32 but is 16 x 16"},
        {"PNG listed smaller", Ico({{48, 48, 0, Png(256)}}), "listed as 48 x 48 but is 256 x 256"},
        {"PNG of an unknown format", Ico({{0, 0, 0, Png(256, 8, 5)}}), "unknown pixel format"},
        {"colours on a 32-bit DIB", Ico({{16, 16, 16, Dib(16)}}), "16 colours, which do not fit"},
        {"too many colours for 4 bits", Ico({{32, 32, 17, Dib(32, 0, 4)}}), "17 colours"},
        {"larger than 16 MiB", Ico({{16, 16, 0, Dib(16)}, {0, 0, 0, [] { Bytes p = Png(256); p.resize(16u << 20); return p; }()}}),
         "at most 16 MiB"},
    };
    for (const auto& c : cases) {
        std::vector<IconImage> images;
        std::string error;
        EXPECT_FALSE(ParseIco(c.file, &images, &error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

TEST(VersionInfo, ValuesAndNumbers) {
    // Left uninitialised, so the zero expected in p[3] shows that ParseVersionNumber fills in the
    // parts a short number leaves out.
    uint16_t p[4];
    ASSERT_TRUE(ParseVersionNumber("65535.0.7", p));
    EXPECT_EQ(p[0], 65535);
    EXPECT_EQ(p[2], 7);
    EXPECT_EQ(p[3], 0);
    // A version has one to four parts of 16 bits. 65536 is the first value too large for a part,
    // and the last string is too large even for 32 bits, so digits may not be added up in a
    // variable that can wrap unnoticed.
    for (const char* bad : {"", "1.", ".1", "1..2", "1.2.3.4.5", "65536", "1.2a", "-1", " 1", "1,2", "99999999999"})
        EXPECT_FALSE(ParseVersionNumber(bad, p)) << bad;
    // An empty result means that there is no problem. The value mixes UTF-8 sequences of two,
    // three and four bytes, so each length has to pass.
    EXPECT_EQ(VersionValueProblem("ProductName", "Acme W\xC3\xA4rme \xE2\x84\xA2 \xF0\x9F\x93\xA6"), "");
    // 256 characters is the last length accepted; the table below starts with 257.
    EXPECT_EQ(VersionValueProblem("ProductName", std::string(256, 'x')), "");
    const struct {
        const char* key;
        std::string value;
        const char* problem;
    } cases[] = {
        {"ProductName", std::string(257, 'x'), "257 characters"},
        {"ProductName", "tab\there", "control character"},
        {"Comments", "C1 \xC2\x85", "control character"},
        {"ProductName", "\xC3(", "not valid UTF-8"},
        {"ProductName", "\xED\xA0\x80", "not valid UTF-8"},  // a lone surrogate
        {"ProductName", "\xC0\xAF", "not valid UTF-8"},      // overlong
        {"FileVersion", "1.2 beta", "not a version number"},
        {"ProductVersion", "1.70000", "not a version number"},
    };
    for (const auto& c : cases)
        EXPECT_NE(VersionValueProblem(c.key, c.value).find(c.problem), std::string::npos) << c.value;
    // Keys match without regard to case and come back in their standard spelling. An empty string
    // is the answer for a key that can't be set, even for one like PrivateBuild that Windows
    // itself knows.
    EXPECT_EQ(CanonicalVersionKey("productname"), "ProductName");
    EXPECT_EQ(CanonicalVersionKey("PrivateBuild"), "");
}

// The strings of the first table of a version block.
std::map<std::u16string, std::u16string> Strings(const Bytes& block, VersionNode* root) {
    std::string error;
    EXPECT_TRUE(ParseVersionBlock(block, root, &error)) << error;
    std::map<std::u16string, std::u16string> out;
    for (const VersionNode& c : root->children)
        if (c.key == u"StringFileInfo" && !c.children.empty())
            for (const VersionNode& s : c.children[0].children) {
                std::u16string v;
                // Joins little-endian byte pairs into UTF-16 units; a single byte left at the end
                // is ignored. The terminating zeros are then dropped, so the expected strings can
                // be written without them.
                for (size_t i = 0; i + 1 < s.value.size(); i += 2) v.push_back((char16_t)(s.value[i] | (s.value[i + 1] << 8)));
                while (!v.empty() && v.back() == 0) v.pop_back();
                out[s.key] = v;
            }
    return out;
}

// The root of a version block, with an empty fixed part, and a node of text type.
VersionNode VersionRoot() {
    // 52 bytes is the size of VS_FIXEDFILEINFO, and 0xFEEF04BD is the signature it has to start
    // with. The versions in it stay zero.
    VersionNode root;
    root.key = u"VS_VERSION_INFO";
    root.value.assign(52, 0);
    Put32(root.value, 0, 0xFEEF04BDu);
    return root;
}

// Type 1 marks a text node, whose value length is counted in UTF-16 characters, not in bytes as
// for binary nodes.
VersionNode TextNode(const char16_t* key) {
    VersionNode node;
    node.key = key;
    node.type = 1;
    return node;
}

// A text value cut short by its block to an odd number of bytes: read as whole
// UTF-16 code units, so that the block written describes its value and reads
// back as it was written.
TEST(VersionInfo, ATextValueCutToAnOddLengthReadsBackAsWritten) {
    VersionNode root = VersionRoot();
    VersionNode comments = TextNode(u"Comments");
    comments.value = {'a', 0, 'b', 0, 'c', 0};
    root.children = {comments};
    Bytes block = BuildVersionBlock(root);
    // The child at 92 (6 + 32 of key + 52 of value, aligned): length 24 + 5, value length 10 characters.
    const size_t child = 92;
    // The child has 6 bytes of header and 18 of key ("Comments" and its zero), which is 24 and
    // already aligned, then 6 of value. The block is thus 122 bytes with nothing after the value,
    // so cutting its tail cuts the value.
    ASSERT_EQ(block.size(), child + 24 + 6);
    // The child's length now leaves 5 bytes of value, while its value length claims 10 characters,
    // or 20 bytes. The reader has to take the smaller of the two. The root's length is set below
    // to the 121 bytes left, so that the block as a whole stays consistent.
    Put16(block, child, 24 + 5);
    Put16(block, child + 2, 10);
    block.resize(child + 24 + 5);
    Put16(block, 0, (uint32_t)block.size());
    VersionNode read;
    std::string error;
    ASSERT_TRUE(ParseVersionBlock(block, &read, &error)) << error;
    ASSERT_EQ(read.children.size(), 1u);
    // Five bytes make two whole characters; the lone 'c' is dropped, since half a character could
    // not be described by a length in characters.
    EXPECT_EQ(read.children[0].value, (Bytes{'a', 0, 'b', 0}));
    const Bytes written = BuildVersionBlock(read);
    VersionNode again;
    ASSERT_TRUE(ParseVersionBlock(written, &again, &error)) << error;
    // Written, read and written again, the bytes must be the same: once the odd end is gone,
    // nothing more may change.
    EXPECT_EQ(BuildVersionBlock(again), written);
}

// A version block states its length in 16 bits: one that would grow past 65535
// bytes is refused, not written with its length cut.
TEST(VersionInfo, RefusesABlockThatWouldOutgrowItsLength) {
    VersionNode root = VersionRoot();
    VersionNode comments = TextNode(u"Comments");
    VersionNode table = TextNode(u"040904B0");
    VersionNode strings = TextNode(u"StringFileInfo");
    // Comments of 32000 characters leave room for 256 more; of 32650, not.
    for (const auto& c : {std::make_pair(32000u, true), std::make_pair(32650u, false)}) {
        const size_t chars = c.first;
        SCOPED_TRACE(chars);
        // The block begins with a short Comments value and is well within the limit, so only the
        // strings set below can push it over.
        comments.value.assign(2 * 8 + 2, 'x');
        table.children = {comments};
        strings.children = {table};
        root.children = {strings};
        const Bytes block = BuildVersionBlock(root);
        ASSERT_LE(block.size(), 0xFFFFu);
        ResourceTree tree;
        tree.Set(TYPE_VERSION, ResName::Id(1), LANG_EN_US, block);
        std::string error;
        // At two bytes a character, 32000 + 256 characters take 64512 bytes and leave 1023 for
        // headers, keys and the fixed part. 32650 + 256 take 65812, past 65535 before any header
        // is counted.
        const bool fits = SetVersionStrings(
            &tree, {{"Comments", std::string(chars, 'x')}, {"ProductName", std::string(256, 'p')}}, &error);
        EXPECT_EQ(fits, c.second) << error;
        if (fits) {
            VersionNode again;
            EXPECT_TRUE(ParseVersionBlock(Data(tree, TYPE_VERSION, 1), &again, &error)) << error;
        } else {
            EXPECT_NE(error.find("would grow to"), std::string::npos) << error;
            // A refused change leaves the tree as it was. The size has to be known before the
            // resource is replaced, not found out afterwards.
            EXPECT_EQ(Data(tree, TYPE_VERSION, 1), block);
        }
    }
}

TEST(Branding, ChangesOnlyWhatItIsAskedTo) {
    for (const char* path : kLoaders) {
        SCOPED_TRACE(path);
        const Bytes loader = ReadBytes(path);
        ASSERT_FALSE(loader.empty());
        const Image before = Parsed(loader);
        Branding b;
        std::string error;
        const Bytes big = Png(256);
        ASSERT_TRUE(ParseIco(Ico({{16, 16, 0, Dib(16)}, {32, 32, 0, Dib(32)}, {48, 48, 0, Dib(48)}, {0, 0, 0, big}}),
                             &b.icon, &error)) << error;
        b.iconFile = "acme.ico";
        // FileVersion has all four parts and ProductVersion one, so the checks on the fixed part
        // cover both a full number and one filled up with zeros.
        b.version = {{"ProductName", "Acme \xE2\x84\xA2"}, {"FileVersion", "3.4.5.6"}, {"ProductVersion", "7"}};
        b.executionLevel = "requireAdministrator";
        BrandedImage out;
        ASSERT_TRUE(Brand(loader, b, &out, &error)) << error;
        const Bytes& branded = out.image.file;
        const Image after = Parsed(branded);
        ExpectParsesAs(out.image);  // nobody needs to parse the branded loader again

        // Code and data sections keep their bytes and places; the relocations moved.
        for (size_t i = 0; i < (size_t)before.resourceSection; ++i) {
            // Sections before the resources must keep their raw positions as well, so the same
            // rawPointer is used on both files. Their code and data refer to each other by address
            // and could not be moved without relocating them.
            const auto& s = before.sections[i];
            EXPECT_TRUE(std::equal(loader.begin() + s.rawPointer, loader.begin() + s.rawPointer + s.rawSize,
                                   branded.begin() + s.rawPointer)) << s.name;
        }
        const auto& relocBefore = before.sections.back();
        const auto& relocAfter = after.sections.back();
        // The resource section may grow, so the section behind it has to move to the next aligned
        // address past its end. Windows refuses a program whose sections are misaligned or
        // overlap.
        EXPECT_EQ(relocAfter.virtualAddress % after.sectionAlignment, 0u);
        EXPECT_GE(relocAfter.virtualAddress, after.sections[after.resourceSection].virtualAddress +
                                                 after.sections[after.resourceSection].virtualSize);
        // The relocation data moves as one block and isn't rewritten: its entries name addresses
        // in the sections before the resources, and those stayed where they were.
        EXPECT_TRUE(std::equal(loader.begin() + relocBefore.rawPointer, loader.end(), branded.begin() + relocAfter.rawPointer));
        uint32_t rva, size;
        // Directory 5 is the base relocation table. It must follow the section, or Windows would
        // read other bytes as relocations when it loads the program at another address.
        after.Directory(5, &rva, &size);
        EXPECT_EQ(rva, relocAfter.virtualAddress);
        // The image ends where its last section does, rounded up to the section alignment. The
        // fixed 0x1000 holds while the relocations fit in one page of 4096 bytes; a loader with
        // more of them needs a larger number here.
        EXPECT_EQ(Get32(branded, after.optionalOffset + 56), relocAfter.virtualAddress + 0x1000);  // SizeOfImage
        EXPECT_EQ(Get32(branded, after.ChecksumOffset()), ComputeChecksum(branded, after.ChecksumOffset()));

        // Dialogs, strings and icon groups 2 and 220 with their images are untouched.
        for (uint16_t id : {102, 103}) EXPECT_EQ(Data(after, TYPE_DIALOG, id), Data(before, TYPE_DIALOG, id));
        EXPECT_EQ(Data(after, TYPE_STRING, 1), Data(before, TYPE_STRING, 1));
        for (uint16_t group : {2, 220}) {
            const Bytes& g = Data(before, TYPE_GROUP_ICON, group);
            ASSERT_EQ(Data(after, TYPE_GROUP_ICON, group), g);
            // Reads the icon id of the group's first entry: 6 bytes of header, then the id at byte
            // 12 of the entry, low byte first. Further images of these groups aren't compared
            // here, though their number is checked below.
            const uint16_t icon = (uint16_t)(g[6 + 12] | (g[6 + 13] << 8));
            EXPECT_EQ(Data(after, TYPE_ICON, icon), Data(before, TYPE_ICON, icon));
        }
        // Group 1 lists exactly the new images; the old images of group 1 are gone.
        const Bytes& main = Data(after, TYPE_GROUP_ICON, 1);
        // A group resource is like the directory of an .ico file, but its entries take 14 bytes
        // instead of 16, because a two-byte icon id replaces the four-byte file offset. Four
        // images make 62 bytes.
        ASSERT_EQ(main.size(), 6u + 14 * 4);
        // A set, so that two entries listing the same id would show up as fewer than four.
        std::set<uint16_t> listed;
        for (size_t i = 0; i < 4; ++i) {
            const size_t e = 6 + 14 * i;
            const uint16_t id = (uint16_t)(main[e + 12] | (main[e + 13] << 8));
            listed.insert(id);
            EXPECT_EQ(Data(after, TYPE_ICON, id), b.icon[i].data) << i;
            EXPECT_EQ(Get32(main, e + 8), b.icon[i].data.size());
            EXPECT_EQ(main[e], b.icon[i].width);
        }
        EXPECT_EQ(listed.size(), 4u);
        // The four new images and one each for groups 2 and 220. A larger count would mean that
        // old images of group 1 were left behind with no group listing them.
        EXPECT_EQ(after.resources.Type(TYPE_ICON)->names.size(), 4u + 2);

        // Version: the strings given and nothing of the loader's own.
        VersionNode rootBefore, rootAfter;
        const auto stringsBefore = Strings(Data(before, TYPE_VERSION, 1), &rootBefore);
        const auto stringsAfter = Strings(Data(after, TYPE_VERSION, 1), &rootAfter);
        EXPECT_EQ(stringsBefore.count(u"LegalCopyright"), 1u);
        const std::map<std::u16string, std::u16string> given{
            {u"ProductName", u"Acme \u2122"}, {u"FileVersion", u"3.4.5.6"}, {u"ProductVersion", u"7"}};
        EXPECT_EQ(stringsAfter, given);
        EXPECT_EQ(Get32(rootAfter.value, 8), 0x00030004u);
        EXPECT_EQ(Get32(rootAfter.value, 12), 0x00050006u);
        EXPECT_EQ(Get32(rootAfter.value, 16), 0x00070000u);
        EXPECT_EQ(Get32(rootAfter.value, 20), 0u);
        // From byte 24 on come flags, system, file type and date. Branding has no setting for
        // them, so they must stay the loader's.
        EXPECT_TRUE(std::equal(rootAfter.value.begin() + 24, rootAfter.value.end(), rootBefore.value.begin() + 24));

        // The manifest, in English.
        const std::string xml(Data(after, TYPE_MANIFEST, 1).begin(), Data(after, TYPE_MANIFEST, 1).end());
        EXPECT_NE(xml.find("level=\"requireAdministrator\""), std::string::npos);
        EXPECT_EQ(after.resources.Type(TYPE_MANIFEST)->names.begin()->second.languages.begin()->first, LANG_EN_US);

        // Branding the branded loader again with the same icon changes nothing.
        BrandedImage twice;
        // The output must therefore be a valid input, and the ids, the layout and the checksum
        // must depend on the content alone, not on how often the loader has been branded.
        ASSERT_TRUE(Brand(branded, b, &twice, &error)) << error;
        EXPECT_EQ(twice.image.file, branded);
    }
}

// The new images take the lowest ids that no image has and no other group lists,
// so that the other groups keep showing what they did, and branding again with
// the same images changes nothing.
TEST(Branding, NewImagesTakeNoIdAnotherGroupLists) {
    const Bytes dib = Dib(16);
    // Builds a group resource that lists the given ids, whether or not images with those ids
    // exist; the test relies on that for id 2.
    auto group = [&](std::vector<uint16_t> ids) {
        Bytes g(6, 0);
        Put16(g, 2, 1);
        Put16(g, 4, (uint32_t)ids.size());
        for (uint16_t id : ids) {
            Bytes e(14, 0);
            e[0] = e[1] = 16;
            Put32(e, 8, (uint32_t)dib.size());
            Put16(e, 12, id);
            g.insert(g.end(), e.begin(), e.end());
        }
        return g;
    };
    ResourceTree tree;
    tree.Set(TYPE_ICON, ResName::Id(1), LANG_EN_US, dib);
    tree.Set(TYPE_ICON, ResName::Id(3), LANG_EN_US, dib);
    tree.Set(TYPE_GROUP_ICON, ResName::Id(1), LANG_EN_US, group({1}));
    tree.Set(TYPE_GROUP_ICON, ResName::Id(7), LANG_EN_US, group({2, 3}));  // 2: listed, no image
    std::vector<IconImage> images;
    std::string error;
    // The pixel values 1, 2 and 3 make the images differ, so that mixing them up between runs
    // would change the bytes compared at the end.
    ASSERT_TRUE(ParseIco(Ico({{16, 16, 0, Dib(16, 1)}, {16, 16, 0, Dib(16, 2)}, {16, 16, 0, Dib(16, 3)}}), &images, &error))
        << error;
    std::vector<uint16_t> ids;
    ASSERT_TRUE(ReplaceMainIcon(&tree, images, &ids, &error)) << error;
    // Id 1 is free again because just the replaced group listed it. Id 2 has no image but is
    // listed by group 7, which would suddenly show a new picture if it were taken, and 3 is in
    // use. The next free ones are 4 and 5.
    EXPECT_EQ(ids, (std::vector<uint16_t>{1, 4, 5}));
    EXPECT_EQ(Data(tree, TYPE_GROUP_ICON, 7), group({2, 3}));
    EXPECT_EQ(Data(tree, TYPE_ICON, 3), dib);
    EXPECT_EQ(Data(tree, TYPE_ICON, 2), Bytes());
    const ResourceTree once = tree;
    ASSERT_TRUE(ReplaceMainIcon(&tree, images, &ids, &error)) << error;
    // The second run first frees 1, 4 and 5, so it finds the same lowest ids. The ids are also set
    // afresh rather than added to the three from the run before.
    EXPECT_EQ(ids, (std::vector<uint16_t>{1, 4, 5}));
    EXPECT_EQ(BuildResourceSection(tree, 0), BuildResourceSection(once, 0));
}

// Replacing every image of the icon type keeps the type table's own fields, so
// that branding again changes nothing.
TEST(Branding, ReplacingEveryImageKeepsTheIconTable) {
    const Bytes dib = Dib(16);
    // One entry with the id 1 and zeros elsewhere: here the old group matters just for the id of
    // the image to remove.
    Bytes group(6 + 14, 0);
    Put16(group, 2, 1);
    Put16(group, 4, 1);
    Put16(group, 6 + 12, 1);
    ResourceTree tree;
    tree.Set(TYPE_ICON, ResName::Id(1), LANG_EN_US, dib);
    tree.Set(TYPE_GROUP_ICON, ResName::Id(1), LANG_EN_US, group);
    // Values that a newly made table would hardly have. Icon 1 is the only image, so removing it
    // leaves the type empty for a moment; dropping the empty type and creating it again would lose
    // both fields.
    tree.Type(TYPE_ICON)->dir.minorVersion = 0x1000;
    tree.Type(TYPE_ICON)->dir.timeDateStamp = 0x5EED;
    std::vector<IconImage> images;
    std::string error;
    ASSERT_TRUE(ParseIco(Ico({{16, 16, 0, Dib(16, 7)}, {16, 16, 0, Dib(16, 8)}}), &images, &error)) << error;
    std::vector<uint16_t> ids;
    ASSERT_TRUE(ReplaceMainIcon(&tree, images, &ids, &error)) << error;
    EXPECT_EQ(tree.Type(TYPE_ICON)->dir.minorVersion, 0x1000);
    EXPECT_EQ(tree.Type(TYPE_ICON)->dir.timeDateStamp, 0x5EEDu);
    const ResourceTree once = tree;
    ASSERT_TRUE(ReplaceMainIcon(&tree, images, &ids, &error)) << error;
    EXPECT_EQ(BuildResourceSection(tree, 0), BuildResourceSection(once, 0));
}

// The images are 45-byte PNG headers for the sake of size: 65535 of them with their entries take 6
// + 65535 * 61 = 3997641 bytes. As many 16 x 16 DIBs would exceed the 16 MiB that an icon file may
// have, and the test would fail in ParseIco instead.
TEST(Branding, RefusesMoreImagesThanIconIdsLeft) {
    const Bytes loader = ReadBytes(kLoaders[0]);
    ASSERT_FALSE(loader.empty());
    Branding b;
    b.iconFile = "many.ico";
    std::string error;
    // 65535 images, the most a directory lists: the loader's icons 2 and 220 keep two ids.
    ASSERT_TRUE(ParseIco(Ico(std::vector<IcoImage>(65535, IcoImage{16, 16, 0, Png(16)})), &b.icon, &error)) << error;
    BrandedImage out;
    EXPECT_FALSE(Brand(loader, b, &out, &error));
    EXPECT_NE(error.find("the icon many.ico holds 65535 images; with the loader's own icons at most 65533 fit"),
              std::string::npos) << error;
    // Exactly the number the message names must fit: ids 1 to 65535 without the two kept ones.
    // This also covers the search for free ids up to its last one.
    b.icon.resize(65533);
    EXPECT_TRUE(Brand(loader, b, &out, &error)) << error;
}

TEST(Branding, RefusesAnIconThatHoldsTheMarkerPair) {
    const Bytes loader = ReadBytes(kLoaders[0]);
    ASSERT_FALSE(loader.empty());
    Branding b;
    b.iconFile = "evil.ico";
    std::string error;
    // The pixels are the marker value, over and over: any placement holds an aligned pair.
    ASSERT_TRUE(ParseIco(Ico({{16, 16, 0, Dib(16)}, {32, 32, 0, Dib(32, ARCHIVE_MARKER)}}),
                         &b.icon, &error)) << error;
    // Branding writes the loader; the setup writer's check of the stub refuses it,
    // naming the icon through the branded image.
    BrandedImage out;
    ASSERT_TRUE(Brand(loader, b, &out, &error)) << error;
    // Captures `out` and `b` by reference, so after the second Brand call below it describes the
    // new image without being made again.
    const auto nameAt = [&](uint64_t offset, uint64_t size) { return DescribeBranded(out, b, offset, size); };
    Bytes padded;
    EXPECT_FALSE(pack::PrepareStub(out.image.file, &padded, &error, nameAt));
    // Images are numbered from 1 in the order of the .ico file, so that the publisher can find the
    // one meant.
    EXPECT_NE(error.find("the icon evil.ico (image 2, 32 x 32) holds the archive marker"), std::string::npos) << error;

    // One marker word alone is harmless.
    Bytes single = Dib(16);
    // Bytes 48 to 51, the third pixel. The other pixels keep Dib's default colour, so no second
    // marker word stands beside this one.
    Put32(single, 40 + 8, 0x12345678u);
    ASSERT_TRUE(ParseIco(Ico({{16, 16, 0, single}}), &b.icon, &error)) << error;
    EXPECT_TRUE(Brand(loader, b, &out, &error)) << error;
    EXPECT_TRUE(pack::PrepareStub(out.image.file, &padded, &error, nameAt)) << error;

    // A rewritten stub that ends in the marker value: named as a whole, where.
    Bytes ending = out.image.file;
    // The marker 0x12345678 with its low byte first, appended directly behind the last section. An
    // archive placed after it would begin with its own marker, and the loader could take the
    // earlier one for the start.
    ending.insert(ending.end(), {0x78, 0x56, 0x34, 0x12});
    EXPECT_FALSE(pack::PrepareStub(ending, &padded, &error, nameAt));
    // The offset reported is that of the first marker byte, which is the loader's size before the
    // four bytes were added.
    EXPECT_EQ(error, "the branded loader holds the archive marker 0x12345678 where the loader would take it for "
                     "the start of the archive (at byte " + std::to_string(out.image.file.size()) + " of the loader)");
    // Without a namer (a stub the packer did not change) the messages are the stub's.
    EXPECT_FALSE(pack::PrepareStub(ending, &padded, &error));
    EXPECT_EQ(error, "the stub ends in the archive marker value");
}

// Every resource of a branded loader named by what the publisher gave, or by type and
// name; bytes outside any resource by the loader as a whole.
TEST(Branding, DescribesWhatHoldsAnOffset) {
    for (const char* path : kLoaders) {
        SCOPED_TRACE(path);
        const Bytes loader = ReadBytes(path);
        ASSERT_FALSE(loader.empty());
        Branding b;
        std::string error;
        ASSERT_TRUE(ParseIco(Ico({{16, 16, 0, Dib(16)}, {32, 32, 0, Dib(32)}, {0, 0, 0, Png(256)}}), &b.icon, &error))
            << error;
        b.iconFile = "acme.ico";
        b.version = {{"ProductName", "Acme"}};
        b.executionLevel = "asInvoker";
        BrandedImage out;
        ASSERT_TRUE(Brand(loader, b, &out, &error)) << error;
        const Image& image = out.image;
        // Returns a copy of the resource's first language, with both its file offset and its data.
        // A missing resource records a failure and gives an empty ResData, so that the remaining
        // cases still run.
        auto where = [&](uint16_t type, uint16_t id) {
            const TypeNode* t = image.resources.Type(type);
            EXPECT_TRUE(t && t->names.count(ResName::Id(id))) << type << "/" << id;
            return t && t->names.count(ResName::Id(id)) ? t->names.at(ResName::Id(id)).languages.begin()->second : ResData();
        };
        // iconIds follows the order of the images in the .ico file, so index 1 is the second image
        // and index 2 the third. The ids have to come from there, since they depend on which ones
        // were free.
        const ResData version = where(TYPE_VERSION, 1), manifest = where(TYPE_MANIFEST, 1),
                      dialog = where(TYPE_DIALOG, 102), second = where(TYPE_ICON, out.iconIds.at(1)),
                      big = where(TYPE_ICON, out.iconIds.at(2));
        // Each case asks about a range, not a single byte, as the marker pair is 8 bytes long and
        // can begin before a resource and end in it. The last case begins at the end of the file,
        // where an appended marker would lie, and still has to get an answer.
        const struct {
            uint64_t offset, size;
            std::string words;
        } cases[] = {
            {version.fileOffset, 8, "the version information"},
            {version.fileOffset + version.data.size() - 4, 4, "the version information"},
            {manifest.fileOffset + 100, 8, "the manifest"},
            {second.fileOffset, 8, "the icon acme.ico (image 2, 32 x 32)"},
            {big.fileOffset + 8, 8, "the icon acme.ico (image 3, 256 x 256)"},
            {dialog.fileOffset, 8, "resource 5/102"},
            // The pair's second word in the data, its first before it.
            {version.fileOffset - 4, 8, "the version information"},
            {0, 8, "the branded loader"},
            {image.sections[0].rawPointer, 8, "the branded loader"},
            {image.file.size(), 4, "the branded loader"},
        };
        ASSERT_EQ(image.At(version.fileOffset - 4).kind, Place::SECTION);  // padding, as the case needs
        for (const auto& c : cases)
            EXPECT_EQ(DescribeBranded(out, b, c.offset, c.size), c.words) << c.offset;
    }
}

TEST(PeImage, AtTellsHeadersSectionsAndResourcesApart) {
    const Bytes loader = ReadBytes(kLoaders[1]);
    ASSERT_FALSE(loader.empty());
    const Image image = Parsed(loader);
    const Section& rs = image.sections[image.resourceSection];
    // The references lead into `image`, which must stay unchanged while the cases below are built
    // and checked.
    const ResData& version = image.resources.Type(TYPE_VERSION)->names.at(ResName::Id(1)).languages.begin()->second;
    const uint64_t tableEnd = image.sectionTableOffset + 40 * image.sections.size();
    // Section is -1 where the offset belongs to none, which goes for the headers too. The last
    // offset, 2^40, guards against shortening to 32 bits: it would become 0 and be reported as the
    // headers.
    const struct {
        uint64_t offset;
        Place::Kind kind;
        int section;
    } cases[] = {
        {0, Place::HEADERS, -1},
        {image.peOffset + 4, Place::HEADERS, -1},
        {tableEnd - 1, Place::HEADERS, -1},
        {tableEnd, Place::NOTHING, -1},  // the padding up to the first section
        {image.sections[0].rawPointer, Place::SECTION, 0},
        {rs.rawPointer, Place::SECTION, image.resourceSection},  // the directory, no resource's data
        {version.fileOffset, Place::RESOURCE, image.resourceSection},
        {version.fileOffset + version.data.size() - 1, Place::RESOURCE, image.resourceSection},
        {loader.size() - 1, Place::SECTION, (int)image.sections.size() - 1},
        {loader.size(), Place::NOTHING, -1},
        {1ull << 40, Place::NOTHING, -1},
    };
    for (const auto& c : cases) {
        const Place p = image.At(c.offset);
        EXPECT_EQ(p.kind, c.kind) << c.offset;
        EXPECT_EQ(p.section, c.section) << c.offset;
        // Type, name and language are compared just for places within a resource, as other kinds
        // have none to report.
        if (c.kind == Place::RESOURCE) {
            EXPECT_EQ(p.type, ResName::Id(TYPE_VERSION));
            EXPECT_EQ(p.name, ResName::Id(1));
            EXPECT_EQ(p.language, image.resources.Type(TYPE_VERSION)->names.at(ResName::Id(1)).languages.begin()->first);
        }
    }
    // Outside the data (one byte before it) lies something else.
    EXPECT_FALSE(image.At(version.fileOffset - 1).type == ResName::Id(TYPE_VERSION));
}

TEST(PeImage, MachineOfReadsTheHeadersOnly) {
    const Bytes win64 = ReadBytes(kLoaders[0]), win32 = ReadBytes(kLoaders[1]);
    ASSERT_FALSE(win64.empty());
    ASSERT_FALSE(win32.empty());
    const Image image = Parsed(win64);
    // A caller can pass the start of a file without loading the rest. 512 bytes are enough here
    // because the loaders' PE header begins well within them.
    const Bytes head64(win64.begin(), win64.begin() + 512);
    Bytes arm = head64;
    Put16(arm, image.peOffset + 4, 0xAA64);
    Bytes far = head64;
    // The field at 0x3C holds the position of the PE header. Pointing it about 2 GiB ahead checks
    // that it is compared with the length before anything is read there.
    Put32(far, 0x3C, 0x7FFFFFF0u);
    Bytes noSignature = head64;
    // Damages the second letter of "PE", so the signature has to be compared as a whole and not by
    // its first byte.
    noSignature[image.peOffset + 1] = 'X';
    // The signature takes 4 bytes and the machine 2, so peOffset + 6 is the shortest length that
    // gives an answer and peOffset + 5 is one too short.
    const Bytes cut(win64.begin(), win64.begin() + image.peOffset + 5);  // the machine field cut in half
    const Bytes whole(win64.begin(), win64.begin() + image.peOffset + 6);
    // 0 means that the bytes don't show a machine. An unsupported one is reported as it is, unlike
    // in Parse, so the caller can name it. In the ELF case the string is split after \x7F because
    // the E would otherwise be read as another hex digit.
    const struct {
        const char* name;
        Bytes head;
        uint16_t machine;
    } cases[] = {
        {"x64 loader", win64, MACHINE_AMD64},
        {"its first 512 bytes", head64, MACHINE_AMD64},
        {"up to the machine field", whole, MACHINE_AMD64},
        {"x86 loader", win32, MACHINE_I386},
        {"another machine", arm, 0xAA64},
        {"machine field cut", cut, 0},
        {"PE header past the end", far, 0},
        {"no PE signature", noSignature, 0},
        {"ELF", testkit::BytesOf("\x7F" "ELF and then some more bytes to pass the first sixty-four bytes...."), 0},
        {"MZ only", {'M', 'Z'}, 0},
        {"nothing", {}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(MachineOf(c.head), c.machine) << c.name;
}

// The tolerant reader goes exactly as far as the bytes go, and where it reads the
// whole headers it finds every field where the strict parser finds it.
TEST(PeImage, ReadHeadersGoesAsFarAsTheBytes) {
    for (const char* path : kLoaders) {
        const Bytes file = ReadBytes(path);
        ASSERT_FALSE(file.empty()) << path;
        const Image image = Parsed(file);
        const uint64_t tableEnd = image.sectionTableOffset + SECTION_HEADER_SIZE * image.sections.size();
        // Each length stands at or next to a boundary: 64 bytes for the MZ header, 4 + 2 for
        // signature and machine, 4 + 20 for signature and file header, 2 for the magic. The
        // signature counts as read only along with the machine, so at peOffset + 5 it is still
        // false.
        const struct {
            const char* name;
            uint64_t length;
            bool mz, signature, fileHeader, magicRead, sectionTable;
        } cuts[] = {
            {"no MZ header", 63, false, false, false, false, false},
            {"signature without the machine", image.peOffset + 5, true, false, false, false, false},
            {"signature and machine", image.peOffset + 6, true, true, false, false, false},
            {"file header one byte short", image.peOffset + 23, true, true, false, false, false},
            {"file header whole", image.peOffset + 24, true, true, true, false, false},
            {"the magic", image.optionalOffset + 2, true, true, true, true, false},
            {"section table one byte short", tableEnd - 1, true, true, true, true, false},
            {"section table whole", tableEnd, true, true, true, true, true},
        };
        for (const auto& c : cuts) {
            const Headers h = ReadHeaders(file.data(), (size_t)c.length);
            const std::string what = std::string(path) + ": " + c.name;
            EXPECT_EQ(h.mz, c.mz) << what;
            EXPECT_EQ(h.signature, c.signature) << what;
            EXPECT_EQ(h.fileHeader, c.fileHeader) << what;
            EXPECT_EQ(h.magicRead, c.magicRead) << what;
            EXPECT_EQ(h.sectionTable, c.sectionTable) << what;
            // The position follows from the magic alone, which tells the two layouts apart. It may
            // thus be non-zero although the directories lie past the bytes at hand, and a caller
            // has to check the length before reading them.
            EXPECT_EQ(h.DirectoriesOffset() != 0, c.magicRead) << what;
        }
        const Headers h = ReadHeaders(file.data(), file.size());
        EXPECT_EQ(h.peOffset, image.peOffset) << path;
        EXPECT_EQ(h.machine, image.machine) << path;
        EXPECT_EQ(h.optionalOffset, image.optionalOffset) << path;
        EXPECT_EQ(h.sectionTableOffset, image.sectionTableOffset) << path;
        EXPECT_EQ(h.sectionCount, image.sections.size()) << path;
        EXPECT_EQ(h.Is64(), image.is64) << path;
        EXPECT_EQ(h.ChecksumOffset(), image.ChecksumOffset()) << path;
        EXPECT_EQ(h.symbolTable, 0u) << path;
        // The mask picks 0x0002, an executable image, and 0x2000, a DLL; the first must be set and
        // the second clear.
        EXPECT_EQ(h.characteristics & 0x2002, 0x0002) << path;  // an executable, not a DLL
        for (int d : {DIR_RESOURCE, DIR_SECURITY, DIR_BASERELOC}) {
            uint32_t rva = 0, size = 0;
            image.Directory(d, &rva, &size);
            // DirectoryOffset is a position in the file, and the entry there holds the address
            // first and the size 4 bytes later. Comparing through the bytes proves the position
            // itself, in the 32-bit layout as well as the 64-bit one.
            EXPECT_EQ(Get32(file, h.DirectoryOffset(d)), rva) << path << " directory " << d;
            EXPECT_EQ(Get32(file, h.DirectoryOffset(d) + 4), size) << path << " directory " << d;
        }
        for (size_t i = 0; i < image.sections.size(); ++i) {
            // ReadSection gets a bare pointer and no length, so the caller must know that the
            // whole header is there. Here the file is complete and i stays below the section
            // count.
            const Section s = ReadSection(&file[h.SectionHeaderOffset((uint32_t)i)]);
            EXPECT_STREQ(s.name, image.sections[i].name) << path << " section " << i;
            EXPECT_EQ(s.rawPointer, image.sections[i].rawPointer) << path << " section " << i;
            EXPECT_EQ(s.rawSize, image.sections[i].rawSize) << path << " section " << i;
        }
        // A magic that is neither PE32 nor PE32+: no directories to point at.
        Bytes odd = file;
        Put16(odd, image.optionalOffset, 0x0107);
        // The magic was read, so the flag is true, but its layout is unknown. Callers therefore
        // have to test the offset for 0 and can't go by magicRead alone.
        const Headers oddHeaders = ReadHeaders(odd.data(), odd.size());
        EXPECT_TRUE(oddHeaders.magicRead) << path;
        EXPECT_EQ(oddHeaders.DirectoriesOffset(), 0u) << path;
    }
}

}  // namespace
