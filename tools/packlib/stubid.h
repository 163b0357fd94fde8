// SPDX-License-Identifier: Zlib
// The loader in front of a setup, as it was released: what `setup-pack list`
// hashes, so that a publisher or a user can compare it with the published hash of
// each loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

struct StubIdentity {
    std::vector<uint8_t> stub;  // the loader's bytes, as before packing and signing
    bool signatureRemoved = false;  // a signature's traces were taken out of the header
    std::string sha256;         // of `stub`, 64 hexadecimal digits
};

// `head` is everything in front of the archive's marker: the loader and the zero
// bytes (up to 3) that pad it to a multiple of 4. The padding is taken off where the
// loader's own headers (PE sections, ELF section and program headers) say it ends.
// When the setup was signed after packing (a PE whose certificate table lies
// behind the archive), the table's directory entry is put back to zero; and a PE
// header checksum that is set is made that of the loader alone, as the linker
// writes it (signing, and the packer's branding, make it that of the whole setup).
// A plain loader of ours therefore hashes as its file, signed or not, and a
// branded one the same before and after signing.
StubIdentity IdentifyStub(const std::vector<uint8_t>& head);

}  // namespace pack
