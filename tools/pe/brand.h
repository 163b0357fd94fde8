// SPDX-License-Identifier: Zlib
// A loader that carries its publisher's identity: its main icon, its version
// information and an application manifest, set in a built Windows loader.
#pragma once

#include "icons.h"
#include "image.h"
#include "manifest.h"
#include "version.h"

#include <map>
#include <string>
#include <vector>

namespace pack {
namespace pe {

struct Branding {
    std::string iconFile;  // for messages
    std::vector<IconImage> icon;  // empty: the icon stays
    std::map<std::string, std::string> version;  // canonical key -> value; empty: stays
    std::string executionLevel;  // empty: no manifest is added
    bool Any() const { return !icon.empty() || !version.empty() || !executionLevel.empty(); }
};

// A branded loader: its image as built (image.file holds its bytes).
struct BrandedImage {
    Image image;
    std::vector<uint16_t> iconIds;  // the TYPE_ICON ids of Branding::icon's images, in order
};

// The loader `stub` with the branding applied. False (*error) when the stub cannot
// be rewritten, or the branding does not fit it.
bool Brand(const Bytes& stub, const Branding& branding, BrandedImage* out, std::string* error);

// What of a branded loader holds the bytes [offset, offset + size), in words, for
// messages: the first resource that holds one of its 4-byte words ("the icon F
// (image 2, 32 x 32)", "the version information", "the manifest", "resource 5/102"),
// or "the branded loader" when none does.
std::string DescribeBranded(const BrandedImage& branded, const Branding& branding, uint64_t offset,
                            uint64_t size);

}  // namespace pe
}  // namespace pack
