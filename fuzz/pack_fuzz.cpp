// SPDX-License-Identifier: Zlib
// Fuzz target: any bytes as a setup handed to the packer's list and verify, the
// reading path that runs on files from anywhere.
//
// Neither may crash, hang or throw anything but its own Failure. Verify's verdict
// is also held against the loader itself: verify says whether the loader unpacks
// every entry, and the loader's own ExtractArchive, run on the same file, must agree.
#include "fuzz_common.h"
#include "../crypto/crypto.h"

#include "../tools/packlib/reading.h"
#include "../tools/packlib/writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Unpacked {
    CSetupArchive* archive = nullptr;
    const char* answer = nullptr;
    std::vector<std::string> paths;
    bool refused = false;
};

Unpacked* g_unpacked;

void OnEvent(int32_t nEvent, const char* pszPath, int32_t) {
    Unpacked& u = *g_unpacked;
    if (nEvent == EXTRACT_FILE && pszPath) u.paths.push_back(pszPath);
    if (nEvent == EXTRACT_ASK_PASSWORD && u.answer) SetArchivePassword(u.archive, u.answer);
    if (nEvent == EXTRACT_BAD_PASSWORD) u.refused = true;
}

// Whether the loader's own extraction gets through every entry of the archive.
//
// The outcome of the last entry cannot always be seen from outside (a failed entry
// leaves its file empty, as a whole entry of size 0 does), so the question is put
// to the loader another way: a copy of the input gets one more record behind the
// directory, a stored entry of no bytes, which needs no data and fails at nothing.
// It is reached, and reported, exactly when every entry before it came out whole.
bool LoaderUnpacksAll(const uint8_t* data, size_t size, const std::string& work, const std::string& dest,
                      const char* answer) {
    const int64_t markerAt = FindMarker(data, size);
    if (markerAt < 0) return false;
    const size_t header = (size_t)HeaderAt((uint64_t)markerAt);
    unsigned char raw[ARCHIVE_HEADER_SIZE] = {};
    std::memcpy(raw, data + header, std::min<size_t>(ARCHIVE_HEADER_SIZE, size - header));
    const int32_t count = (int32_t)ReadLE32(raw);
    std::vector<uint8_t> copy(data, data + size);
    int32_t expected = 0;  // EXTRACT_FILE events when every entry comes out
    if (count > 0) {
        // The records behind the end of the file read as zeros, and the first such
        // one fails: when the last record does not even begin inside the file, the
        // loader cannot get through.
        const uint64_t end = DataAt((uint64_t)markerAt, (uint64_t)count);
        if (RecordAt((uint64_t)markerAt, (uint64_t)count - 1) >= size || count == INT32_MAX) return false;
        copy.resize(std::max<size_t>(copy.size(), (size_t)end), 0);  // what the loader reads as zeros
        unsigned char sentinel[ARCHIVE_ENTRY_SIZE];
        const ArchiveEntry e = pack::MakeRecord("zz-sentinel", 0, 0, METHOD_STORED, false);
        EncodeEntry(&e, sentinel);
        copy.insert(copy.begin() + (long)end, sentinel, sentinel + sizeof sentinel);
        WriteLE32(&copy[header], (uint32_t)(count + 1));
        expected = count + 1;
    }
    const std::string input = work + "/sentinel.bin";
    if (!fuzz::WriteFile(input, copy.data(), copy.size())) fuzz::Fail("cannot write " + input);

    Unpacked u;
    u.answer = answer;
    u.archive = OpenArchive(input.c_str());
    if (!u.archive) fuzz::Fail("the copy with the sentinel has no archive");
    g_unpacked = &u;
    SetArchiveCallback(u.archive, OnEvent);
    ExtractArchive(u.archive, dest.c_str());
    CloseArchive(u.archive);
    g_unpacked = nullptr;
    std::error_code ec;
    fs::remove_all(dest, ec);
    if (u.refused) return false;
    if (count <= 0) return true;
    return u.paths.size() == (size_t)expected && u.paths.back() == dest + "\\zz-sentinel";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& work = fuzz::WorkDir();
    const std::string input = work + "/setup.bin";
    if (!fuzz::WriteFile(input, data, size)) fuzz::Fail("cannot write " + input);
    const char* answer = fuzz::PasswordFor(size);

    try {
        const pack::ArchiveReport listed = pack::ListArchive(input);
        pack::FormatListText(listed);
        pack::FormatListJson(listed);
        if (listed.entries.size() > (size_t)std::max<int32_t>(listed.count, 0))
            fuzz::Fail("list shows more entries than the header counts");
    } catch (const pack::Failure&) {
        // No archive in it, or the file cannot be read: a refusal, not a fault.
    }

    // The folder path the loader would put before each name: the destination used
    // below, its separator included.
    const std::string dest = work + "/d";
    pack::ArchiveReport verified;
    try {
        verified = pack::VerifyArchive(input, answer, (int)dest.size() + 1);
    } catch (const pack::Failure&) {
        return 0;
    }
    pack::FormatListText(verified);
    pack::FormatListJson(verified);

    const bool loader = LoaderUnpacksAll(data, size, work, dest, answer);
    if (loader != verified.loaderUnpacksAll) {
        std::string why;
        for (const pack::Problem& p : verified.problems) why += "\n  " + p.message;
        fuzz::Fail(std::string("verify says the loader ") + (verified.loaderUnpacksAll ? "unpacks" : "does not unpack") +
                   " every entry, the loader " + (loader ? "does" : "does not") + why);
    }
    return 0;
}
