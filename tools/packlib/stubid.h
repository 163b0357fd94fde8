// SPDX-License-Identifier: Zlib
// The loader in front of a setup, as it was released: what `setup-pack list`
// hashes, so that a publisher or a user can compare it with the published hash of
// each loader.
#pragma once

#include <cstdint>
#include <functional>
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

// A loader that this packer ships, to tell a setup's loader by.
struct ShippedLoader {
    std::string target;          // "win64", "win32", "linux-x64", "linux-arm64"
    std::vector<uint8_t> bytes;  // its file
};

// The loaders found beside the packer, and the packer's name and version as the
// words name them ("setup-pack 1.0.0").
struct ShippedLoaders {
    std::string packer;
    std::vector<ShippedLoader> loaders;
};

// What a setup's loader is, beside the loaders this packer ships.
struct LoaderOrigin {
    enum Kind {
        UNCHECKED,  // no shipped loaders were given
        OTHER,      // none of them (a stub of the publisher's own, another release's, or changed)
        SHIPPED,    // one of them, byte for byte
        BRANDED,    // one of them with its resources replaced, as create brands it
    };
    Kind kind = UNCHECKED;
    std::string target;  // SHIPPED, BRANDED: the shipped loader's
    std::string packer;  // as ShippedLoaders names it

    // "the win64 loader of setup-pack 1.0.0", "... with the publisher's icon, version
    // information or manifest", "not a loader of setup-pack 1.0.0 (...)"; "" when
    // UNCHECKED.
    std::string Words() const;
    // "shipped", "branded", "other", "" (UNCHECKED): for JSON.
    const char* Code() const;
};

// Which shipped loader `id` (IdentifyStub's) is. A branded loader is told where
// its image can be read (the PE module parses it): the shipped loader built again
// with the branded one's resources gives it byte for byte.
LoaderOrigin FindLoaderOrigin(const StubIdentity& id, const ShippedLoaders& shipped);

// The PE header checksum of a setup's loader, against what it may rightly be.
struct LoaderChecksum {
    bool present = false;   // a PE loader whose header checksum is set (not 0)
    uint32_t stored = 0;    // the header's
    uint32_t loader = 0;    // of the loader as a file of its own, as the linker writes it
    uint32_t setup = 0;     // of the whole setup, as branding or signing writes it
    bool Matches() const { return !present || stored == loader || stored == setup; }
};

// The checksum of the loader `id` (IdentifyStub's, of `head`); `setupChecksum`
// gives that of the whole setup file, its checksum field at the offset given, and
// is called only for a PE loader whose checksum is set.
LoaderChecksum CheckLoaderChecksum(const StubIdentity& id, const std::vector<uint8_t>& head,
                                   const std::function<uint32_t(uint32_t checksumOffset)>& setupChecksum);

}  // namespace pack
