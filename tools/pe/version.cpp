// SPDX-License-Identifier: Zlib
// The version block and its strings; see version.h.
#include "version.h"

#include "../../archive/bytes.h"

#include <algorithm>
#include <cstdio>

namespace pack {
namespace pe {

namespace {


// Reads a version block into a tree of nodes, writes such a tree back, and checks and stores the
// texts in it. ParseNode and BuildNode are the recursive pair that does the work; both put values
// and child blocks on 4-byte boundaries counted from the start of the buffer. SetVersionStrings
// joins them: for each language it parses the block, replaces the strings, updates the numeric
// versions in the root's value and builds the block anew. VersionValueProblem uses the same UTF-8
// and number parsers, so a caller can check a value beforehand.
size_t Align4(size_t v) { return (v + 3) & ~(size_t)3; }

// A block is a length, a value length and a type of 16 bits each, a NUL-ended key, the value, then
// child blocks. `end` is the end of the parent, which no child may pass; *next gets this block's
// end without the padding after it.
bool ParseNode(const Bytes& b, size_t off, size_t end, VersionNode* node, size_t* next, std::string* error) {
    if (off + 6 > end) {
        *error = "the version information is damaged: a block runs past its parent";
        return false;
    }
    const size_t length = ReadLE16(&b[off]), valueLength = ReadLE16(&b[off + 2]);
    node->type = ReadLE16(&b[off + 4]);
    const size_t nodeEnd = off + length;
    // A length below 6 would not cover the header. Refusing it also makes sure that each child
    // moves the loop below forward.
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
        const char16_t c = (char16_t)ReadLE16(&b[p]);
        p += 2;
        if (!c) break;
        node->key.push_back(c);
    }
    // The key VS_VERSION_INFO takes 32 bytes with its NUL, so p goes from 38 to 40.
    p = Align4(p);
    // The length of a text counts code units, so 5 means 10 bytes. The value is cut to what the
    // block still holds, and that is 0 when alignment has carried p past nodeEnd.
    const size_t valueBytes = std::min(node->type == 1 ? valueLength * 2 : valueLength, nodeEnd > p ? nodeEnd - p : 0);
    // Text is kept as whole UTF-16 code units, which is how its length counts it.
    const size_t kept = node->type == 1 ? valueBytes & ~(size_t)1 : valueBytes;
    node->value.assign(b.begin() + std::min(p, nodeEnd), b.begin() + std::min(p, nodeEnd) + kept);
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

// The length is written as 0 and filled in when the children are done. A text node "Comments" with
// the value "Hi" takes 6 + 18 bytes, then 6 for the value: length 30, value length 3.
void BuildNode(const VersionNode& node, Bytes* out) {
    const size_t start = out->size();
    AppendLE16(out, (uint16_t)0);
    AppendLE16(out, (uint16_t)(uint32_t)(node.type == 1 ? node.value.size() / 2 : node.value.size()));
    AppendLE16(out, (uint16_t)node.type);
    for (char16_t c : node.key) AppendLE16(out, (uint16_t)c);
    AppendLE16(out, (uint16_t)0);
    while (out->size() % 4) out->push_back(0);
    out->insert(out->end(), node.value.begin(), node.value.end());
    // Padding goes in front of a child, so it counts in the parent's length but not in that of the
    // sibling before.
    for (const VersionNode& child : node.children) {
        while (out->size() % 4) out->push_back(0);
        BuildNode(child, out);
    }
    // Keeps the low 16 bits only. SetVersionStrings tests the size of the finished block, and as
    // children lie inside the root, that one test covers them too.
    WriteLE16(&(*out)[start], (uint16_t)(out->size() - start));
}

std::u16string U16(const char* ascii) {
    std::u16string s;
    while (*ascii) s.push_back((char16_t)*ascii++);
    return s;
}

// The NUL belongs to the value, so BuildNode counts it in the value length.
Bytes TextValue(const std::u16string& s) {
    Bytes v;
    for (char16_t c : s) AppendLE16(&v, (uint16_t)c);
    AppendLE16(&v, (uint16_t)0);
    return v;
}

std::string Lower(std::string s) {
    for (char& c : s) c = FoldLetter(c);
    return s;
}

}  // namespace

const std::vector<std::string>& VersionKeys() {
    static const std::vector<std::string> keys = {
        "ProductName", "ProductVersion", "FileVersion", "CompanyName", "FileDescription",
        "LegalCopyright", "LegalTrademarks", "OriginalFilename", "InternalName", "Comments"};
    return keys;
}

// "productversion" comes back as "ProductVersion", the spelling that the exact comparisons in
// VersionValueProblem and SetVersionStrings need.
std::string CanonicalVersionKey(const std::string& key) {
    for (const std::string& k : VersionKeys())
        if (Lower(k) == Lower(key)) return k;
    return "";
}

// The lead byte gives the length and the first bits, each further byte six more: E2 82 AC goes
// 0x2, 0x82, 0x20AC. After a false return, *out holds what came before the bad sequence.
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
        // Refuses values spelled with more bytes than they need (E0 80 AF would be U+002F), values
        // above U+10FFFF, and surrogates, which UTF-8 may not carry.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // U+1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and whose lower ten bits 0x200
        // give 0xDE00.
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
        // Reached with four numbers only when another dot follows, as in "1.2.3.4.5".
        if (count == 4) return false;
        uint32_t v = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            v = v * 10 + (uint32_t)(text[i] - '0');
            // Tested at each digit, so v cannot wrap however long the text is.
            if (v > 65535) return false;
            ++i;
            ++digits;
        }
        // Turns down an empty text, "1." and "1..2".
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
        // The second half of a surrogate pair is not counted, so a character outside the 16-bit
        // range counts once.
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
    // The size is tested before the first four bytes are read, and it lets SetVersionStrings write
    // at offsets 8 to 23.
    if (root->key != U16("VS_VERSION_INFO") || root->value.size() != 52 || ReadLE32(&root->value[0]) != 0xFEEF04BDu) {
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

namespace {

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(const std::u16string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back((char)cp);
        } else if (cp < 0x800) {
            out.push_back((char)(0xC0 | (cp >> 6)));
            out.push_back((char)(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back((char)(0xE0 | (cp >> 12)));
            out.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (cp & 0x3F)));
        } else {
            out.push_back((char)(0xF0 | (cp >> 18)));
            out.push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace

bool ReadVersionStrings(const Bytes& block, std::vector<std::pair<std::string, std::string>>* strings,
                        std::string* error) {
    strings->clear();
    VersionNode root;
    if (!ParseVersionBlock(block, &root, error)) return false;
    for (const VersionNode& child : root.children) {
        if (child.key != U16("StringFileInfo")) continue;
        for (const VersionNode& table : child.children)
            for (const VersionNode& entry : table.children) {
                std::u16string value;
                for (size_t i = 0; i + 1 < entry.value.size(); i += 2) {
                    const char16_t c = (char16_t)ReadLE16(&entry.value[i]);
                    if (!c) break;
                    value.push_back(c);
                }
                strings->emplace_back(Utf8(entry.key), Utf8(value));
            }
    }
    return true;
}

// Each language is stored as soon as it is built, so after a false return earlier languages may
// already be changed.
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
        // The strings given are all the strings: none of the loader's own stays.
        for (VersionNode* table : tables) table->children.clear();
        for (const auto& kv : values) {
            std::u16string key, text;
            Utf8ToUtf16(kv.first, &key);
            if (!Utf8ToUtf16(kv.second, &text)) {
                *error = kv.first + " is not valid UTF-8";
                return false;
            }
            for (VersionNode* table : tables) {
                VersionNode entry;
                entry.key = key;
                entry.type = 1;
                entry.value = TextValue(text);
                table->children.push_back(entry);
            }
            uint16_t parts[4];
            // The offset of the numeric version in the root's value; 0 stands for a key that has
            // none.
            const size_t at = kv.first == "FileVersion" ? 8 : kv.first == "ProductVersion" ? 16 : 0;
            if (at && ParseVersionNumber(kv.second, parts)) {
                WriteLE32(&root.value[at], ((uint32_t)parts[0] << 16) | parts[1]);
                WriteLE32(&root.value[at + 4], ((uint32_t)parts[2] << 16) | parts[3]);
            }
        }
        Bytes block = BuildVersionBlock(root);
        // Every block states its length in 16 bits.
        if (block.size() > 0xFFFF) {
            *error = "the loader's version information would grow to " + std::to_string(block.size()) +
                     " bytes; at most 65535 fit";
            return false;
        }
        lang.second.data = std::move(block);
    }
    return true;
}

}  // namespace pe
}  // namespace pack
