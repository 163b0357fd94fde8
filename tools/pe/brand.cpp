// Icons, version information and manifest of a loader; see brand.h.
#include "brand.h"

#include "../packlib/writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace pack {
namespace pe {

namespace {

uint16_t Get16(const Bytes& b, size_t at) { return (uint16_t)(b[at] | (b[at + 1] << 8)); }
uint32_t Get32(const Bytes& b, size_t at) {
    return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) |
           ((uint32_t)b[at + 3] << 24);
}
uint32_t GetBE32(const Bytes& b, size_t at) {
    return ((uint32_t)b[at] << 24) | ((uint32_t)b[at + 1] << 16) | ((uint32_t)b[at + 2] << 8) | b[at + 3];
}
void Add16(Bytes& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
void Add32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}
void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const size_t ICO_HEADER = 6, ICO_ENTRY = 16, GROUP_ENTRY = 14;

std::string Ordinal(size_t i) { return "image " + std::to_string(i + 1); }

// The bits per pixel an image really has, from its own header; false when it is
// neither a sensible DIB nor a PNG.
bool ImageFormat(const Bytes& d, unsigned* width, unsigned* height, unsigned* bpp,
                 bool* png, bool* palette, std::string* why) {
    if (d.size() >= 8 && std::memcmp(d.data(), PNG_SIGNATURE, 8) == 0) {
        *png = true;
        if (d.size() < 33 || GetBE32(d, 8) != 13 || std::memcmp(&d[12], "IHDR", 4) != 0) {
            *why = "is a PNG without its IHDR header";
            return false;
        }
        *width = GetBE32(d, 16);
        *height = GetBE32(d, 20);
        const unsigned depth = d[24], colour = d[25];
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
    if (d.size() < 40 || Get32(d, 0) != 40) {
        *why = "is neither a DIB (BITMAPINFOHEADER) nor a PNG";
        return false;
    }
    const int32_t w = (int32_t)Get32(d, 4), h = (int32_t)Get32(d, 8);
    const unsigned planes = Get16(d, 12), bits = Get16(d, 14), compression = Get32(d, 16);
    if (planes != 1 || !(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) ||
        !(compression == 0 || (compression == 3 && (bits == 16 || bits == 32)))) {
        *why = "is a DIB of an unknown pixel format";
        return false;
    }
    if (w <= 0 || w > 256 || h <= 0 || h % 2 || h > 512) {
        *why = "is a DIB of " + std::to_string(w) + " x " + std::to_string(h) +
               " (an icon DIB holds the picture and its mask, twice as high as wide)";
        return false;
    }
    *width = (unsigned)w;
    *height = (unsigned)h / 2;
    *bpp = bits;
    *palette = bits <= 8;
    uint64_t colours = Get32(d, 32);
    if (bits <= 8 && (colours == 0 || colours > (1u << bits))) colours = 1u << bits;
    if (bits > 8) colours = compression == 3 ? 3 : 0;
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
    const size_t n = Get16(group, 4);
    for (size_t i = 0; i < n && ICO_HEADER + GROUP_ENTRY * (i + 1) <= group.size(); ++i)
        ids.push_back(Get16(group, ICO_HEADER + GROUP_ENTRY * i + 12));
    return ids;
}

// ---- version block ----

size_t Align4(size_t v) { return (v + 3) & ~(size_t)3; }

bool ParseNode(const Bytes& b, size_t off, size_t end, VersionNode* node, size_t* next, std::string* error) {
    if (off + 6 > end) {
        *error = "the version information is damaged: a block runs past its parent";
        return false;
    }
    const size_t length = Get16(b, off), valueLength = Get16(b, off + 2);
    node->type = Get16(b, off + 4);
    const size_t nodeEnd = off + length;
    if (length < 6 || nodeEnd > end) {
        *error = "the version information is damaged: a block runs past its parent";
        return false;
    }
    size_t p = off + 6;
    for (;;) {
        if (p + 2 > nodeEnd) {
            *error = "the version information is damaged: a key runs past its block";
            return false;
        }
        const char16_t c = (char16_t)Get16(b, p);
        p += 2;
        if (!c) break;
        node->key.push_back(c);
    }
    p = Align4(p);
    const size_t valueBytes = std::min(node->type == 1 ? valueLength * 2 : valueLength, nodeEnd > p ? nodeEnd - p : 0);
    node->value.assign(b.begin() + std::min(p, nodeEnd), b.begin() + std::min(p, nodeEnd) + valueBytes);
    size_t child = Align4(p + valueBytes);
    while (child < nodeEnd) {
        VersionNode c;
        size_t after = 0;
        if (!ParseNode(b, child, nodeEnd, &c, &after, error)) return false;
        node->children.push_back(std::move(c));
        child = Align4(after);
    }
    *next = nodeEnd;
    return true;
}

void BuildNode(const VersionNode& node, Bytes* out) {
    const size_t start = out->size();
    Add16(*out, 0);
    Add16(*out, (uint32_t)(node.type == 1 ? node.value.size() / 2 : node.value.size()));
    Add16(*out, node.type);
    for (char16_t c : node.key) Add16(*out, c);
    Add16(*out, 0);
    while (out->size() % 4) out->push_back(0);
    out->insert(out->end(), node.value.begin(), node.value.end());
    for (const VersionNode& child : node.children) {
        while (out->size() % 4) out->push_back(0);
        BuildNode(child, out);
    }
    Put16(*out, start, (uint32_t)(out->size() - start));
}

std::u16string U16(const char* ascii) {
    std::u16string s;
    while (*ascii) s.push_back((char16_t)*ascii++);
    return s;
}

Bytes TextValue(const std::u16string& s) {
    Bytes v;
    for (char16_t c : s) Add16(v, c);
    Add16(v, 0);
    return v;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

// Which resource holds the file offset `at` of a built image, in words.
std::string ResourceAt(const Image& built, uint32_t at, const Branding& b, const std::vector<uint16_t>& iconIds) {
    for (const auto& type : built.resources.types)
        for (const auto& name : type.second.names)
            for (const auto& lang : name.second.languages) {
                const ResData& d = lang.second;
                if (at < d.fileOffset || at >= d.fileOffset + d.data.size()) continue;
                if (type.first == ResName::Id(TYPE_ICON) && !name.first.isString) {
                    const auto it = std::find(iconIds.begin(), iconIds.end(), name.first.id);
                    if (it != iconIds.end()) {
                        const IconImage& img = b.icon[it - iconIds.begin()];
                        return "the icon " + b.iconFile + " (" + Ordinal(it - iconIds.begin()) + ", " +
                               std::to_string(img.width ? img.width : 256) + " x " +
                               std::to_string(img.height ? img.height : 256) + ")";
                    }
                }
                if (type.first == ResName::Id(TYPE_VERSION)) return "the version information";
                if (type.first == ResName::Id(TYPE_MANIFEST)) return "the manifest";
                return "resource " + type.first.Describe() + "/" + name.first.Describe();
            }
    return "";
}

}  // namespace

// ---- icons -----------------------------------------------------------------------

bool ParseIco(const Bytes& f, std::vector<IconImage>* images, std::string* error) {
    images->clear();
    if (f.size() > MAX_ICO_SIZE) {
        *error = "is " + std::to_string(f.size()) + " bytes long; an icon file may have at most 16 MiB";
        return false;
    }
    if (f.size() < ICO_HEADER || Get16(f, 0) != 0 || Get16(f, 2) != 1) {
        *error = "is not an icon file (.ico)";
        return false;
    }
    const size_t count = Get16(f, 4);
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
        img.width = f[e];
        img.height = f[e + 1];
        img.colorCount = f[e + 2];
        img.reserved = f[e + 3];
        img.planes = Get16(f, e + 4);
        img.bitCount = Get16(f, e + 6);
        const uint64_t size = Get32(f, e + 8), offset = Get32(f, e + 12);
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
        const unsigned w = img.width ? img.width : 256, h = img.height ? img.height : 256;
        if (width != w || height != h) {
            *error = which + " is listed as " + std::to_string(w) + " x " + std::to_string(h) + " but is " +
                     std::to_string(width) + " x " + std::to_string(height);
            return false;
        }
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
    std::set<uint16_t> old, kept;
    for (const auto& g : groups.names)
        for (const auto& lang : g.second.languages)
            for (uint16_t id : GroupIds(lang.second.data)) (g.first == main ? old : kept).insert(id);
    const auto existing = groups.names.find(main);
    if (existing != groups.names.end() && !existing->second.languages.empty())
        language = existing->second.languages.begin()->first;
    for (uint16_t id : old)
        if (!kept.count(id)) tree->Remove(TYPE_ICON, ResName::Id(id));

    std::set<uint16_t> used;
    if (const TypeNode* icons = tree->Type(TYPE_ICON))
        for (const auto& n : icons->names)
            if (!n.first.isString) used.insert(n.first.id);
    ids->clear();
    Bytes group;
    Add16(group, 0);
    Add16(group, 1);
    Add16(group, (uint32_t)images.size());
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
        Add16(group, img.planes);
        Add16(group, img.bitCount);
        Add32(group, (uint32_t)img.data.size());
        Add16(group, next);
    }
    NameNode& node = groups.names[main];
    if (node.languages.empty()) node.languages[language];
    for (auto& lang : node.languages) {
        lang.second.data = group;
        lang.second.codePage = 0;
    }
    return true;
}

// ---- version information -------------------------------------------------------

const std::vector<std::string>& VersionKeys() {
    static const std::vector<std::string> keys = {
        "ProductName", "ProductVersion", "FileVersion", "CompanyName", "FileDescription",
        "LegalCopyright", "LegalTrademarks", "OriginalFilename", "InternalName", "Comments"};
    return keys;
}

std::string CanonicalVersionKey(const std::string& key) {
    for (const std::string& k : VersionKeys())
        if (Lower(k) == Lower(key)) return k;
    return "";
}

bool Utf8ToUtf16(const std::string& in, std::u16string* out) {
    out->clear();
    for (size_t i = 0; i < in.size();) {
        const unsigned char c = (unsigned char)in[i];
        uint32_t cp = 0;
        size_t n = 0;
        if (c < 0x80) cp = c, n = 1;
        else if (c >= 0xC2 && c <= 0xDF) cp = c & 0x1F, n = 2;
        else if (c >= 0xE0 && c <= 0xEF) cp = c & 0x0F, n = 3;
        else if (c >= 0xF0 && c <= 0xF4) cp = c & 0x07, n = 4;
        else return false;
        if (i + n > in.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char cc = (unsigned char)in[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back((char16_t)(0xD800 + (cp >> 10)));
            out->push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back((char16_t)cp);
        }
        i += n;
    }
    return true;
}

bool ParseVersionNumber(const std::string& text, uint16_t parts[4]) {
    for (int i = 0; i < 4; ++i) parts[i] = 0;
    int count = 0;
    size_t i = 0;
    while (true) {
        if (count == 4) return false;
        uint32_t v = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            v = v * 10 + (uint32_t)(text[i] - '0');
            if (v > 65535) return false;
            ++i;
            ++digits;
        }
        if (!digits) return false;
        parts[count++] = (uint16_t)v;
        if (i == text.size()) return true;
        if (text[i] != '.') return false;
        ++i;
    }
}

std::string VersionValueProblem(const std::string& key, const std::string& value) {
    std::u16string u;
    if (!Utf8ToUtf16(value, &u)) return "is not valid UTF-8";
    size_t characters = 0;
    for (char16_t c : u) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", (unsigned)c);
            return std::string("holds a control character (") + code + ")";
        }
        if (c < 0xDC00 || c > 0xDFFF) ++characters;
    }
    if (characters > 256) return "is " + std::to_string(characters) + " characters long; at most 256";
    uint16_t parts[4];
    if ((key == "FileVersion" || key == "ProductVersion") && !ParseVersionNumber(value, parts))
        return "is not a version number: one to four numbers of 0 to 65535 with dots between (1.2.3.4)";
    return "";
}

bool ParseVersionBlock(const Bytes& block, VersionNode* root, std::string* error) {
    *root = VersionNode();
    size_t next = 0;
    if (!ParseNode(block, 0, block.size(), root, &next, error)) return false;
    if (root->key != U16("VS_VERSION_INFO") || root->value.size() != 52 || Get32(root->value, 0) != 0xFEEF04BDu) {
        *error = "the version information does not begin with VS_VERSION_INFO and its fixed part";
        return false;
    }
    return true;
}

Bytes BuildVersionBlock(const VersionNode& root) {
    Bytes out;
    BuildNode(root, &out);
    return out;
}

bool SetVersionStrings(ResourceTree* tree, const std::map<std::string, std::string>& values, std::string* error) {
    TypeNode* type = tree->Type(TYPE_VERSION);
    NameNode* node = nullptr;
    if (type) {
        const auto it = type->names.find(ResName::Id(1));
        if (it != type->names.end()) node = &it->second;
    }
    if (!node || node->languages.empty()) {
        *error = "the loader has no version information to change";
        return false;
    }
    for (auto& lang : node->languages) {
        VersionNode root;
        if (!ParseVersionBlock(lang.second.data, &root, error)) return false;
        std::vector<VersionNode*> tables;
        for (VersionNode& child : root.children)
            if (child.key == U16("StringFileInfo"))
                for (VersionNode& table : child.children) tables.push_back(&table);
        if (tables.empty()) {
            *error = "the loader's version information has no string table";
            return false;
        }
        for (const auto& kv : values) {
            std::u16string key, text;
            Utf8ToUtf16(kv.first, &key);
            if (!Utf8ToUtf16(kv.second, &text)) {
                *error = kv.first + " is not valid UTF-8";
                return false;
            }
            for (VersionNode* table : tables) {
                VersionNode* entry = nullptr;
                for (VersionNode& s : table->children)
                    if (s.key == key) entry = &s;
                if (!entry) {
                    table->children.emplace_back();
                    entry = &table->children.back();
                    entry->key = key;
                }
                entry->type = 1;
                entry->value = TextValue(text);
            }
            uint16_t parts[4];
            const size_t at = kv.first == "FileVersion" ? 8 : kv.first == "ProductVersion" ? 16 : 0;
            if (at && ParseVersionNumber(kv.second, parts)) {
                Put32(root.value, at, ((uint32_t)parts[0] << 16) | parts[1]);
                Put32(root.value, at + 4, ((uint32_t)parts[2] << 16) | parts[3]);
            }
        }
        lang.second.data = BuildVersionBlock(root);
    }
    return true;
}

// ---- manifest ------------------------------------------------------------------------

bool IsExecutionLevel(const std::string& level) {
    return level == "asInvoker" || level == "highestAvailable" || level == "requireAdministrator";
}

std::string MakeManifest(const std::string& level) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
           "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
           "    <security>\r\n"
           "      <requestedPrivileges>\r\n"
           "        <requestedExecutionLevel level=\"" + level + "\" uiAccess=\"false\"/>\r\n"
           "      </requestedPrivileges>\r\n"
           "    </security>\r\n"
           "  </trustInfo>\r\n"
           "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">\r\n"
           "    <application>\r\n"
           "      <!-- Windows 7 -->\r\n"
           "      <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\r\n"
           "      <!-- Windows 8 -->\r\n"
           "      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>\r\n"
           "      <!-- Windows 8.1 -->\r\n"
           "      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>\r\n"
           "      <!-- Windows 10 and 11 -->\r\n"
           "      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\r\n"
           "    </application>\r\n"
           "  </compatibility>\r\n"
           "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
           "    <windowsSettings>\r\n"
           "      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>\r\n"
           "      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">system</dpiAwareness>\r\n"
           "    </windowsSettings>\r\n"
           "  </application>\r\n"
           "</assembly>\r\n";
}

// ---- all together --------------------------------------------------------------------

bool Brand(const Bytes& stub, const Branding& b, Bytes* out, std::string* error) {
    Image image;
    if (!Parse(stub, &image, error)) return false;
    std::vector<uint16_t> iconIds;
    if (!b.icon.empty() && !ReplaceMainIcon(&image.resources, b.icon, &iconIds, error)) {
        *error = "the icon " + b.iconFile + " " + *error;
        return false;
    }
    if (!b.version.empty() && !SetVersionStrings(&image.resources, b.version, error)) return false;
    if (!b.executionLevel.empty()) {
        const std::string xml = MakeManifest(b.executionLevel);
        image.resources.Remove(TYPE_MANIFEST, ResName::Id(1));
        image.resources.Set(TYPE_MANIFEST, ResName::Id(1), LANG_EN_US, Bytes(xml.begin(), xml.end()));
    }
    Bytes built = Build(image);

    // The loader takes the first aligned marker pair for its archive: none may come before it.
    Bytes padded = built;
    while (padded.size() % 4) padded.push_back(0);
    int64_t at = FindMarker(padded);
    if (at < 0 && padded.size() >= 4 && Get32(padded, padded.size() - 4) == ARCHIVE_MARKER)
        at = (int64_t)padded.size() - 4;
    if (at >= 0) {
        Image again;
        std::string where;
        if (Parse(built, &again, error)) {
            where = ResourceAt(again, (uint32_t)at, b, iconIds);
            if (where.empty()) where = ResourceAt(again, (uint32_t)at + 4, b, iconIds);
        }
        *error = (where.empty() ? std::string("the branded loader") : where) +
                 " holds the archive marker 0x12345678 where the loader would take it for the start "
                 "of the archive (at byte " + std::to_string(at) + " of the loader)";
        return false;
    }
    *out = std::move(built);
    return true;
}

}  // namespace pe
}  // namespace pack
