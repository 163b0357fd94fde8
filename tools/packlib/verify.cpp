// SPDX-License-Identifier: Zlib
// verify: the loader's extraction into a sink that keeps nothing, and the checks that
// go beyond the loader (check values, bytes behind a stream, data offsets, names that
// fold alike).
#include "../../archive/inflate.h"
#include "../../crypto/crypto.h"
#include "../pe/pe.h"
#include "opening.h"
#include "startable.h"
#include "windows_checks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace pack {

namespace {

// The setup opened a second time, for the reads that go beyond the loader's.
struct SetupFile {
    HANDLE handle;
    explicit SetupFile(const std::string& path)
        : handle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~SetupFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    SetupFile(const SetupFile&) = delete;
    SetupFile& operator=(const SetupFile&) = delete;
};

int CountOnly(void*, const unsigned char*, uint32_t) { return 1; }

// What verify keeps of each entry as the extraction hands it over.
struct VerifySink {
    ArchiveReport* report = nullptr;
    const ExtractOutcome* outcome = nullptr;  // filled as the extraction goes
    int destinationLength = 0;
    HANDLE file = INVALID_HANDLE_VALUE;  // the setup, for the reads beyond the loader's
    std::vector<ArchiveEntry> entries;   // each entry opened, in order
    std::vector<std::string> warnings;
    std::vector<EntryNeeds> needs;   // the dynamically linked programs to run
    std::vector<Problem> integrity;  // in the order found
    std::string openProblem;         // why the output of the last entry could not be made
    FoldedNames names;
    StartPlatform platform;  // what the setup's loader starts
    Bytes runHead;           // the current entry's bytes (up to START_CHECK_BYTES), when it is marked to run
                             // or, on Windows, may be a program or a DLL
    bool keepHead = false;   // runHead is still being filled
    std::vector<WindowsEntry> windows;  // what the Windows checks keep of each entry
    bool anyRun = false;     // an entry opened is marked to run
    ProgressFn progress;
    uint64_t progressTotal = 0, progressDone = 0;

    bool started = false;
    uint64_t pos = 0;         // where the loader reads the next entry's data
    uint64_t dataAt = 0;      // where the current entry's data begins
    int32_t index = 0;
    ArchiveEntry entry{};
    uLong adler = 0;
    uint64_t written = 0;

    void Integrity(const std::string& m) { integrity.push_back({m}); }
    std::string Label() const { return EntryLabel((size_t)index, entry); }
    void StreamChecks(const InflateEnd& end);
};

int32_t VerifyOpen(void* context, int32_t index, const ArchiveEntry* e) {
    VerifySink& v = *(VerifySink*)context;
    ArchiveReport& r = *v.report;
    if (!v.started) {
        v.started = true;
        v.pos = v.outcome->nRecords == r.count ? DataStart(r) : r.fileSize;
    }
    v.index = index;
    v.entry = *e;
    v.dataAt = v.pos;
    v.entries.push_back(*e);
    const std::string name = EntryName(*e);
    const std::string label = v.Label();

    // A fresh temporary folder has no folders inside, and the output path must fit
    // as the loader's file sink requires.
    if (HoldsFolderSeparator(name)) {
        v.openProblem = std::string("the name holds a folder separator, and ") + NO_FOLDERS;
        return STOP_CREATE;
    }
    if (v.destinationLength > 0 && !OutputPathFits(v.destinationLength, (int)name.size())) {
        v.openProblem = OutputPathTooLongWords((size_t)v.destinationLength);
        return STOP_PATH;
    }
    // create's warnings of a name; its refusals are the loader's, which stopped the
    // extraction before this entry was opened.
    if (OutsideAscii(name)) v.warnings.push_back(label + ": the name " + OUTSIDE_ASCII);
    const std::string longName = LongNameWarning(name);
    if (!longName.empty()) v.warnings.push_back(label + ": the name " + longName);
    const size_t earlier = v.names.Add(name, (size_t)index);
    if (earlier != FoldedNames::NONE)
        v.Integrity(label + ": the same name as entry " + InDecimal(earlier) + "; " + OverUnpackWords("it", "that one"));
    if (e->nDataOffset != v.dataAt)
        v.Integrity(label + ": the record puts its data at " + InDecimal(e->nDataOffset) + ", but the loader reads it at " +
                    InDecimal(v.dataAt));
    v.adler = adler32(0, nullptr, 0);
    v.written = 0;
    v.runHead.clear();
    v.keepHead = e->bRun || v.platform.IsWindows();
    if (e->bRun) v.anyRun = true;
    return STOP_NONE;
}

int VerifyWrite(void* context, const unsigned char* data, uint32_t length) {
    VerifySink& v = *(VerifySink*)context;
    v.adler = adler32(v.adler, data, length);
    v.written += length;
    if (v.keepHead && v.runHead.size() < START_CHECK_BYTES)
        v.runHead.insert(v.runHead.end(), data, data + std::min<size_t>(length, START_CHECK_BYTES - v.runHead.size()));
    // Of an entry not marked to run, only a program or a DLL is kept.
    if (v.keepHead && !v.entry.bRun && v.runHead.size() >= 2 && !MayBePe(v.runHead.data(), v.runHead.size())) {
        v.keepHead = false;
        v.runHead.clear();
    }
    return 1;
}

void VerifyClose(void* context, int32_t bWhole, const InflateEnd* pEnd) {
    VerifySink& v = *(VerifySink*)context;
    const ArchiveEntry& e = v.entry;
    v.pos = std::min(v.dataAt + e.nStoredSize, v.report->fileSize);
    v.progressDone += e.nStoredSize;
    if (v.progress) v.progress(std::min(v.progressDone, v.progressTotal), v.progressTotal);
    if (!bWhole) return;
    v.report->unpackedBytes += v.written;
    if (e.nMethod == METHOD_STORED && e.nUncompressedSize != e.nStoredSize)
        v.Integrity(v.Label() + ": stored, " + InDecimal(e.nStoredSize) + " bytes, but the record says " +
                    InDecimal(e.nUncompressedSize) + " unpacked");
    if (pEnd) v.StreamChecks(*pEnd);
    if (e.bRun) {
        const std::string problem = StartProblem(v.platform, EntryName(e), v.runHead, v.written);
        if (!problem.empty()) v.warnings.push_back(v.Label() + " is marked to run, but " + problem);
        ProgramNeeds needs;
        if (ProgramNeedsOf(v.platform, v.runHead, v.written, &needs)) v.needs.push_back({(size_t)v.index, needs});
    }
    if (v.platform.IsWindows()) v.windows.push_back(ReadWindowsEntry(EntryName(e), v.Label(), e.bRun != 0, v.runHead));
}

// Beyond the loader, which keeps the recorded number of bytes and looks no further:
// that the stream ends there, with its check value right, at the end of its stored
// bytes.
void VerifySink::StreamChecks(const InflateEnd& end) {
    const ArchiveEntry& e = entry;
    std::string damage;
    if (end.nCode == Z_STREAM_END) {
        unsigned char trailer[4];
        DWORD got = 0;
        if ((uint64_t)end.nConsumed + 4 > e.nStoredSize || !SeekFile(file, dataAt + end.nConsumed) ||
            !ReadFile(file, trailer, 4, &got, nullptr) || got != 4) {
            damage = "its zlib stream does not end within its stored bytes";
        } else if (ReadBE32(trailer) != adler) {
            damage = "its zlib check value does not match: the unpacked file would be damaged";
        } else if ((uint64_t)end.nConsumed + 4 < e.nStoredSize) {
            damage = InDecimal(e.nStoredSize - end.nConsumed - 4) + " stored bytes follow the end of its zlib stream";
        }
    } else {
        // The loader stopped at the recorded size; the stream goes on. Where to? Its
        // stored bytes read as the extraction reads them.
        std::vector<unsigned char> piece(INFLATE_PIECE);
        EntrySource source = {file, piece.data(), e.nStoredSize, 0, 0, !SeekFile(file, dataAt)};
        InflateSource in = {EntryPiece, &source};
        std::vector<unsigned char> window(EXTRACT_WINDOW);
        InflateSink out = {window.data(), (uint32_t)window.size(), CountOnly, nullptr};
        InflateEnd rest;
        const uint32_t all = RunInflate(&in, &out, 0xFFFFFFFFu, &rest);
        if (rest.nCode == Z_STREAM_END && all > e.nUncompressedSize)
            damage = "its zlib stream holds " + InDecimal(all) + " bytes, but the record says " + InDecimal(e.nUncompressedSize) +
                     "; the loader would keep only the first " + InDecimal(e.nUncompressedSize);
        else if (rest.nCode == Z_DATA_ERROR)
            damage = "its zlib stream is damaged after " + InDecimal(all) + " bytes; the loader would keep those without noticing";
        else
            damage = "its zlib stream does not end within its stored bytes";
    }
    if (!damage.empty()) Integrity(Label() + ": " + damage);
}

void NoEvents(int32_t, const char*, int32_t) {}

// The PE header checksum of the whole setup file, its checksum field at `at`.
uint32_t SetupChecksum(HANDLE file, uint64_t size, uint32_t at) {
    if (!SeekFile(file, 0)) throw Failure("cannot read the setup");
    const auto read = [&](uint8_t* into, size_t n) {
        DWORD got = 0;
        return ReadFile(file, into, (DWORD)n, &got, nullptr) && got == n;
    };
    uint32_t checksum = 0;
    if (!pe::ComputeFileChecksum(size, at, read, &checksum)) throw Failure("cannot read the setup");
    return checksum;
}

// Whether the checksum of the loader in front of the archive (its bytes `head`, told
// by ReadLoaderIdentity) says the setup arrived as it was made.
void CheckLoader(ArchiveReport* r, HANDLE file, const Bytes& head) {
    const LoaderChecksum c = CheckLoaderChecksum(r->loaderId, head,
                                                 [&](uint32_t at) { return SetupChecksum(file, r->fileSize, at); });
    if (c.Matches()) return;
    const std::string sums = "its PE header checksum is " + pe::Hex(c.stored, 8) + ", but the loader's bytes give " +
                             pe::Hex(c.loader, 8) + " and the whole setup's " + pe::Hex(c.setup, 8);
    // A loader told as one the packer ships is whole: the checksum, that of the
    // whole setup (a branded or signed one), was broken behind it.
    if (r->loader.kind == LoaderOrigin::SHIPPED || r->loader.kind == LoaderOrigin::BRANDED)
        r->problems.push_back({"the setup was changed after it was made, behind its loader: " + sums});
    else
        r->problems.push_back({"the loader is damaged: " + sums + "; a damaged loader may crash when started"});
}

// What the header and the directory tell once the extraction has run; false when
// what the entries would do is beside the point (a password asked for, no entries,
// a directory the loader cannot get through).
bool ReportDirectory(const char* password, const ExtractOutcome& outcome, ArchiveReport* r) {
    if (DirectoryAt(r->markerAt) > r->fileSize) r->problems.push_back({"the file ends inside the archive header"});
    if (outcome.nStop == STOP_PASSWORD) {
        r->problems.push_back({password ? "wrong password" : ProtectedWords("the setup"), !password});
        return false;
    }
    if (!r->isProtected && password) r->warnings.push_back("the setup is not protected; the password is not needed");
    if (r->count <= 0) {
        r->problems.push_back({NoEntriesWords(r->count)});
        r->directoryComplete = true;
        r->dataEnd = std::min(DirectoryAt(r->markerAt), r->fileSize);
        return false;
    }
    const std::string directory = DirectoryProblem(*r);
    if (!directory.empty()) {
        r->problems.push_back({directory});
        return false;
    }
    r->directoryComplete = DataAt(r->markerAt, (uint64_t)r->count) <= r->fileSize;
    if (!r->directoryComplete) r->problems.push_back({"the file ends inside the directory"});
    return true;
}

// The entries that the extraction reached, each one opened, and the one that
// stopped it before it was opened (a refused name); what the sink found of them.
void ReportEntries(const ExtractOutcome& outcome, const VerifySink& v, ArchiveReport* r) {
    r->entries = v.entries;
    if (outcome.nStop >= STOP_NAME && r->entries.size() == (size_t)outcome.nDone) r->entries.push_back(outcome.entry);
    r->warnings.insert(r->warnings.end(), v.warnings.begin(), v.warnings.end());
    r->problems.insert(r->problems.end(), v.integrity.begin(), v.integrity.end());
    r->needs = v.needs;
    r->dataEnd = v.started ? v.pos : DataStart(*r);
    if (outcome.nStop == STOP_NONE && !v.anyRun)
        r->warnings.push_back(std::string(NO_ENTRY_TO_RUN) + ": the setup unpacks its files and deletes them again, "
                              "starting nothing");
}

// Why the extraction stopped, when it did, at the entry it stopped at.
void ReportStop(const ExtractOutcome& outcome, const VerifySink& v, ArchiveReport* r) {
    switch (outcome.nStop) {
    case STOP_NONE: break;
    case STOP_DIRECTORY: r->problems.push_back({NO_DIRECTORY_MEMORY}); break;
    case STOP_CREATE:
    case STOP_PATH:
        r->problems.push_back({EntryLabel((size_t)outcome.nDone, outcome.entry) + ": " + v.openProblem});
        break;
    default: {
        const uint64_t dataAt = outcome.nStop == STOP_NAME ? v.pos : v.dataAt;
        r->problems.push_back(
            {EntryLabel((size_t)outcome.nDone, outcome.entry) + ": " + EntryStopWords(outcome, dataAt, r->fileSize)});
        break;
    }
    }
}

}  // namespace

ArchiveReport VerifyArchive(const std::string& path, const char* password, int destinationLength,
                            const ProgressFn& progress, const ShippedLoaders* shipped,
                            const FieldNamer& fieldName) {
    ArchiveReport r;
    ExtractOutcome outcome;
    std::memset(&outcome, 0, sizeof outcome);
    // The loader's problems (it would not unpack every entry) and the setup's (it is
    // not as a writer makes it), in the order found. The verdict is the
    // extraction's; the problems say why.
    ArchivePtr archive = OpenAndReadHeader(path, &r);
    if (!archive) {
        r.problems.push_back({"no setup archive: no marker at an offset that is a multiple of 4"});
        return r;
    }
    SetupFile file(path);
    if (file.handle == INVALID_HANDLE_VALUE) throw Failure("cannot open " + path);

    // The loader's extraction, with the password given (or none) when it asks.
    VerifySink v;
    v.report = &r;
    v.outcome = &outcome;
    v.destinationLength = destinationLength;
    v.file = file.handle;
    v.progress = progress;
    v.progressTotal = r.fileSize - DataStart(r);
    const Bytes head = ReadLoaderIdentity(&r, shipped);
    v.platform = PlatformOfLoader(head);
    ExtractSink sink = {VerifyOpen, VerifyWrite, VerifyClose, &v};
    if (password) SetArchivePassword(archive.get(), password);
    SetArchiveCallback(archive.get(), NoEvents);
    RunExtraction(archive.get(), &sink, &outcome);
    archive.reset();
    CheckLoader(&r, file.handle, head);

    if (ReportDirectory(password, outcome, &r)) {
        ReportEntries(outcome, v, &r);
        // What real Windows makes of the programs, once every entry has been read.
        if (outcome.nStop == STOP_NONE) {
            const std::vector<std::string> windows =
                WindowsSetupWarnings(v.platform, head, std::filesystem::path(path).filename().string(), v.windows,
                                     fieldName);
            r.warnings.insert(r.warnings.end(), windows.begin(), windows.end());
        }
        ReportStop(outcome, v, &r);
    }
    r.loaderUnpacksAll = r.found && outcome.nStop == STOP_NONE;
    return r;
}

}  // namespace pack
