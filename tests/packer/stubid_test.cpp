// SPDX-License-Identifier: Zlib
// The loader's hash that `list` prints: SHA-256 itself, and which bytes of a setup
// are taken as the loader (padding off, a later signature's traces undone).
#include "../testkit/testkit.h"
#include "../../tools/pe/pe.h"
#include "../../tools/packlib/sha256.h"
#include "../../tools/packlib/stubid.h"

#include <gtest/gtest.h>

#include <cstring>

using testkit::ReadBytes;
using Bytes = std::vector<uint8_t>;

namespace {

std::string Hex(const std::string& text) {
    return pack::Sha256Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

using fixtures::Get32;
using fixtures::Put32;

TEST(Sha256, KnownValuesWholeAndInPieces) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: padding needs a second block
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(c.input), c.digest) << c.input.size() << " bytes";
        // Pieces of every length around the block size, across block boundaries.
        pack::Sha256 s;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(c.input.data());
        size_t at = 0;
        for (size_t n = 0; at < c.input.size(); n = (n + 1) % 130) {
            const size_t take = std::min(n, c.input.size() - at);
            s.Add(p + at, take);
            at += take;
        }
        std::string hex;
        char two[3];
        for (uint8_t b : s.Finish()) {
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        EXPECT_EQ(hex, c.digest) << c.input.size() << " bytes in pieces";
    }
}

struct PeFields {
    size_t checksum, certificate;
};

PeFields FieldsOf(const Bytes& pe) {
    const uint32_t header = Get32(pe, 0x3C);
    const size_t optional = header + 24;
    const bool is64 = pe[optional] == 0x0B && pe[optional + 1] == 0x02;
    return {optional + 64, optional + (is64 ? 112 : 96) + 4 * 8};
}

TEST(IdentifyStub, WindowsLoaderSignedAfterPacking) {
    for (const char* path : {SETUP_WIN64_LOADER, SETUP_WIN32_LOADER}) {
        SCOPED_TRACE(path);
        const Bytes loader = ReadBytes(path);
        ASSERT_FALSE(loader.empty());
        const std::string expected = pack::Sha256Hex(loader.data(), loader.size());
        const PeFields at = FieldsOf(loader);
        ASSERT_NE(Get32(loader, at.checksum), 0u) << "the loader is linked with its checksum";

        pack::StubIdentity plain = pack::IdentifyStub(loader);
        EXPECT_EQ(plain.sha256, expected);
        EXPECT_FALSE(plain.signatureRemoved);
        EXPECT_EQ(plain.stub, loader);

        // As a signing tool leaves the header: a certificate table behind the archive,
        // the checksum over the whole signed file.
        Bytes signedHead = loader;
        Put32(signedHead, at.certificate, (uint32_t)loader.size() + 5000);
        Put32(signedHead, at.certificate + 4, 1800);
        Put32(signedHead, at.checksum, 0x00123456);
        pack::StubIdentity undone = pack::IdentifyStub(signedHead);
        EXPECT_TRUE(undone.signatureRemoved);
        EXPECT_EQ(undone.sha256, expected);

        // A checksum over the whole setup (as branding writes it), unsigned: the
        // loader's own.
        Bytes wholeSum = loader;
        Put32(wholeSum, at.checksum, 0x00654321);
        EXPECT_EQ(pack::IdentifyStub(wholeSum).sha256, expected);
        EXPECT_FALSE(pack::IdentifyStub(wholeSum).signatureRemoved);

        // A loader that came signed (its table inside the bytes before the archive,
        // its checksum over itself) is hashed as it stands.
        Bytes cameSigned = loader;
        Put32(cameSigned, at.certificate, (uint32_t)loader.size() - 512);
        Put32(cameSigned, at.certificate + 4, 512);
        Put32(cameSigned, at.checksum, pack::pe::ComputeChecksum(cameSigned, (uint32_t)at.checksum));
        pack::StubIdentity kept = pack::IdentifyStub(cameSigned);
        EXPECT_FALSE(kept.signatureRemoved);
        EXPECT_EQ(kept.sha256, pack::Sha256Hex(cameSigned.data(), cameSigned.size()));

        // Bytes after the loader's last section that are not padding stay in.
        Bytes extra = loader;
        extra.insert(extra.end(), {'x', 0, 0});
        EXPECT_EQ(pack::IdentifyStub(extra).stub.size(), extra.size());
    }
}

TEST(IdentifyStub, PaddingAfterTheLoaderComesOff) {
    // The Linux loader (ELF) and a Windows one (PE), padded as the writer pads any
    // stub, and further.
    for (const char* path : {SETUP_NATIVE_LOADER, SETUP_WIN64_LOADER}) {
        SCOPED_TRACE(path);
        const Bytes loader = ReadBytes(path);
        ASSERT_FALSE(loader.empty());
        for (size_t pad : {1, 2, 3}) {
            Bytes head = loader;
            head.resize(loader.size() + pad, 0);
            const pack::StubIdentity id = pack::IdentifyStub(head);
            EXPECT_EQ(id.stub.size(), loader.size()) << pad;
            EXPECT_EQ(id.sha256, pack::Sha256Hex(loader.data(), loader.size())) << pad;
        }
        // Four zero bytes or more are no padding of the writer's: part of the stub.
        Bytes longer = loader;
        longer.resize(loader.size() + 4, 0);
        EXPECT_EQ(pack::IdentifyStub(longer).stub.size(), longer.size());
    }
    // A stub that is no program known here: hashed whole.
    Bytes other = testkit::BytesOf("STUB-IMAGE-FOR-TESTS-0123456789A");
    other.resize(other.size() + 4, 0);
    EXPECT_EQ(pack::IdentifyStub(other).stub, other);
}

}  // namespace
