// A setup that carries its publisher's identity: the loader's main icon, its version
// information and an application manifest, set in a built Windows loader.
#pragma once

#include "image.h"

#include <map>
#include <string>
#include <vector>

namespace pack {
namespace pe {

// ---- icons -----------------------------------------------------------------------

struct IconImage {
    uint8_t width = 0, height = 0, colorCount = 0, reserved = 0;  // as the .ico directory has them
    uint16_t planes = 0, bitCount = 0;
    bool png = false;
    Bytes data;  // the image, byte for byte
};

// The largest .ico file taken.
const uint64_t MAX_ICO_SIZE = 16u << 20;

// Reads an .ico file: a directory of 1 or more images, each inside the file after
// the directory, each a DIB (BITMAPINFOHEADER) or a PNG whose size agrees with its
// directory entry, with a colour count that fits its bit depth. False with *error.
bool ParseIco(const Bytes& file, std::vector<IconImage>* images, std::string* error);

// Makes `images` the images of the icon group with the lowest id (group 1 in
// English is made when there is none). Images that only that group used are
// removed; the new ones take the lowest free icon ids, returned in *ids. False
// (*error) when the ids would run out.
bool ReplaceMainIcon(ResourceTree* tree, const std::vector<IconImage>& images, std::vector<uint16_t>* ids,
                     std::string* error);

// ---- version information -------------------------------------------------------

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

// Sets the strings (key -> UTF-8 value) in every string table of TYPE_VERSION 1, adding
// keys a table lacks; FileVersion and ProductVersion also set the fixed part.
bool SetVersionStrings(ResourceTree* tree, const std::map<std::string, std::string>& values,
                       std::string* error);

// ---- manifest ------------------------------------------------------------------------

// asInvoker, highestAvailable or requireAdministrator.
bool IsExecutionLevel(const std::string& level);

// An application manifest: the execution level, the supported systems from
// Windows 7 to 11, system DPI awareness.
std::string MakeManifest(const std::string& level);

// ---- all together --------------------------------------------------------------------

struct Branding {
    std::string iconFile;  // for messages
    std::vector<IconImage> icon;  // empty: the icon stays
    std::map<std::string, std::string> version;  // canonical key -> value; empty: stays
    std::string executionLevel;  // empty: no manifest is added
    bool Any() const { return !icon.empty() || !version.empty() || !executionLevel.empty(); }
};

// The loader `stub` with the branding applied. Refused (false, *error) when the stub
// cannot be rewritten, or when the result, padded to a multiple of 4, would hold an
// aligned pair of the archive marker or end in it (the message names the resource).
bool Brand(const Bytes& stub, const Branding& branding, Bytes* out, std::string* error);

}  // namespace pe
}  // namespace pack
