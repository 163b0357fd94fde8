// SPDX-License-Identifier: Zlib
// Finding the archive: the marker search over aligned words.
#include "../testkit/testkit.h"
#include "../../crypto/crypto.h"
#include "../../platform/fault.h"

#include <gtest/gtest.h>

using namespace testkit;

namespace {

const uint32_t M = ARCHIVE_MARKER;

// A file made of 32-bit words (little-endian) followed by `tail` raw bytes.
Bytes Words(std::initializer_list<uint32_t> words, Bytes tail = {}) {
    Bytes out;
    for (uint32_t w : words) {
        unsigned char b[4];
        WriteLE32(b, w);
        out.insert(out.end(), b, b + 4);
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

Bytes Shifted(size_t by, const Bytes& body) {
    Bytes out(by, 0x11);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Where the file position stands after OpenArchive: the file's size less what
// is left to read. -1 when no archive was found.
long long PositionAfterOpen(const std::string& path, size_t fileSize) {
    CSetupArchive* a = OpenArchive(path.c_str());
    if (!a) return -1;
    size_t left = 0;
    unsigned char buf[256];
    DWORD got = 0;
    while (ReadFile(a->m_hFile, buf, sizeof buf, &got, nullptr) && got > 0) left += got;
    CloseArchive(a);
    return (long long)(fileSize - left);
}

struct MarkerCase {
    const char* what;
    Bytes file;
    long long position;  // -1: no archive
};

}  // namespace

TEST(MarkerSearch, Placements) {
    const Bytes tail3 = {0x78, 0x56, 0x34};
    const std::vector<MarkerCase> cases = {
        {"empty file", {}, -1},
        {"no marker", Words({1, 2, 3, 4}), -1},
        {"marker value once only", Words({0, M, 0, 0}), -1},
        {"pair at offset 0", Words({M, M}), 8},
        {"pair at offset 0 with a header behind", Words({M, M, 7, 0}), 8},
        {"pair after an aligned image", Words({9, 9, 9, M, M, 0}), 20},
        {"pair at offset 1", Shifted(1, Words({M, M, 0})), -1},
        {"pair at offset 2", Shifted(2, Words({M, M, 0})), -1},
        {"pair at offset 3", Shifted(3, Words({M, M, 0})), -1},
        {"three marker words: behind the first two", Words({5, M, M, M, 0}), 12},
        {"two pairs: the first counts", Words({M, M, 1, M, M, 2}), 8},
        {"later pair after a lone marker word", Words({M, 3, M, M}), 16},
        {"length not a multiple of 4, no marker", Words({1, 2}, {0xAA, 0xBB}), -1},
        {"second marker word cut short", Words({4, M}, tail3), -1},
        {"pair at the very end", Words({6, M, M}), 12},
        {"misaligned pair hidden between aligned words",
         Words({0x56341200, 0x34127856, 0x00007856}), -1},
    };
    ScratchDir dir;
    const unsigned handlesBefore = PlatformOpenHandles();
    const long blocksBefore = PlatformLiveBlocks();
    for (const MarkerCase& c : cases) {
        const std::string path = dir / "case.bin";
        WriteBytes(path, c.file);
        EXPECT_EQ(PositionAfterOpen(path, c.file.size()), c.position) << c.what;
        // The packer's search over the file in memory finds the same pair.
        EXPECT_EQ(FindMarker(c.file.data(), c.file.size()), c.position < 0 ? -1 : c.position - 8) << c.what;
        EXPECT_EQ(PlatformOpenHandles(), handlesBefore) << c.what;
        EXPECT_EQ(PlatformLiveBlocks(), blocksBefore) << c.what;
    }
}

TEST(MarkerSearch, ThirdMarkerWordIsReadAsCount) {
    ScratchDir dir;
    const std::string path = dir / "three.bin";
    WriteBytes(path, Words({M, M, M, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    CSetupArchive* a = OpenArchive(path.c_str());
    ASSERT_NE(a, nullptr);
    ArchiveHeader h;
    memset(&h, 0, sizeof h);
    ReadArchiveHeader(a, &h);
    EXPECT_EQ((uint32_t)h.nCount, M);
    CloseArchive(a);
}

TEST(MarkerSearch, NewArchiveStartsEmpty) {
    ScratchDir dir;
    const std::string path = dir / "a.bin";
    WriteBytes(path, Words({M, M}));
    CSetupArchive* a = OpenArchive(path.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_pfnCallback, nullptr);
    EXPECT_EQ(a->m_szPassword[0], 0);
    SetArchiveCallback(a, EventRecorder::Callback);
    EXPECT_EQ(a->m_pfnCallback, &EventRecorder::Callback);
    SetArchiveCallback(a, nullptr);
    EXPECT_EQ(a->m_pfnCallback, nullptr);
    CloseArchive(a);
    // Null archives are ignored.
    SetArchiveCallback(nullptr, EventRecorder::Callback);
    CloseArchive(nullptr);
}

// Every call the search makes can fail; each failure gives null and leaves no
// handle or block behind. The file is read in chunks: the marker here lies in the
// third one.
TEST(MarkerSearch, FailuresLeaveNothingBehind) {
    ScratchDir dir;
    const std::string path = dir / "a.bin";
    Bytes file(36000, 0x22);
    const Bytes marker = Words({M, M, 0});
    file.insert(file.end(), marker.begin(), marker.end());
    WriteBytes(path, file);
    EXPECT_EQ(PositionAfterOpen(path, file.size()), 36008);
    EXPECT_EQ(OpenArchive((dir / "missing.bin").c_str()), nullptr);
    struct Row {
        FaultOp op;
        unsigned nth;
        FaultMode mode;
    };
    const Row rows[] = {
        {FAULT_ALLOC, 1, FAULT_FAIL},     {FAULT_CREATEFILE, 1, FAULT_FAIL},
        {FAULT_READFILE, 1, FAULT_FAIL},  {FAULT_READFILE, 3, FAULT_FAIL},
        {FAULT_READFILE, 2, FAULT_SHORT}, {FAULT_SETFILEPOINTER, 1, FAULT_FAIL},
    };
    for (const Row& r : rows) {
        const unsigned handles = PlatformOpenHandles();
        const long blocks = PlatformLiveBlocks();
        FaultArm(r.op, r.nth, r.mode);
        CSetupArchive* a = OpenArchive(path.c_str());
        const bool injected = FaultInjected();
        FaultReset();
        EXPECT_TRUE(injected) << FaultOpName(r.op) << " " << r.nth;
        EXPECT_EQ(a, nullptr) << FaultOpName(r.op) << " " << r.nth;
        CloseArchive(a);
        EXPECT_EQ(PlatformOpenHandles(), handles) << FaultOpName(r.op) << " " << r.nth;
        EXPECT_EQ(PlatformLiveBlocks(), blocks) << FaultOpName(r.op) << " " << r.nth;
    }
}

// The search reads in chunks, yet looks at every aligned word exactly as one read
// per word would: a pair split across two chunks is found, a misaligned one is not.
TEST(MarkerSearch, PairAcrossChunks) {
    ScratchDir dir;
    for (size_t at : {16380u, 16384u, 32764u, 16382u}) {
        Bytes file(at, 0x33);
        const Bytes marker = Words({M, M, 5});
        file.insert(file.end(), marker.begin(), marker.end());
        WriteBytes(dir / "x.bin", file);
        EXPECT_EQ(PositionAfterOpen(dir / "x.bin", file.size()), at % 4 ? -1 : (long long)at + 8) << at;
    }
}

// The word scan carried from one piece to the next, as the loader's chunked read
// uses it: split at every word boundary, two pieces find what one piece finds,
// and the pair that straddles the split is found in the second.
TEST(MarkerSearch, ScanInPieces) {
    const std::vector<Bytes> files = {Words({1, M, M, 2}), Words({M, 3, M, M, M}), Words({M, 4, M, 5}),
                                      Words({6, 7, M, M}, {0x11, 0x22})};
    for (const Bytes& file : files) {
        const int64_t whole = FindMarker(file.data(), file.size());
        for (size_t split = 0; split <= file.size() / 4 * 4; split += 4) {
            uint32_t previous = 0;
            int64_t found = -1;
            if (size_t behind = ScanMarkerWords(file.data(), split, &previous))
                found = (int64_t)behind - 8;
            else if (size_t behind = ScanMarkerWords(file.data() + split, file.size() - split, &previous))
                found = (int64_t)(split + behind) - 8;
            EXPECT_EQ(found, whole) << "split at " << split << " of " << file.size();
        }
    }
}
