// SPDX-License-Identifier: Zlib
// Icons: reading an .ico file, and making its images a program's main icon.
#pragma once

#include "resources.h"

#include <string>
#include <vector>

namespace pack {
namespace pe {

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

}  // namespace pe
}  // namespace pack
