// SPDX-License-Identifier: Zlib
// Fuzz target: any bytes as the loader's own file, opened and unpacked the way the
// loader does it (OpenArchive, the event callback, ExtractArchive, CloseArchive).
//
// After every run it checks what a hostile file must never achieve: a file outside
// the destination folder, a file that was made but not reported, a folder made
// inside the destination, an event out of order, an entry that reported its file
// but left it neither complete nor empty, a handle or block left behind. Then it
// empties the destination for the next input.
#include "fuzz_common.h"
#include "../crypto/crypto.h"

#include "../archive/archive.h"
#include "../platform/fault.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

struct RunState {
    CSetupArchive* archive = nullptr;
    const char* answer = nullptr;
    std::string prefix;  // the destination as given, then a backslash
    std::vector<std::string> names;  // EXTRACT_FILE: the name behind the prefix
    int asked = 0;
    int refused = 0;
};

RunState* g_run;

void OnEvent(int32_t nEvent, const char* pszPath, int32_t) {
    RunState& s = *g_run;
    if (s.refused) fuzz::Fail("an event after EXTRACT_BAD_PASSWORD");
    switch (nEvent) {
    case EXTRACT_FILE: {
        if (!pszPath) fuzz::Fail("EXTRACT_FILE without a path");
        const std::string path = pszPath;
        if (path.compare(0, s.prefix.size(), s.prefix) != 0)
            fuzz::Fail("EXTRACT_FILE outside the destination: " + path);
        const std::string name = path.substr(s.prefix.size());
        // The destination is fresh and nothing makes folders in it, so a name that
        // was unpacked can have no folder part.
        if (name.empty() || name.find_first_of("\\/") != std::string::npos)
            fuzz::Fail("EXTRACT_FILE for a name with a folder part: " + path);
        if (name == "." || name == "..") fuzz::Fail("EXTRACT_FILE for " + path);
        struct stat st;
        const std::string host = s.prefix.substr(0, s.prefix.size() - 1) + "/" + name;
        if (lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            fuzz::Fail("EXTRACT_FILE before its file exists: " + path);
        if (st.st_size != 0) fuzz::Fail("EXTRACT_FILE after data was written: " + path);
        s.names.push_back(name);
        return;
    }
    case EXTRACT_ASK_PASSWORD:
        if (pszPath) fuzz::Fail("EXTRACT_ASK_PASSWORD with a path");
        if (s.asked++) fuzz::Fail("the password was asked for twice");
        if (!s.names.empty()) fuzz::Fail("the password was asked for after a file was made");
        if (s.answer) SetArchivePassword(s.archive, s.answer);
        return;
    case EXTRACT_BAD_PASSWORD:
        if (pszPath) fuzz::Fail("EXTRACT_BAD_PASSWORD with a path");
        if (s.asked != 1 || !s.names.empty()) fuzz::Fail("EXTRACT_BAD_PASSWORD out of order");
        ++s.refused;
        return;
    default:
        fuzz::Fail("unknown event " + std::to_string(nEvent));
    }
}

// The input's records as the loader's reader takes them: behind the first marker
// pair at a multiple of 4, with bytes past the end reading as zero.
struct Parsed {
    int64_t markerAt = -1;  // -1: no marker pair
    const uint8_t* data = nullptr;
    size_t size = 0;
    void Raw(uint64_t offset, unsigned char* out, size_t n) const {
        for (size_t i = 0; i < n; ++i) out[i] = offset + i < size ? data[offset + i] : 0;
    }
    int32_t Count() const {
        unsigned char raw[ARCHIVE_HEADER_SIZE];
        Raw(HeaderAt((uint64_t)markerAt), raw, sizeof raw);
        ArchiveHeader h;
        DecodeHeader(raw, &h);
        return h.nCount;
    }
    ArchiveEntry Record(size_t i) const {
        unsigned char raw[ARCHIVE_ENTRY_SIZE];
        Raw(RecordAt((uint64_t)markerAt, i), raw, sizeof raw);
        ArchiveEntry e;
        DecodeEntry(raw, &e);
        return e;
    }
};

Parsed Parse(const uint8_t* data, size_t size) {
    Parsed p;
    p.data = data;
    p.size = size;
    p.markerAt = FindMarker(data, size);
    return p;
}

long long FileSize(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& work = fuzz::WorkDir();
    const std::string input = work + "/setup.bin";
    const std::string dest = work + "/out";
    if (!fuzz::WriteFile(input, data, size)) fuzz::Fail("cannot write " + input);
    std::string before;
    fuzz::ListNames(work, &before);

    const unsigned handles = PlatformOpenHandles();
    const long blocks = PlatformLiveBlocks();

    RunState state;
    state.answer = fuzz::PasswordFor(size);
    state.prefix = dest + "\\";
    g_run = &state;
    const Parsed parsed = Parse(data, size);
    CSetupArchive* archive = OpenArchive(input.c_str());
    if (!archive != (parsed.markerAt < 0))
        fuzz::Fail(archive ? "an archive without a marker pair" : "the marker pair was missed");
    if (archive) {
        state.archive = archive;
        SetArchiveCallback(archive, OnEvent);
        ExtractArchive(archive, dest.c_str());
        CloseArchive(archive);
    }
    g_run = nullptr;

    if (PlatformOpenHandles() != handles) fuzz::Fail("a handle was left open");
    if (PlatformLiveBlocks() != blocks) fuzz::Fail("a block was not freed");

    // Only the input and the destination are in the working folder.
    std::string after;
    fuzz::ListNames(work, &after);
    const bool madeDest = after != before;
    if (madeDest && after != "out\nsetup.bin\n") fuzz::Fail("something was made beside the destination:\n" + after);
    if (!archive && madeDest) fuzz::Fail("the destination was made without an archive");

    // The destination holds exactly the files reported, nothing else, no folder.
    std::set<std::string> reported(state.names.begin(), state.names.end());
    if (madeDest) {
        std::error_code ec;
        for (fs::directory_iterator it(dest, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!it->is_regular_file(ec) || it->is_symlink(ec))
                fuzz::Fail("not a plain file in the destination: " + name);
            if (!reported.count(name)) fuzz::Fail("a file that was never reported: " + name);
        }
    } else if (!state.names.empty()) {
        fuzz::Fail("files reported without a destination");
    }

    // Event i is entry i: the entries before the last one reported came out whole
    // (unless a later one of the same name replaced them), and the last one is whole
    // or empty.
    if (!state.names.empty()) {
        const int32_t count = parsed.Count();
        if (count < 0 || state.names.size() > (size_t)count) fuzz::Fail("more files than entries");
        std::map<std::string, size_t> lastIndex;
        for (size_t i = 0; i < state.names.size(); ++i) lastIndex[state.names[i]] = i;
        for (size_t i = 0; i < state.names.size(); ++i) {
            const ArchiveEntry e = parsed.Record(i);
            if (std::string(e.szName, strnlen(e.szName, sizeof e.szName)) != state.names[i])
                fuzz::Fail("event " + std::to_string(i) + " names another entry's file");
            if (lastIndex[state.names[i]] != i) continue;
            const long long whole = e.nMethod == METHOD_DEFLATE ? e.nUncompressedSize : e.nStoredSize;
            const long long got = FileSize(dest + "/" + state.names[i]);
            const bool last = i + 1 == state.names.size();
            if (got != whole && !(last && got == 0))
                fuzz::Fail("entry " + std::to_string(i) + " left " + std::to_string(got) + " bytes, whole is " +
                           std::to_string(whole));
        }
    }

    std::error_code ec;
    fs::remove_all(dest, ec);
    if (ec) fuzz::Fail("cannot empty " + dest + ": " + ec.message());
    return 0;
}
