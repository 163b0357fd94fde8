// SPDX-License-Identifier: Zlib
#include "reading.h"

#include "../../archive/inflate.h"
#include "../../crypto/crypto.h"
#include "executable.h"
#include "rules.h"
#include "stubid.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace pack {

namespace {

std::string NameOf(const ArchiveEntry& e) { return std::string(e.szName, strnlen(e.szName, sizeof e.szName)); }

std::string Num(uint64_t v) { return std::to_string(v); }

// "entry 3 \"setup.exe\"": the name as a line can show it, whatever its bytes (a
// damaged directory yields any): bytes outside printable ASCII as \xNN, and a long
// name cut, with its length said.
std::string EntryLabel(size_t i, const ArchiveEntry& e) {
    const std::string name = NameOf(e);
    const size_t shown = name.size() > 64 ? 40 : name.size();
    std::string text;
    for (size_t k = 0; k < shown; ++k) {
        const unsigned char c = (unsigned char)name[k];
        if (c < 0x20 || c >= 0x7F || c == '\\' || c == '"') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            text += buf;
        } else {
            text += (char)c;
        }
    }
    if (shown < name.size()) text += "...\" (" + Num(name.size()) + " bytes)";
    else text += "\"";
    return "entry " + Num(i) + " \"" + text;
}

struct ArchiveCloser {
    void operator()(CSetupArchive* a) const { CloseArchive(a); }
};
using ArchivePtr = std::unique_ptr<CSetupArchive, ArchiveCloser>;

struct TableReleaser {
    EntryTable* table;
    ~TableReleaser() { table->Release(); }
};

// Opens `path` with the loader's reader and reads the header. Fills the report's
// file, marker and header facts; returns the open archive with its file position
// right behind the marker again, or null when there is no archive.
ArchivePtr OpenAndReadHeader(const std::string& path, ArchiveReport* r) {
    r->path = path;
    std::error_code ec;
    RequireFile(path, "");
    if (!fs::is_regular_file(path, ec)) throw Failure(path + " is not a regular file");
    r->fileSize = fs::file_size(path, ec);
    if (ec) throw Failure("cannot read " + path + ": " + ec.message());
    {
        std::ifstream probe(path, std::ios::binary);
        if (!probe) throw Failure("cannot open " + path);
    }
    ArchivePtr archive(OpenArchive(path.c_str()));
    if (!archive) return nullptr;
    LONG high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = SetFilePointer(archive->m_hFile, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) throw Failure("cannot read " + path);
    r->found = true;
    const uint64_t behind = ((uint64_t)(uint32_t)high << 32) | low;
    r->markerAt = behind - 8;
    ArchiveHeader header;
    std::memset(&header, 0, sizeof header);
    ReadArchiveHeader(archive.get(), &header);
    r->isProtected = ArchiveIsProtected(&header) != 0;
    r->count = header.nCount;
    high = (LONG)(behind >> 32);
    if (SetFilePointer(archive->m_hFile, (LONG)(uint32_t)behind, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        throw Failure("cannot read " + path);
    return archive;
}

// Where the first entry's data is read from: behind the directory, or, in a file
// that ends inside the directory, at its end.
uint64_t DataStart(const ArchiveReport& r) {
    return std::min(DataAt(r.markerAt, (uint64_t)std::max<int32_t>(r.count, 0)), r.fileSize);
}

// A directory that the file cannot hold, in words: its table would not fit in 32
// bits, or its last record does not begin inside the file. No extraction gets
// through such a directory, and the message names the directory rather than the
// entry where the extraction happened to stop. "" for a directory that fits.
std::string DirectoryProblem(const ArchiveReport& r) {
    if (r.count <= 0) return "";
    const uint64_t bytes = (uint64_t)ARCHIVE_ENTRY_SIZE * (uint64_t)r.count;
    if (bytes > 0xFFFFFFFFull)
        return "the directory of " + Num((uint64_t)r.count) + " records is too large for the loader to hold";
    if (RecordAt(r.markerAt, (uint64_t)r.count - 1) >= r.fileSize)
        return "the directory of " + Num((uint64_t)r.count) + " records runs past the end of the file (it would end at " +
               Num(DataAt(r.markerAt, (uint64_t)r.count)) + ", the file has " + Num(r.fileSize) + " bytes)";
    return "";
}

// Why the extraction stopped at the entry `o.entry` (its data at `dataAt`), in words,
// for the stops that the archive decides. The sink's own stops (the output could
// not be made or written) are worded by the caller.
std::string EntryStopWords(const ExtractOutcome& o, uint64_t dataAt, uint64_t fileSize) {
    const ArchiveEntry& e = o.entry;
    const bool pastEnd = e.nStoredSize > fileSize - std::min(dataAt, fileSize);
    const std::string pastEndWords = "its data runs past the end of the file (" + Num(e.nStoredSize) + " bytes at " +
                                     Num(dataAt) + ", the file has " + Num(fileSize) + ")";
    switch (o.nStop) {
    case STOP_NAME: {
        const std::string name = NameOf(e);
        int at = 0;
        EntryNameRefusal(e.szName, ARCHIVE_NAME_FIELD, &at);
        return "the loader refuses this name: " + NameRefusalWords(name, o.nNameRefusal, at);
    }
    case STOP_MEMORY: return "not enough memory for the working block";
    case STOP_METHOD: return "unknown method " + std::to_string(e.nMethod);
    case STOP_SHORT_DATA: return pastEnd ? pastEndWords : "its data cannot be read";
    case STOP_STREAM:
        if (pastEnd) return pastEndWords;
        // No zlib stream yields more than 1032 bytes per stored byte.
        if ((uint64_t)e.nUncompressedSize > (uint64_t)e.nStoredSize * 1032 + 1024)
            return Num(e.nStoredSize) + " stored bytes cannot inflate to the " + Num(e.nUncompressedSize) +
                   " bytes its record says";
        return "inflates to " + Num(o.nProduced) + " bytes, but its record says " + Num(e.nUncompressedSize);
    default: return "";
    }
}

// ---- verify: the extraction into nothing ----------------------------------------

// An entry's stored bytes read from the setup a piece at a time, for the inflate
// driver (InflateSource).
struct FileSource {
    std::ifstream* file;
    uint64_t at;      // where the stored bytes begin
    uint32_t stored;  // how many there are
    std::vector<unsigned char> piece;
    uint32_t start = 0, end = 0;  // stream offsets held in `piece`
};

uint32_t FilePiece(void* context, uint32_t consumed, const unsigned char** ppPiece) {
    FileSource* s = (FileSource*)context;
    if (consumed < s->start || consumed >= s->end) {
        if (consumed >= s->stored) return 0;
        const uint32_t want = std::min<uint32_t>(s->stored - consumed, INFLATE_PIECE);
        s->piece.resize(want);
        s->file->clear();
        s->file->seekg((std::streamoff)(s->at + consumed));
        if (!s->file->read((char*)s->piece.data(), want)) return 0;
        s->start = consumed;
        s->end = consumed + want;
    }
    *ppPiece = s->piece.data() + (consumed - s->start);
    return s->end - consumed;
}

int CountOnly(void*, const unsigned char*, uint32_t) { return 1; }

// What verify keeps of each entry as the extraction hands it over.
struct VerifySink {
    ArchiveReport* report = nullptr;
    const ExtractOutcome* outcome = nullptr;  // filled as the extraction goes
    int destinationLength = 0;
    std::ifstream* file = nullptr;
    std::vector<EntryInfo> entries;  // each entry opened, in order
    std::vector<std::string> warnings;
    std::vector<Problem> integrity;  // in the order found
    std::string openProblem;         // why the output of the last entry could not be made
    std::map<std::string, size_t> seen;
    ProgressFn progress;
    uint64_t progressTotal = 0, progressDone = 0;

    bool started = false;
    uint64_t pos = 0;         // where the loader reads the next entry's data
    uint64_t dataAt = 0;      // where the current entry's data begins
    int32_t index = 0;
    ArchiveEntry entry{};
    uLong adler = 0;
    uint64_t written = 0;

    void Integrity(const std::string& m) { integrity.push_back({ProblemKind::Integrity, m}); }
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
    EntryInfo info;
    info.record = *e;
    info.recordAt = RecordAt(r.markerAt, (uint64_t)index);
    v.entries.push_back(info);
    const std::string name = NameOf(*e);
    const std::string label = v.Label();

    // A fresh temporary folder has no folders inside, and a path has at most 259 bytes.
    if (name.find_first_of("\\/") != std::string::npos) {
        v.openProblem = "the name holds a folder separator, and the loader creates no folders";
        return STOP_CREATE;
    }
    if (v.destinationLength > 0 && (size_t)v.destinationLength + name.size() >= MAX_PATH) {
        v.openProblem = "behind a folder path of " + std::to_string(v.destinationLength) +
                        " bytes the output path passes 259 bytes";
        return STOP_PATH;
    }
    if (name.size() > LONG_NAME_WARNING)
        v.warnings.push_back(label + ": the name is " + Num(name.size()) +
                             " bytes long; behind the loader's temporary folder its path may pass 259 bytes");
    const std::string folded = FoldedName(name);
    const auto earlier = v.seen.find(folded);
    if (earlier != v.seen.end())
        v.Integrity(label + ": the same name as entry " + Num(earlier->second) +
                    "; the loader would unpack it over that one");
    else
        v.seen[folded] = (size_t)index;
    if (e->nDataOffset != v.dataAt)
        v.Integrity(label + ": the record puts its data at " + Num(e->nDataOffset) + ", but the loader reads it at " +
                    Num(v.dataAt));
    v.adler = adler32(0, nullptr, 0);
    v.written = 0;
    return STOP_NONE;
}

int VerifyWrite(void* context, const unsigned char* data, uint32_t length) {
    VerifySink& v = *(VerifySink*)context;
    v.adler = adler32(v.adler, data, length);
    v.written += length;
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
        v.Integrity(v.Label() + ": stored, " + Num(e.nStoredSize) + " bytes, but the record says " +
                    Num(e.nUncompressedSize) + " unpacked");
    if (pEnd) v.StreamChecks(*pEnd);
}

// Beyond the loader, which keeps the recorded number of bytes and looks no further:
// that the stream ends there, with its check value right, at the end of its stored
// bytes.
void VerifySink::StreamChecks(const InflateEnd& end) {
    const ArchiveEntry& e = entry;
    std::string damage;
    if (end.nCode == Z_STREAM_END) {
        unsigned char trailer[4];
        file->clear();
        file->seekg((std::streamoff)(dataAt + end.nConsumed));
        if ((uint64_t)end.nConsumed + 4 > e.nStoredSize || !file->read((char*)trailer, 4)) {
            damage = "its zlib stream does not end within its stored bytes";
        } else if (((uLong)trailer[0] << 24 | (uLong)trailer[1] << 16 | (uLong)trailer[2] << 8 | trailer[3]) != adler) {
            damage = "its zlib check value does not match: the unpacked file would be damaged";
        } else if ((uint64_t)end.nConsumed + 4 < e.nStoredSize) {
            damage = Num(e.nStoredSize - end.nConsumed - 4) + " stored bytes follow the end of its zlib stream";
        }
    } else {
        // The loader stopped at the recorded size; the stream goes on. Where to?
        FileSource source{file, dataAt, e.nStoredSize, {}};
        InflateSource in = {FilePiece, &source};
        std::vector<unsigned char> window(EXTRACT_WINDOW);
        InflateSink out = {window.data(), (uint32_t)window.size(), CountOnly, nullptr};
        InflateEnd rest;
        const uint32_t all = RunInflate(&in, &out, 0xFFFFFFFFu, &rest);
        if (rest.nCode == Z_STREAM_END && all > e.nUncompressedSize)
            damage = "its zlib stream holds " + Num(all) + " bytes, but the record says " + Num(e.nUncompressedSize) +
                     "; the loader would keep only the first " + Num(e.nUncompressedSize);
        else if (rest.nCode == Z_DATA_ERROR)
            damage = "its zlib stream is damaged after " + Num(all) + " bytes; the loader would keep those without noticing";
        else
            damage = "its zlib stream does not end within its stored bytes";
    }
    if (!damage.empty()) Integrity(Label() + ": " + damage);
}

void NoEvents(int32_t, const char*, int32_t) {}

}  // namespace

ArchiveReport ListArchive(const std::string& path) {
    ArchiveReport r;
    ArchivePtr archive = OpenAndReadHeader(path, &r);
    if (!archive) throw Failure(path + " carries no setup archive (no marker found)");
    // Behind the header: the directory.
    ArchiveHeader header;
    std::memset(&header, 0, sizeof header);
    ReadArchiveHeader(archive.get(), &header);

    // The records that begin inside the file; the rest would read as zeros.
    const uint64_t dir = DirectoryAt(r.markerAt);
    uint64_t present = 0;
    if (r.count > 0 && dir < r.fileSize)
        present = std::min<uint64_t>((uint64_t)r.count, (r.fileSize - dir + ARCHIVE_ENTRY_SIZE - 1) / ARCHIVE_ENTRY_SIZE);
    r.directoryComplete = r.count <= 0 || present == (uint64_t)r.count;
    EntryTable table{};  // every member zero: no records, no working block
    TableReleaser release{&table};
    ReadEntryTable(archive.get(), &table, (int32_t)present);
    if ((uint64_t)table.m_nCount != present) throw Failure("not enough memory for the directory of " + path);
    uint64_t end = DataAt(r.markerAt, (uint64_t)std::max<int32_t>(r.count, 0));
    for (int32_t i = 0; i < table.m_nCount; ++i) {
        EntryInfo info;
        info.record = table.m_pEntries[i];
        info.recordAt = RecordAt(r.markerAt, (uint64_t)i);
        r.entries.push_back(info);
        end += info.record.nStoredSize;
    }
    r.dataEnd = r.directoryComplete ? end : r.fileSize;
    return r;
}

ArchiveReport VerifyArchive(const std::string& path, const char* password, int destinationLength,
                            const ProgressFn& progress) {
    ArchiveReport r;
    ExtractOutcome outcome;
    std::memset(&outcome, 0, sizeof outcome);
    auto loaderProblem = [&](const std::string& m, int32_t entry = -1) {
        r.problems.push_back({ProblemKind::Loader, m, entry});
    };
    auto integrityProblem = [&](const std::string& m) { r.problems.push_back({ProblemKind::Integrity, m}); };
    // The verdict is the extraction's; the problems say why.
    auto finish = [&]() -> ArchiveReport& {
        r.loaderUnpacksAll = r.found && outcome.nStop == STOP_NONE;
        return r;
    };

    ArchivePtr archive = OpenAndReadHeader(path, &r);
    if (!archive) {
        loaderProblem("no setup archive: no marker at an offset that is a multiple of 4");
        return finish();
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) throw Failure("cannot open " + path);

    // The loader's extraction, with the password given (or none) when it asks.
    VerifySink v;
    v.report = &r;
    v.outcome = &outcome;
    v.destinationLength = destinationLength;
    v.file = &file;
    v.progress = progress;
    v.progressTotal = r.fileSize - DataStart(r);
    ExtractSink sink = {VerifyOpen, VerifyWrite, VerifyClose, &v};
    if (password) SetArchivePassword(archive.get(), password);
    SetArchiveCallback(archive.get(), NoEvents);
    RunExtraction(archive.get(), &sink, &outcome);
    archive.reset();

    if (DirectoryAt(r.markerAt) > r.fileSize) integrityProblem("the file ends inside the archive header");
    if (outcome.nStop == STOP_PASSWORD) {
        loaderProblem(password ? "wrong password"
                               : "the setup is protected by a password; give it with --password or --password-file");
        return finish();
    }
    if (!r.isProtected && password) r.warnings.push_back("the setup is not protected; the password is not needed");
    if (r.count <= 0) {
        integrityProblem("the archive holds no entries (nCount " + std::to_string(r.count) + ")");
        r.directoryComplete = true;
        r.dataEnd = std::min(DirectoryAt(r.markerAt), r.fileSize);
        return finish();
    }
    // A directory that the loader cannot get through: what its entries would do is
    // beside the point.
    const std::string directory = DirectoryProblem(r);
    if (!directory.empty()) {
        loaderProblem(directory);
        return finish();
    }
    r.directoryComplete = DataAt(r.markerAt, (uint64_t)r.count) <= r.fileSize;
    if (!r.directoryComplete) integrityProblem("the file ends inside the directory");

    // The entries that the extraction reached: each one opened, and the one that
    // stopped it before it was opened (a refused name).
    r.entries = v.entries;
    if (outcome.nStop >= STOP_NAME && r.entries.size() == (size_t)outcome.nDone) {
        EntryInfo info;
        info.record = outcome.entry;
        info.recordAt = RecordAt(r.markerAt, (uint64_t)outcome.nDone);
        r.entries.push_back(info);
    }
    r.warnings.insert(r.warnings.end(), v.warnings.begin(), v.warnings.end());
    r.problems.insert(r.problems.end(), v.integrity.begin(), v.integrity.end());
    r.dataEnd = v.started ? v.pos : DataStart(r);

    switch (outcome.nStop) {
    case STOP_NONE: break;
    case STOP_DIRECTORY: loaderProblem("not enough memory for the directory"); break;
    case STOP_CREATE:
    case STOP_PATH:
        loaderProblem(EntryLabel((size_t)outcome.nDone, outcome.entry) + ": " + v.openProblem, outcome.nDone);
        break;
    default: {
        const uint64_t dataAt = outcome.nStop == STOP_NAME ? v.pos : v.dataAt;
        loaderProblem(EntryLabel((size_t)outcome.nDone, outcome.entry) + ": " +
                          EntryStopWords(outcome, dataAt, r.fileSize),
                      outcome.nDone);
        break;
    }
    }
    return finish();
}

// ---- extract: the extraction into a folder ----------------------------------------

namespace {

// What the events of one extraction tell; the callback has no context of its own.
struct ExtractEvents {
    std::vector<std::pair<std::string, int32_t>> files;  // path as reported, run flag
    std::vector<uint64_t> sizes;                         // unpacked bytes per entry
    uint64_t total = 0, done = 0;
    const ProgressFn* progress = nullptr;
};

ExtractEvents* g_events;

void OnExtractEvent(int32_t nEvent, const char* pszPath, int32_t bRun) {
    ExtractEvents& s = *g_events;
    if (nEvent != EXTRACT_FILE) return;  // the password is set before the extraction asks
    // A new file: the one before it is done.
    if (!s.files.empty() && s.files.size() - 1 < s.sizes.size()) {
        s.done += s.sizes[s.files.size() - 1];
        if (*s.progress) (*s.progress)(std::min(s.done, s.total), s.total);
    }
    s.files.emplace_back(pszPath ? pszPath : "", bRun);
}

}  // namespace

ExtractResult ExtractTo(const std::string& path, const std::string& directory, const char* password,
                        const ProgressFn& progress, const std::function<void(const std::string&, bool)>& made) {
    const ArchiveReport r = ListArchive(path);
    // The folder as the loader's extraction takes it: less one trailing separator,
    // with a backslash behind. Only a folder after which no name fits at all is
    // refused here; an entry whose name does not fit behind it fails in its turn,
    // as it would in the loader.
    std::string folder = directory;
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    const size_t prefixLength = folder.size() + 1;
    if (prefixLength + 1 >= MAX_PATH)
        throw Failure("the folder path " + directory + " is too long (" + Num(folder.size()) +
                      " bytes): with a separator and a name behind it the loader's extraction allows 259 bytes");

    std::error_code ec;
    bool created = false;
    if (fs::exists(directory, ec)) {
        if (!fs::is_directory(directory, ec)) throw Failure(directory + " is not a folder");
        if (!fs::is_empty(directory, ec)) throw Failure("the folder " + directory + " is not empty");
    } else {
        fs::create_directories(directory, ec);
        if (ec) throw Failure("cannot create the folder " + directory + ": " + ec.message());
        created = true;
    }

    ExtractEvents events;
    events.progress = &progress;
    for (const EntryInfo& e : r.entries) {
        const uint64_t n = e.record.nMethod == METHOD_DEFLATE ? e.record.nUncompressedSize : e.record.nStoredSize;
        events.sizes.push_back(n);
        events.total += n;
    }
    ExtractOutcome outcome;
    {
        ArchivePtr archive(OpenArchive(path.c_str()));
        if (!archive) throw Failure(path + " carries no setup archive");
        if (password) SetArchivePassword(archive.get(), password);
        g_events = &events;
        SetArchiveCallback(archive.get(), OnExtractEvent);
        ExtractArchiveOutcome(archive.get(), directory.c_str(), &outcome);
        g_events = nullptr;
    }
    if (made)
        for (const auto& file : events.files) made(file.first, file.second != 0);
    if (outcome.nStop == STOP_PASSWORD) {
        if (created) fs::remove(directory, ec);
        if (!password)
            throw Failure(path + " is protected by a password; give it with --password or --password-file");
        throw Failure("wrong password for " + path);
    }
    if (outcome.nStop != STOP_NONE) {
        // The files that the loader's extraction made stay; the last one is empty
        // when the entry that stopped it had its file made.
        const size_t made = events.files.size();
        const bool lastEmpty = outcome.nStop >= STOP_NAME && made == (size_t)outcome.nDone + 1;
        std::string why;
        const std::string at = " at " + EntryLabel((size_t)outcome.nDone, outcome.entry) + ": ";
        switch (outcome.nStop) {
        case STOP_DESTINATION: why = ": the folder " + directory + " cannot be used"; break;
        case STOP_DIRECTORY: {
            const std::string problem = DirectoryProblem(r);
            why = ": " + (problem.empty() ? "not enough memory for the directory" : problem);
            break;
        }
        case STOP_PATH:
            why = at + "behind a folder path of " + Num(prefixLength) + " bytes the output path passes 259 bytes";
            break;
        case STOP_CREATE: why = at + "its file could not be created in " + directory; break;
        case STOP_WRITE: why = at + "its file could not be written in " + directory; break;
        default: {
            uint64_t dataAt = DataStart(r);
            for (int32_t i = 0; i < outcome.nDone && (size_t)i < r.entries.size(); ++i)
                dataAt = std::min(dataAt + r.entries[(size_t)i].record.nStoredSize, r.fileSize);
            why = at + EntryStopWords(outcome, dataAt, r.fileSize);
            break;
        }
        }
        throw Failure(path + ": unpacking stops" + why + " (" + directory + " holds what the loader leaves: " +
                      Num(made) + (made == 1 ? " file" : " files") + (lastEmpty ? ", the last one empty" : "") + ")");
    }

    ExtractResult result;
    for (size_t i = 0; i < events.files.size(); ++i) {
        const std::string name = NameOf(r.entries[i].record);
        result.files.push_back((fs::path(folder) / name).string());
        if (events.files[i].second) result.run.push_back(name);
    }
    return result;
}

// ---- list output ------------------------------------------------------------------

namespace {

const char* MethodName(int32_t m) {
    return m == METHOD_STORED ? "stored" : m == METHOD_DEFLATE ? "deflate" : "unknown";
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c >= 0x7F) {
            // Names are bytes in a Windows code page: each byte is written as the
            // character of the same number, so that the bytes can be recovered.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

// The loader in front of the archive: its kind, and its identity as it was
// released (stubid.h), from one read of its bytes.
struct LoaderFacts {
    std::string kind;
    StubIdentity id;
};

LoaderFacts ReadLoader(const ArchiveReport& r) {
    Bytes head((size_t)r.markerAt);
    std::ifstream f(r.path, std::ios::binary);
    f.read(reinterpret_cast<char*>(head.data()), (std::streamsize)head.size());
    head.resize((size_t)f.gcount());
    return {DescribeExecutable(head), IdentifyStub(head)};
}

}  // namespace

std::string FormatListText(const ArchiveReport& r) {
    std::ostringstream s;
    s << r.path << ": " << (r.isProtected ? "protected by a password" : "not protected") << ", "
      << r.count << (r.count == 1 ? " entry" : " entries") << "\n";
    const LoaderFacts loader = ReadLoader(r);
    s << "loader: " << r.markerAt << " bytes" << (loader.kind.empty() ? "" : " (" + loader.kind + ")") << "\n";
    s << "loader sha256: " << loader.id.sha256 << (loader.id.signatureRemoved ? " (its header as before signing)" : "")
      << "\n";
    if (!r.entries.empty()) {
        char line[128];
        std::snprintf(line, sizeof line, "%5s  %-7s  %10s  %10s  %-3s  %10s  %s\n", "#", "method", "stored",
                      "unpacked", "run", "offset", "name");
        s << line;
        for (size_t i = 0; i < r.entries.size(); ++i) {
            const ArchiveEntry& e = r.entries[i].record;
            std::snprintf(line, sizeof line, "%5zu  %-7s  %10u  %10u  %-3s  %10u  ", i, MethodName(e.nMethod),
                          e.nStoredSize, e.nUncompressedSize, e.bRun ? "yes" : "no", e.nDataOffset);
            s << line << NameOf(e) << "\n";
        }
    }
    if (ListDamage(r).empty() && r.dataEnd < r.fileSize)
        s << (r.fileSize - r.dataEnd) << " bytes follow the archive (never read by the loader; a signature, for instance)\n";
    return s.str();
}

std::string ListDamage(const ArchiveReport& r) {
    if (r.count <= 0) return "the archive holds no entries (nCount " + std::to_string(r.count) + ")";
    if (!r.directoryComplete)
        return "the directory runs past the end of the file: " + Num(r.entries.size()) + " of " + Num((uint64_t)r.count) +
               " records are there";
    if (r.dataEnd > r.fileSize) return "the data runs " + Num(r.dataEnd - r.fileSize) + " bytes past the end of the file";
    return "";
}

std::string FormatListJson(const ArchiveReport& r) {
    const LoaderFacts loader = ReadLoader(r);
    std::ostringstream s;
    s << "{\n  \"file\": " << JsonString(r.path) << ",\n  \"size\": " << r.fileSize
      << ",\n  \"loader_size\": " << r.markerAt << ",\n  \"loader_kind\": " << JsonString(loader.kind)
      << ",\n  \"loader_sha256\": " << JsonString(loader.id.sha256)
      << ",\n  \"protected\": " << (r.isProtected ? "true" : "false") << ",\n  \"count\": " << r.count
      << ",\n  \"directory_complete\": " << (r.directoryComplete ? "true" : "false")
      << ",\n  \"data_end\": " << r.dataEnd << ",\n  \"damage\": " << JsonString(ListDamage(r))
      << ",\n  \"entries\": [";
    for (size_t i = 0; i < r.entries.size(); ++i) {
        const ArchiveEntry& e = r.entries[i].record;
        s << (i ? "," : "") << "\n    {\"index\": " << i << ", \"name\": " << JsonString(NameOf(e))
          << ", \"method\": " << JsonString(MethodName(e.nMethod)) << ", \"method_code\": " << e.nMethod
          << ", \"stored_size\": " << e.nStoredSize << ", \"unpacked_size\": " << e.nUncompressedSize
          << ", \"run\": " << (e.bRun ? "true" : "false") << ", \"data_offset\": " << e.nDataOffset << "}";
    }
    s << (r.entries.empty() ? "" : "\n  ") << "]\n}\n";
    return s.str();
}

}  // namespace pack
