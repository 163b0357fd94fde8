// SPDX-License-Identifier: Zlib
// Writes the seed corpus of pe_fuzz (fuzz/pe_fuzz.cpp describes the input): small
// programs made here from nothing, a PE32 (x86) and a PE32+ (x64) of three
// sections (code, resources, base relocations) whose resources are icons, version
// information and, in some, a manifest, each with an .ico of a DIB and a PNG image
// and a choice of branding; and two programs only read, not rewritten, whose
// import and delay-load tables, manifest and version strings the packer reads
// before Windows runs them. Each seed is a few KiB. Run it again after a change of
// the input layout:
//
//   make_pe_corpus fuzz/corpus/pe
//
// The folder also keeps inputs that broke the module once, replayed for good
// (version-block-odd-text, written here, is one too):
//   crash-resources-over-the-headers  found by pe_fuzz: resources whose raw data
//                                     began inside the headers, cut away by Build
//   slow-file-alignment-256mib        pe32-rewritten-only with a file alignment of
//                                     256 MiB, to which Build padded the resources
//   crash-version-text-cut-to-odd-length  found by pe_fuzz: a text value of odd
//                                     length, written so that it no longer read
//   crash-sections-overlap-in-memory  found by pe_fuzz: sections sharing addresses,
//                                     the resources' data read back from another
//   crash-empty-section-behind-the-resources  found by pe_fuzz: a section before the
//                                     resources without raw data, pointing past the
//                                     end of the file as built
//   crash-icon-table-fields-lost      found by pe_fuzz: the icon type's table
//                                     fields, lost when every image was replaced
#include "fuzz_common.h"

#include "../tools/pe/pe.h"
#include "../tests/testkit/tiny_pe.h"

#include "../archive/bytes.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace pack::pe;

namespace {

using tinype::Put16;
using tinype::Put32;
void Add16(Bytes& b, uint32_t v) {
    b.resize(b.size() + 2);
    Put16(b, b.size() - 2, v);
}
void Add32(Bytes& b, uint32_t v) {
    b.resize(b.size() + 4);
    Put32(b, b.size() - 4, v);
}

// A 16 x 16 icon image of 1 bit per pixel: header, two colours, picture and mask.
Bytes Dib16() {
    Bytes d(40, 0);
    Put32(d, 0, 40);
    Put32(d, 4, 16);
    Put32(d, 8, 32);
    Put16(d, 12, 1);
    Put16(d, 14, 1);
    Add32(d, 0x00000000);
    Add32(d, 0x00FFFFFF);
    for (int row = 0; row < 16; ++row) Add32(d, row % 2 ? 0xAAAAAAAAu : 0x55555555u);  // picture
    for (int row = 0; row < 16; ++row) Add32(d, 0);                                     // mask
    return d;
}

// The start of a PNG of side x side pixels: signature, IHDR, an empty IEND.
Bytes Png(uint32_t side) {
    Bytes d = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (int i = 3; i >= 0; --i) d.push_back((uint8_t)(side >> (8 * i)));
    for (int i = 3; i >= 0; --i) d.push_back((uint8_t)(side >> (8 * i)));
    d.push_back(8);  // depth
    d.push_back(6);  // RGBA
    d.insert(d.end(), 3 + 4, 0);
    d.insert(d.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    return d;
}

struct IcoImage {
    uint8_t side;  // 0: 256
    uint16_t bits;
    Bytes data;
};

Bytes Ico(const std::vector<IcoImage>& images) {
    Bytes f(6 + 16 * images.size(), 0);
    Put16(f, 2, 1);
    Put16(f, 4, (uint32_t)images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const size_t e = 6 + 16 * i;
        f[e] = f[e + 1] = images[i].side;
        Put16(f, e + 4, 1);
        Put16(f, e + 6, images[i].bits);
        Put32(f, e + 8, (uint32_t)images[i].data.size());
        Put32(f, e + 12, (uint32_t)f.size());
        f.insert(f.end(), images[i].data.begin(), images[i].data.end());
    }
    return f;
}

// An icon group resource listing icon `id` (the 16 x 16 DIB).
Bytes Group(uint16_t id, const Bytes& dib) {
    Bytes g;
    Add16(g, 0);
    Add16(g, 1);
    Add16(g, 1);
    g.insert(g.end(), {16, 16, 2, 0});
    Add16(g, 1);
    Add16(g, 1);
    Add32(g, (uint32_t)dib.size());
    Add16(g, id);
    return g;
}

VersionNode Text(const std::u16string& key, const std::u16string& value) {
    VersionNode n;
    n.key = key;
    n.type = 1;
    for (char16_t c : value) Add16(n.value, c);
    Add16(n.value, 0);
    return n;
}

Bytes VersionBlock() {
    VersionNode root;
    root.key = u"VS_VERSION_INFO";
    root.value.assign(52, 0);
    Put32(root.value, 0, 0xFEEF04BDu);
    Put32(root.value, 4, 0x00010000);
    Put32(root.value, 8, 0x00010000);
    VersionNode table;
    table.key = u"040904B0";
    table.type = 1;
    table.children = {Text(u"ProductName", u"Seed"), Text(u"FileVersion", u"1.0"), Text(u"CompanyName", u"Nobody")};
    VersionNode strings;
    strings.key = u"StringFileInfo";
    strings.type = 1;
    strings.children = {table};
    VersionNode translation;
    translation.key = u"Translation";
    Add16(translation.value, 0x0409);
    Add16(translation.value, 0x04B0);
    VersionNode vars;
    vars.key = u"VarFileInfo";
    vars.type = 1;
    vars.children = {translation};
    root.children = {strings, vars};
    return BuildVersionBlock(root);
}

// A block whose last text value its block cuts to 5 bytes, though its length
// says 10 characters.
Bytes OddTextBlock() {
    VersionNode root;
    root.key = u"VS_VERSION_INFO";
    root.value.assign(52, 0);
    Put32(root.value, 0, 0xFEEF04BDu);
    root.children = {Text(u"Comments", u"abc")};
    Bytes block = BuildVersionBlock(root);
    const size_t child = 92;  // behind the key and the fixed part
    Put16(block, child, 24 + 5);
    Put16(block, child + 2, 10);
    block.resize(child + 24 + 5);
    Put16(block, 0, (uint32_t)block.size());
    return block;
}

uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// A program of three sections: .text, .rsrc with `tree`, .reloc.
Bytes Program(bool is64, const ResourceTree& tree) {
    const uint32_t fileAlign = tinype::SECTION_FILE, sectionAlign = 0x1000;
    const tinype::HeaderLayout at = tinype::LayoutOf(is64);
    const uint32_t opt = at.opt, dirs = at.dirs, table = at.table;
    Bytes f = tinype::Headers(is64, 3, 0x0102, 2);  // a GUI program
    Put32(f, opt + 4, fileAlign);  // SizeOfCode
    Put32(f, opt + 20, 0x1000);    // BaseOfCode

    const Bytes code = {0x31, 0xC0, 0xC3};  // xor eax, eax; ret
    const Bytes rsrc = BuildResourceSection(tree, 0x2000);
    const uint32_t rsrcRaw = AlignUp((uint32_t)rsrc.size(), fileAlign);
    const uint32_t relocRva = AlignUp(0x2000 + (uint32_t)rsrc.size(), sectionAlign);
    Bytes reloc;  // one block, the page of the code, no entries but padding
    Add32(reloc, 0x1000);
    Add32(reloc, 12);
    Add16(reloc, 0);
    Add16(reloc, 0);
    struct {
        const char* name;
        uint32_t rva, virtualSize, characteristics;
        const Bytes* data;
    } sections[] = {
        {".text", 0x1000, (uint32_t)code.size(), 0x60000020u, &code},
        {".rsrc", 0x2000, (uint32_t)rsrc.size(), 0x40000040u, &rsrc},
        {".reloc", relocRva, (uint32_t)reloc.size(), 0x42000040u, &reloc},
    };
    for (size_t i = 0; i < 3; ++i) {
        const size_t e = table + 40 * i;
        std::memcpy(&f[e], sections[i].name, std::strlen(sections[i].name));
        Put32(f, e + 8, sections[i].virtualSize);
        Put32(f, e + 12, sections[i].rva);
        Put32(f, e + 16, AlignUp((uint32_t)sections[i].data->size(), fileAlign));
        Put32(f, e + 20, (uint32_t)f.size());
        Put32(f, e + 36, sections[i].characteristics);
        f.insert(f.end(), sections[i].data->begin(), sections[i].data->end());
        f.resize(AlignUp((uint32_t)f.size(), fileAlign), 0);
    }
    Put32(f, opt + 8, rsrcRaw + AlignUp((uint32_t)reloc.size(), fileAlign));  // SizeOfInitializedData
    Put32(f, opt + 56, AlignUp(relocRva + (uint32_t)reloc.size(), sectionAlign));  // SizeOfImage
    Put32(f, dirs + 8 * DIR_RESOURCE, 0x2000);
    Put32(f, dirs + 8 * DIR_RESOURCE + 4, (uint32_t)rsrc.size());
    Put32(f, dirs + 8 * DIR_BASERELOC, relocRva);
    Put32(f, dirs + 8 * DIR_BASERELOC + 4, (uint32_t)reloc.size());
    Put32(f, opt + 64, ComputeChecksum(f, opt + 64));
    return f;
}

// The loader's kind of resources: icon group 1 (and 2), version information, a
// string table, and a manifest when asked.
ResourceTree Resources(bool secondGroup, bool manifest) {
    ResourceTree tree;
    const Bytes dib = Dib16();
    tree.Set(TYPE_ICON, ResName::Id(1), LANG_EN_US, dib);
    tree.Set(TYPE_GROUP_ICON, ResName::Id(1), LANG_EN_US, Group(1, dib));
    if (secondGroup) {
        tree.Set(TYPE_ICON, ResName::Id(2), LANG_EN_US, dib);
        tree.Set(TYPE_GROUP_ICON, ResName::Text(u"SMALL"), LANG_EN_US, Group(2, dib));
        tree.Set(TYPE_GROUP_ICON, ResName::Id(220), LANG_EN_US, Group(2, dib));
    }
    tree.Set(TYPE_VERSION, ResName::Id(1), LANG_EN_US, VersionBlock());
    Bytes strings(32, 0);
    Put16(strings, 2, 4);
    Put16(strings, 4, 's');
    Put16(strings, 6, 'e');
    Put16(strings, 8, 'e');
    Put16(strings, 10, 'd');
    tree.Set(TYPE_STRING, ResName::Id(1), LANG_EN_US, strings);
    if (manifest) {
        const std::string xml = MakeManifest("asInvoker");
        tree.Set(TYPE_MANIFEST, ResName::Id(1), LANG_EN_US, Bytes(xml.begin(), xml.end()));
    }
    return tree;
}

Bytes Input(uint8_t what, uint8_t keys, const Bytes& program, const Bytes& ico) {
    Bytes in = {what, keys, 0, 0, 0, 0};
    Put32(in, 2, (uint32_t)program.size());
    in.insert(in.end(), program.begin(), program.end());
    in.insert(in.end(), ico.begin(), ico.end());
    return in;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const Bytes ico = Ico({{16, 1, Dib16()}, {32, 32, Png(32)}});
    const Bytes pe32 = Program(false, Resources(false, false));
    const Bytes pe64 = Program(true, Resources(false, false));
    const Bytes pe32Groups = Program(false, Resources(true, false));
    const Bytes pe64Manifest = Program(true, Resources(true, true));
    const struct {
        const char* name;
        Bytes bytes;
    } seeds[] = {
        // what: 1 icon, 2 version, 4/8/12 the execution level
        {"pe32-everything", Input(1 | 2 | 4, 0x07, pe32, ico)},
        {"pe32plus-everything", Input(1 | 2 | 12, 0x83, pe64, ico)},
        {"pe32-rewritten-only", Input(0, 0, pe32, {})},
        {"pe32plus-every-key", Input(2, 0xFF, pe64, {})},
        {"pe32-icon-beside-other-groups", Input(1, 0, pe32Groups, ico)},
        {"pe32plus-manifest-replaced", Input(8, 0, pe64Manifest, ico)},
        // A version block where the .ico goes (read as both).
        {"version-block-for-icon", Input(2, 0x01, pe32, VersionBlock())},
        {"version-block-odd-text", Input(0, 0, pe32, OddTextBlock())},
    };
    // Programs that are only read (imports.h), not rewritten: import and delay-load
    // tables, a manifest and version strings in a resource directory of their own; a
    // manifest that is no XML where the .ico goes.
    tinype::Layout l32, l64;
    const tinype::Directory imports32 = tinype::AddImports(&l32, {"KERNEL32.dll", "libstdc++-6.dll"});
    const tinype::Directory delay32 = tinype::AddDelayImports(&l32, {"liblz4.dll"}, true);
    const std::string xml = MakeManifest("requireAdministrator");
    const tinype::Directory rsrc32 =
        tinype::AddResources(&l32, {{TYPE_VERSION, VersionBlock()}, {TYPE_MANIFEST, tinype::Text(xml)}});
    const Bytes read32 = tinype::Program(false, l32.data, {imports32, delay32, rsrc32});
    const tinype::Directory imports64 = tinype::AddImports(&l64, {"ucrtbase.dll"});
    const tinype::Directory delay64 = tinype::AddDelayImports(&l64, {"VCRUNTIME140.dll", "x.dll"});
    const Bytes read64 = tinype::Program(true, l64.data, {imports64, delay64});
    const std::string noXml = "<assembly><trustInfo><requestedExecutionLevel level='highestAvailable'></assembly>";
    const struct {
        const char* name;
        Bytes bytes;
    } readOnly[] = {
        {"read-pe32-imports-manifest-version", Input(0, 0, read32, tinype::Text(xml))},
        {"read-pe32plus-imports-delayed", Input(0, 0, read64, tinype::Text(noXml))},
    };
    std::filesystem::create_directories(argv[1]);
    const auto write = [&](const char* name, const Bytes& bytes) {
        const std::string path = std::string(argv[1]) + "/" + name;
        if (fuzz::WriteFile(path, bytes.data(), bytes.size())) return true;
        std::fprintf(stderr, "make_pe_corpus: cannot write %s\n", path.c_str());
        return false;
    };
    for (const auto& seed : readOnly)
        if (!write(seed.name, seed.bytes)) return 1;
    for (const auto& seed : seeds) {
        std::string error;
        Image image;
        const Bytes program(seed.bytes.begin() + 6, seed.bytes.begin() + 6 + ReadLE32(&seed.bytes[2]));
        if (!Parse(program, &image, &error)) {
            std::fprintf(stderr, "make_pe_corpus: %s does not parse: %s\n", seed.name, error.c_str());
            return 1;
        }
        if (!write(seed.name, seed.bytes)) return 1;
    }
    std::printf("%zu seeds in %s\n", sizeof seeds / sizeof seeds[0] + sizeof readOnly / sizeof readOnly[0], argv[1]);
    return 0;
}
