// SPDX-License-Identifier: Zlib
// The loader in front of a setup: its identity as released, which shipped loader it
// is, its checksum; see stubid.h.
#include "stubid.h"

#include "../../archive/bytes.h"
#include "../pe/pe.h"
#include "elf.h"
#include "sha256.h"

#include <algorithm>

namespace pack {

namespace {

// Where a PE file's own bytes end (headers, section data, a COFF symbol table with
// its strings), or 0 when `f` is no PE file that can be read so; *headers: its
// headers, as far as they go.
uint64_t PeEnd(const std::vector<uint8_t>& f, pe::Headers* headers) {
    const pe::Headers h = *headers = pe::ReadHeaders(f.data(), f.size());
    // The checksum and the certificate table's directory entry must lie in the
    // optional header.
    if (!h.fileHeader || !h.sectionTable || !h.DirectoriesOffset() ||
        h.DirectoryOffset(pe::DIR_SECURITY) + 8 > h.sectionTableOffset)
        return 0;
    const uint64_t table = h.SectionHeaderOffset(h.sectionCount);
    uint64_t end = std::max<uint64_t>(ReadLE32(&f[h.optionalOffset + pe::OPTIONAL_SIZE_OF_HEADERS]), table);
    for (uint16_t i = 0; i < h.sectionCount; ++i) {
        const pe::Section s = pe::ReadSection(&f[h.SectionHeaderOffset(i)]);
        if (s.rawSize) end = std::max<uint64_t>(end, (uint64_t)s.rawPointer + s.rawSize);
    }
    if (h.symbolTable) {
        const uint64_t strings = h.symbolTable + 18ull * h.symbolCount;  // both 32-bit: no overflow
        if (strings + 4 > f.size()) return 0;
        end = std::max<uint64_t>(end, strings + ReadLE32(&f[strings]));
    }
    return end;
}

}  // namespace

StubIdentity IdentifyStub(const std::vector<uint8_t>& head) {
    StubIdentity id;
    id.stub = head;
    pe::Headers headers;
    uint64_t end = PeEnd(head, &headers);
    const bool pe = end != 0;
    if (!pe) end = ElfEnd(head);
    // What the writer pads with: up to 3 zero bytes behind the loader's own end.
    if (end && end <= head.size() && head.size() - end < 4 &&
        std::all_of(head.begin() + (long)end, head.end(), [](uint8_t b) { return !b; }))
        id.stub.resize(end);
    if (pe) {
        const uint32_t certificateAt = (uint32_t)headers.DirectoryOffset(pe::DIR_SECURITY);
        const uint32_t checksumAt = (uint32_t)headers.ChecksumOffset();
        // A certificate table behind the archive: the setup was signed after packing.
        if (ReadLE32(&id.stub[certificateAt + 4]) && ReadLE32(&id.stub[certificateAt]) >= head.size()) {
            WriteLE64(&id.stub[certificateAt], 0);
            id.signatureRemoved = true;
        }
        // A checksum that is set is that of the loader as a file of its own, as the
        // linker writes it (a signing tool, or the packer for a branded loader, makes
        // it that of the whole setup).
        if (ReadLE32(&id.stub[checksumAt])) WriteLE32(&id.stub[checksumAt], pe::ComputeChecksum(id.stub, checksumAt));
    }
    id.sha256 = Sha256Hex(id.stub.data(), id.stub.size());
    return id;
}

std::string LoaderOrigin::Words() const {
    switch (kind) {
    case UNCHECKED: return "";
    case OTHER:
        return "not a loader of " + packer + " (a stub of the publisher's own, another release's loader, or one "
               "changed since)";
    case SHIPPED: return "the " + target + " loader of " + packer;
    case BRANDED:
        return "the " + target + " loader of " + packer + " with the publisher's icon, version information or manifest";
    }
    return "";
}

const char* LoaderOrigin::Code() const {
    switch (kind) {
    case UNCHECKED: return "";
    case OTHER: return "other";
    case SHIPPED: return "shipped";
    case BRANDED: return "branded";
    }
    return "";
}

LoaderOrigin FindLoaderOrigin(const StubIdentity& id, const ShippedLoaders& shipped) {
    LoaderOrigin origin;
    origin.packer = shipped.packer;
    origin.kind = LoaderOrigin::OTHER;
    for (const ShippedLoader& l : shipped.loaders) {
        if (l.bytes == id.stub) {
            origin.kind = LoaderOrigin::SHIPPED;
            origin.target = l.target;
            return origin;
        }
    }
    // A branded loader: its own resources in the image of a shipped one.
    pe::Image branded;
    std::string error;
    if (!pe::MachineOf(id.stub) || !pe::Parse(id.stub, &branded, &error)) return origin;
    for (const ShippedLoader& l : shipped.loaders) {
        pe::Image image;
        if (pe::MachineOf(l.bytes) != branded.machine || !pe::Parse(l.bytes, &image, &error)) continue;
        image.resources = branded.resources;
        if (pe::Build(image).file == id.stub) {
            origin.kind = LoaderOrigin::BRANDED;
            origin.target = l.target;
            return origin;
        }
    }
    return origin;
}

LoaderChecksum CheckLoaderChecksum(const StubIdentity& id, const std::vector<uint8_t>& head,
                                   const std::function<uint32_t(uint32_t)>& setupChecksum) {
    LoaderChecksum c;
    pe::Headers headers;
    if (!PeEnd(head, &headers)) return c;
    const uint32_t at = (uint32_t)headers.ChecksumOffset();
    c.stored = ReadLE32(&head[at]);
    if (!c.stored) return c;
    c.present = true;
    c.loader = pe::ComputeChecksum(id.stub, at);
    if (c.stored != c.loader) c.setup = setupChecksum(at);
    return c;
}

}  // namespace pack
