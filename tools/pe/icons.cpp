// SPDX-License-Identifier: Zlib
// Reading .ico files and replacing a program's main icon; see icons.h.
#include "icons.h"

#include "../../archive/bytes.h"

#include <cstring>
#include <set>

namespace pack {
namespace pe {

namespace {


uint32_t GetBE32(const Bytes& b, size_t at) { return ReadBE32(&b[at]); }

const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// A group entry has the layout of an .ico entry up to the data size; then a 2-byte icon id stands
// where the file has a 4-byte offset, hence 14 bytes instead of 16.
const size_t ICO_HEADER = 6, ICO_ENTRY = 16, GROUP_ENTRY = 14;

// Counts from 1 for messages: index 0 gives "image 1".
std::string Ordinal(size_t i) { return "image " + std::to_string(i + 1); }

// The bits per pixel an image really has, from its own header; false when it is
// neither a sensible DIB nor a PNG.
bool ImageFormat(const Bytes& d, unsigned* width, unsigned* height, unsigned* bpp,
                 bool* png, bool* palette, std::string* why) {
    if (d.size() >= 8 && std::memcmp(d.data(), PNG_SIGNATURE, 8) == 0) {
        *png = true;
        // 33 bytes are the signature (8), the chunk's length and type (4 + 4), its 13 bytes of
        // data and its CRC (4). Past this check the fixed offsets up to 25 can be read.
        if (d.size() < 33 || GetBE32(d, 8) != 13 || std::memcmp(&d[12], "IHDR", 4) != 0) {
            *why = "is a PNG without its IHDR header";
            return false;
        }
        *width = GetBE32(d, 16);
        *height = GetBE32(d, 20);
        const unsigned depth = d[24], colour = d[25];
        // Samples per pixel for each PNG colour type; 0 marks an unknown type. With 8 bits a
        // sample, type 6 (RGB and alpha) gives 8 * 4 = 32 bits per pixel.
        const unsigned channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 3 ? 1 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
        if (!channels || !(depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) {
            *why = "is a PNG of an unknown pixel format";
            return false;
        }
        *bpp = depth * channels;
        *palette = colour == 3;
        return true;
    }
    *png = false;
    if (d.size() < 40 || ReadLE32(&d[0]) != 40) {
        *why = "is neither a DIB (BITMAPINFOHEADER) nor a PNG";
        return false;
    }
    // Read as signed, so that a negative height (a DIB stored top row first) is seen as negative
    // and refused below.
    const int32_t w = (int32_t)ReadLE32(&d[4]), h = (int32_t)ReadLE32(&d[8]);
    const unsigned planes = ReadLE16(&d[12]), bits = ReadLE16(&d[14]), compression = ReadLE32(&d[16]);
    if (planes != 1 || !(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) ||
        !(compression == 0 || (compression == 3 && (bits == 16 || bits == 32)))) {
        *why = "is a DIB of an unknown pixel format";
        return false;
    }
    // The height counts the picture and the mask together: a 32 x 32 icon has h = 64. An odd
    // height cannot be halved, and 512 stands for the largest picture, 256 high.
    if (w <= 0 || w > 256 || h <= 0 || h % 2 || h > 512) {
        *why = "is a DIB of " + std::to_string(w) + " x " + std::to_string(h) +
               " (an icon DIB holds the picture and its mask, twice as high as wide)";
        return false;
    }
    *width = (unsigned)w;
    *height = (unsigned)h / 2;
    *bpp = bits;
    *palette = bits <= 8;
    uint64_t colours = ReadLE32(&d[32]);
    // A colour count of 0 means the full palette, 16 entries at 4 bits. A count too large for the
    // depth is treated the same way.
    if (bits <= 8 && (colours == 0 || colours > (1u << bits))) colours = 1u << bits;
    // Above 8 bits no palette is counted; compression 3 puts three 4-byte colour masks after the
    // header, which take the same room as three palette entries.
    if (bits > 8) colours = compression == 3 ? 3 : 0;
    // Rows of both the picture and the 1-bit mask are padded to 4 bytes. For 32 x 32 at 4 bits,
    // xorRow is 16 and andRow is 4, so the image needs 40 + 4 * 16 + 20 * 32 = 744 bytes.
    const uint64_t xorRow = ((uint64_t)*width * bits + 31) / 32 * 4, andRow = ((uint64_t)*width + 31) / 32 * 4;
    const uint64_t need = 40 + 4 * colours + (xorRow + andRow) * *height;
    if (need > d.size()) {
        *why = "is a DIB of " + std::to_string(d.size()) + " bytes; its pixels and mask need " + std::to_string(need);
        return false;
    }
    return true;
}

// The icon ids a group lists.
std::vector<uint16_t> GroupIds(const Bytes& group) {
    std::vector<uint16_t> ids;
    if (group.size() < ICO_HEADER) return ids;
    const size_t n = ReadLE16(&group[4]);
    // The loop ends at the last entry that lies whole in the data, so a group whose count is
    // larger than its contents yields fewer ids. The id is at byte 12 of an entry.
    for (size_t i = 0; i < n && ICO_HEADER + GROUP_ENTRY * (i + 1) <= group.size(); ++i)
        ids.push_back(ReadLE16(&group[ICO_HEADER + GROUP_ENTRY * i + 12]));
    return ids;
}

}  // namespace

// Stops at the first bad entry. Images read before it stay in *images, so a caller has to go by
// the result and not by the list.
bool ParseIco(const Bytes& f, std::vector<IconImage>* images, std::string* error) {
    images->clear();
    if (f.size() > MAX_ICO_SIZE) {
        *error = "is " + std::to_string(f.size()) + " bytes long; an icon file may have at most 16 MiB";
        return false;
    }
    if (f.size() < ICO_HEADER || ReadLE16(&f[0]) != 0 || ReadLE16(&f[2]) != 1) {
        *error = "is not an icon file (.ico)";
        return false;
    }
    const size_t count = ReadLE16(&f[4]);
    if (count == 0) {
        *error = "holds no images";
        return false;
    }
    const size_t directoryEnd = ICO_HEADER + ICO_ENTRY * count;
    if (directoryEnd > f.size()) {
        *error = "is shorter than its directory of " + std::to_string(count) + " images";
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const size_t e = ICO_HEADER + ICO_ENTRY * i;
        IconImage img;
        // The fields are kept as the directory has them, 0 for 256 included, because
        // ReplaceMainIcon copies them unchanged into the group entry.
        img.width = f[e];
        img.height = f[e + 1];
        img.colorCount = f[e + 2];
        img.reserved = f[e + 3];
        img.planes = ReadLE16(&f[e + 4]);
        img.bitCount = ReadLE16(&f[e + 6]);
        // Both are 64 bits wide, so that offset + size cannot wrap round and pass the check below.
        const uint64_t size = ReadLE32(&f[e + 8]), offset = ReadLE32(&f[e + 12]);
        const std::string which = Ordinal(i);
        if (size == 0 || offset + size > f.size()) {
            *error = which + " lies outside the file (" + std::to_string(size) + " bytes at " +
                     std::to_string(offset) + ", file of " + std::to_string(f.size()) + ")";
            return false;
        }
        if (offset < directoryEnd) {
            *error = which + " overlaps the directory";
            return false;
        }
        img.data.assign(f.begin() + offset, f.begin() + offset + size);
        unsigned width = 0, height = 0, bpp = 0;
        bool palette = false;
        std::string why;
        if (!ImageFormat(img.data, &width, &height, &bpp, &img.png, &palette, &why)) {
            *error = which + " " + why;
            return false;
        }
        // A byte cannot hold 256, so the directory writes it as 0; it is turned back before the
        // comparison with the real size.
        const unsigned w = img.width ? img.width : 256, h = img.height ? img.height : 256;
        if (width != w || height != h) {
            *error = which + " is listed as " + std::to_string(w) + " x " + std::to_string(h) + " but is " +
                     std::to_string(width) + " x " + std::to_string(height);
            return false;
        }
        // A count is taken only for palettes below 8 bits: 16 fits 4 bits per pixel, 17 does not.
        // From 8 bits on the field must be 0.
        if (img.colorCount && (!palette || bpp >= 8 || img.colorCount > (1u << bpp))) {
            *error = which + " is listed with " + std::to_string(img.colorCount) + " colours, which do not fit its " +
                     std::to_string(bpp) + " bits per pixel";
            return false;
        }
        images->push_back(std::move(img));
    }
    return true;
}

bool ReplaceMainIcon(ResourceTree* tree, const std::vector<IconImage>& images, std::vector<uint16_t>* ids,
                     std::string* error) {
    TypeNode& groups = tree->types[ResName::Id(TYPE_GROUP_ICON)];
    ResName main = ResName::Id(1);
    uint16_t language = LANG_EN_US;
    for (const auto& g : groups.names)
        if (!g.first.isString) {
            main = g.first;
            break;
        }
    // Ids listed by the main group, in whichever language, go to old and those of other groups to
    // kept. An id in both sets keeps its image, since another group still shows it.
    std::set<uint16_t> old, kept;
    for (const auto& g : groups.names)
        for (const auto& lang : g.second.languages)
            for (uint16_t id : GroupIds(lang.second.data)) (g.first == main ? old : kept).insert(id);
    const auto existing = groups.names.find(main);
    // New images go under the first language the group already has; English serves only when there
    // is none.
    if (existing != groups.names.end() && !existing->second.languages.empty())
        language = existing->second.languages.begin()->first;
    // The icon type's own table fields stay, even when every image in it is replaced.
    const TypeNode* iconType = tree->Type(TYPE_ICON);
    const DirInfo iconDir = iconType ? iconType->dir : DirInfo();
    for (uint16_t id : old)
        if (!kept.count(id)) tree->Remove(TYPE_ICON, ResName::Id(id));

    // The ids the other groups list are taken even where no image has them: a new
    // image there would join those groups.
    std::set<uint16_t> used = kept;
    if (const TypeNode* icons = tree->Type(TYPE_ICON))
        for (const auto& n : icons->names)
            if (!n.first.isString) used.insert(n.first.id);
    ids->clear();
    Bytes group;
    AppendLE16(&group, (uint16_t)0);
    AppendLE16(&group, (uint16_t)1);
    AppendLE16(&group, (uint16_t)(uint32_t)images.size());
    // Ids run from 1 to 65535. This bound leaves a free one for each image, so the search below
    // ends before next wraps round, and the image count fits the group's 16-bit field.
    if (used.size() + images.size() > 65535) {
        *error = "holds " + std::to_string(images.size()) + " images; with the loader's own icons at most " +
                 std::to_string(65535 - used.size()) + " fit";
        return false;
    }
    uint16_t next = 1;
    for (const IconImage& img : images) {
        while (used.count(next)) ++next;
        used.insert(next);
        ids->push_back(next);
        tree->Set(TYPE_ICON, ResName::Id(next), language, img.data);
        group.push_back(img.width);
        group.push_back(img.height);
        group.push_back(img.colorCount);
        group.push_back(img.reserved);
        AppendLE16(&group, (uint16_t)img.planes);
        AppendLE16(&group, (uint16_t)img.bitCount);
        AppendLE32(&group, (uint32_t)img.data.size());
        AppendLE16(&group, (uint16_t)next);
    }
    // Set may have had to make the icon type anew after the removals, so the table fields saved
    // above are put back.
    if (TypeNode* icons = tree->Type(TYPE_ICON)) icons->dir = iconDir;
    NameNode& node = groups.names[main];
    // A new group gets one language entry here, so that the loop below has something to fill. An
    // existing group gets the same contents in each of its languages.
    if (node.languages.empty()) node.languages[language];
    for (auto& lang : node.languages) {
        lang.second.data = group;
        lang.second.codePage = 0;
    }
    return true;
}

}  // namespace pe
}  // namespace pack
