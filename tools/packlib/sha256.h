// SPDX-License-Identifier: Zlib
// SHA-256 (FIPS 180-4), for the loader's hash that `list` prints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pack {

class Sha256 {
public:
    Sha256();
    void Add(const uint8_t* data, size_t size);
    std::array<uint8_t, 32> Finish();  // once; the object is spent afterwards

private:
    void Block(const uint8_t* block);
    uint32_t h_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t total_ = 0;
};

// The hash of `size` bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const uint8_t* data, size_t size);

}  // namespace pack
