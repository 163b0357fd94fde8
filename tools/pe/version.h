// SPDX-License-Identifier: Zlib
// Version information: the version block (VS_VERSIONINFO) read and written, and
// the strings that --version-info sets.
#pragma once

#include "resources.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pack {
namespace pe {

// The string names that --version-info sets.
const std::vector<std::string>& VersionKeys();

// The standard spelling of `key` (compared without regard to the case of A-Z), or
// "" when it is not one of VersionKeys().
std::string CanonicalVersionKey(const std::string& key);

// Why `value` cannot be stored for `key`, or "": valid UTF-8, no control
// characters, at most 256 characters; FileVersion and ProductVersion one to four
// dotted numbers of 0 to 65535.
std::string VersionValueProblem(const std::string& key, const std::string& value);

// "1.2" -> {1, 2, 0, 0}; false unless one to four numbers of 0 to 65535.
bool ParseVersionNumber(const std::string& text, uint16_t parts[4]);

// UTF-8 to UTF-16; false on a malformed sequence.
bool Utf8ToUtf16(const std::string& in, std::u16string* out);

// A version block (VS_VERSIONINFO and its children).
struct VersionNode {
    std::u16string key;
    uint16_t type = 0;  // 1: text, 0: binary
    Bytes value;        // as stored (text: UTF-16 with its NUL)
    std::vector<VersionNode> children;
};
bool ParseVersionBlock(const Bytes& block, VersionNode* root, std::string* error);
Bytes BuildVersionBlock(const VersionNode& root);

// The strings of every string table (StringFileInfo) of the version block `block`,
// key and value in UTF-8, in the block's order; false with *error when the block
// does not parse.
bool ReadVersionStrings(const Bytes& block, std::vector<std::pair<std::string, std::string>>* strings,
                        std::string* error);

// Makes `values` (key -> UTF-8 value) the strings of every string table of
// TYPE_VERSION 1, in the order of their keys: a string not among them is removed, so
// that the block holds nothing of the program's own texts. FileVersion and
// ProductVersion also set the fixed part.
bool SetVersionStrings(ResourceTree* tree, const std::map<std::string, std::string>& values,
                       std::string* error);

}  // namespace pe
}  // namespace pack
