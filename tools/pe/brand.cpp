// SPDX-License-Identifier: Zlib
// Branding a loader; see brand.h.
#include "brand.h"

#include <algorithm>

namespace pack {
namespace pe {

// Rewrites a loader's resources and later explains where a byte of the result came from. Brand
// parses the stub, changes only what the Branding gives and rebuilds the image, filling *out last,
// so a refused step leaves it untouched. DescribeBranded relies on the iconIds saved there to tell
// the branding's images from other icons.
bool Brand(const Bytes& stub, const Branding& b, BrandedImage* out, std::string* error) {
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
        // Remove is given no language, so the old manifest goes first even if it was not under
        // LANG_EN_US.
        image.resources.Remove(TYPE_MANIFEST, ResName::Id(1));
        image.resources.Set(TYPE_MANIFEST, ResName::Id(1), LANG_EN_US, Bytes(xml.begin(), xml.end()));
    }
    out->image = Build(image);
    out->iconIds = std::move(iconIds);
    return true;
}

std::string DescribeBranded(const BrandedImage& branded, const Branding& b, uint64_t offset, uint64_t size) {
    for (uint64_t at = offset; at < offset + size; at += 4) {
        const Place place = branded.image.At(at);
        if (place.kind != Place::RESOURCE) continue;
        if (place.type == ResName::Id(TYPE_ICON) && !place.name.isString) {
            const auto& ids = branded.iconIds;
            const auto it = std::find(ids.begin(), ids.end(), place.name.id);
            // The position in iconIds is also the index in b.icon: an id found at position 1 is
            // reported as image 2. Other icons fall through to the general resource wording.
            if (it != ids.end() && (size_t)(it - ids.begin()) < b.icon.size()) {
                const size_t i = (size_t)(it - ids.begin());
                const IconImage& img = b.icon[i];
                // The ICO format writes a side of 256 as 0.
                return "the icon " + b.iconFile + " (image " + std::to_string(i + 1) + ", " +
                       std::to_string(img.width ? img.width : 256) + " x " +
                       std::to_string(img.height ? img.height : 256) + ")";
            }
        }
        if (place.type == ResName::Id(TYPE_VERSION)) return "the version information";
        if (place.type == ResName::Id(TYPE_MANIFEST)) return "the manifest";
        return "resource " + place.type.Describe() + "/" + place.name.Describe();
    }
    return "the branded loader";
}

}  // namespace pe
}  // namespace pack
