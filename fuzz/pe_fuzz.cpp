// SPDX-License-Identifier: Zlib
// Fuzz target: the PE module on a program and an .ico from anywhere (--stub takes
// any file, --icon any icon). The input is
//
//   byte 0       what to brand: bit 0 the icon, bit 1 the version strings, bits 2-3
//                the execution level (0: none, 1-3: the three levels)
//   byte 1       which version keys are set (one bit each, VersionKeys() order)
//   bytes 2-5    the length of the program (little-endian, cut to what follows)
//   then         the program, and the rest is the .ico file
//
// Nothing may crash or read outside the input. When Brand succeeds, what it built
// must hold: its bytes parse again, into the very image Brand returned, with a
// correct checksum; the branding is in it; and branding the result again the same
// way changes no byte. The .ico part is also read as a version block, which must
// be written so that it reads back the same, and as a manifest. The program is
// also read as Windows reads it before it runs it (imports.h): its import and
// delay-load tables, its manifest's level, its version strings, its sections'
// extent.
#include "fuzz_common.h"

#include "../tools/pe/pe.h"

#include "../archive/bytes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace pack::pe;

namespace {

const char* const kLevels[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

using fuzz::Require;

void RequireSameTree(const ResourceTree& a, const ResourceTree& b) {
    Require(BuildResourceSection(a, 0) == BuildResourceSection(b, 0), "the reread resource tree differs");
    auto ia = a.types.begin();
    for (auto ib = b.types.begin(); ib != b.types.end(); ++ia, ++ib) {
        auto na = ia->second.names.begin();
        for (auto nb = ib->second.names.begin(); nb != ib->second.names.end(); ++na, ++nb) {
            auto la = na->second.languages.begin();
            for (auto lb = nb->second.languages.begin(); lb != nb->second.languages.end(); ++la, ++lb)
                Require(la->second.fileOffset == lb->second.fileOffset,
                        "a resource's data is not where the built image says");
        }
    }
}

// The image Build returned is the image Parse reads from its bytes.
void RequireParsedAs(const Image& built) {
    Image again;
    std::string error;
    if (!Parse(built.file, &again, &error)) fuzz::Fail("the built program does not parse: " + error);
    Require(again.is64 == built.is64 && again.machine == built.machine && again.peOffset == built.peOffset &&
                again.optionalOffset == built.optionalOffset && again.sectionTableOffset == built.sectionTableOffset &&
                again.fileAlignment == built.fileAlignment && again.sectionAlignment == built.sectionAlignment &&
                again.directoryCount == built.directoryCount && again.resourceSection == built.resourceSection,
            "the reread headers differ from the built image");
    Require(again.sections.size() == built.sections.size(), "the reread section count differs");
    for (size_t i = 0; i < again.sections.size(); ++i) {
        const Section &x = again.sections[i], &y = built.sections[i];
        Require(std::memcmp(x.name, y.name, sizeof x.name) == 0 && x.virtualSize == y.virtualSize &&
                    x.virtualAddress == y.virtualAddress && x.rawSize == y.rawSize && x.rawPointer == y.rawPointer &&
                    x.characteristics == y.characteristics,
                "section " + std::to_string(i) + " is not where the built image says");
    }
    RequireSameTree(again.resources, built.resources);
    Require(ReadLE32(&built.file[built.ChecksumOffset()]) == ComputeChecksum(built.file, built.ChecksumOffset()),
            "the header checksum is wrong");
}

const Bytes* Resource(const ResourceTree& tree, uint16_t type, const ResName& name) {
    const TypeNode* t = tree.Type(type);
    if (!t) return nullptr;
    const auto n = t->names.find(name);
    if (n == t->names.end() || n->second.languages.empty()) return nullptr;
    return &n->second.languages.begin()->second.data;
}

// The branding is in the built image.
void RequireBranded(const BrandedImage& out, const Branding& b) {
    const ResourceTree& tree = out.image.resources;
    if (!b.icon.empty()) {
        Require(out.iconIds.size() == b.icon.size(), "an icon id for each image");
        for (size_t i = 0; i < b.icon.size(); ++i) {
            const Bytes* data = Resource(tree, TYPE_ICON, ResName::Id(out.iconIds[i]));
            Require(data && *data == b.icon[i].data, "an icon image is not stored as given");
        }
        const TypeNode* groups = tree.Type(TYPE_GROUP_ICON);
        Require(groups && !groups->names.empty(), "no icon group");
        const ResName* main = nullptr;
        for (const auto& g : groups->names)
            if (!g.first.isString) {
                main = &g.first;
                break;
            }
        Require(main != nullptr, "no numbered icon group");
        const Bytes* group = Resource(tree, TYPE_GROUP_ICON, *main);
        Require(group && group->size() == 6 + 14 * b.icon.size(), "the main group does not list the images");
        for (size_t i = 0; i < b.icon.size(); ++i)
            Require(ReadLE16(&(*group)[6 + 14 * i + 12]) == out.iconIds[i], "the main group lists another icon");
    }
    if (!b.version.empty()) {
        const TypeNode* t = tree.Type(TYPE_VERSION);
        Require(t && t->names.count(ResName::Id(1)), "the version information is gone");
        for (const auto& lang : t->names.at(ResName::Id(1)).languages) {
            VersionNode root;
            std::string error;
            if (!ParseVersionBlock(lang.second.data, &root, &error))
                fuzz::Fail("the version block written does not parse: " + error);
        }
    }
    if (!b.executionLevel.empty()) {
        const Bytes* manifest = Resource(tree, TYPE_MANIFEST, ResName::Id(1));
        const std::string xml = MakeManifest(b.executionLevel);
        Require(manifest && *manifest == Bytes(xml.begin(), xml.end()), "the manifest is not the one asked for");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const uint8_t what = data[0], keys = data[1];
    const size_t imageSize = std::min<size_t>(ReadLE32(data + 2), size - 6);
    // Copies of exactly the input's parts, so that any read past them is seen.
    const Bytes image(data + 6, data + 6 + imageSize);
    const Bytes ico(data + 6 + imageSize, data + size);

    Branding b;
    std::string error;
    if (what & 1) {
        b.iconFile = "fuzz.ico";
        if (!ParseIco(ico, &b.icon, &error)) b.icon.clear();
    }
    if (what & 2) {
        const std::vector<std::string>& names = VersionKeys();
        for (size_t i = 0; i < 8 && i < names.size(); ++i)
            if (keys & (1u << i)) b.version[names[i]] = names[i] == "FileVersion" || names[i] == "ProductVersion"
                                                            ? "1.2.3." + std::to_string(i)
                                                            : "Fuzz \xE2\x84\xA2 " + std::to_string(i);
    }
    if ((what >> 2) & 3) b.executionLevel = kLevels[((what >> 2) & 3) - 1];

    // The .ico part as a version block too: one that reads is written so that it
    // reads back as the same block.
    VersionNode block;
    if (ParseVersionBlock(ico, &block, &error)) {
        const Bytes written = BuildVersionBlock(block);
        VersionNode again;
        if (!ParseVersionBlock(written, &again, &error)) fuzz::Fail("a version block written does not parse: " + error);
        Require(BuildVersionBlock(again) == written, "a version block written reads back otherwise");
    }

    // What the packer reads of any program before Windows runs it: each read ends,
    // in bounds, with its problem in one line.
    const View view = ReadView(image.data(), image.size());
    const ImportedDlls imports = ReadImportedDlls(view);
    Require(imports.imported.size() <= MAX_IMPORTED_DLLS && imports.delayed.size() <= MAX_IMPORTED_DLLS,
            "more DLLs read than the bound");
    for (const std::string& line : {imports.problem, imports.delayProblem, SectionsPastEnd(view, image.size()),
                                    ReadManifestLevel(view).problem})
        Require(line.find('\n') == std::string::npos, "a problem of more than one line");
    std::string versionProblem;
    (void)ReadVersionInfoStrings(view, &versionProblem);
    std::string level;
    const std::string manifestProblem = ExecutionLevelOf(std::string(ico.begin(), ico.end()), &level);
    Require(manifestProblem.empty() || level.empty(), "a level read from a manifest that is refused");
    Require(level.empty() || !CanonicalExecutionLevel(level).empty(), "an unknown level let through");

    (void)MachineOf(image);
    BrandedImage out;
    if (!Brand(image, b, &out, &error)) {
        Require(!error.empty(), "Brand failed without a reason");
        return 0;
    }
    RequireParsedAs(out.image);
    RequireBranded(out, b);
    Require(MachineOf(out.image.file) == out.image.machine, "MachineOf disagrees with Parse");
    for (uint64_t at : {(uint64_t)0, (uint64_t)out.image.file.size() / 2, (uint64_t)out.image.file.size() - 4})
        Require(!DescribeBranded(out, b, at, 8).empty(), "nothing named");

    BrandedImage twice;
    if (!Brand(out.image.file, b, &twice, &error)) fuzz::Fail("the branded program cannot be branded again: " + error);
    Require(twice.image.file == out.image.file, "branding the branded program again changed it");
    return 0;
}
