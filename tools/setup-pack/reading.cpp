// setup-pack list, verify and extract: reading a setup with the loader's own code.
#include "packer.h"
#include "progress.h"
#include "sys.h"

#include "../../crypto/crypto.h"
#include "../packlib/stubid.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <sstream>

namespace fs = std::filesystem;

namespace packer {

namespace {

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

std::string NameOf(const ArchiveEntry& e) {
    return std::string(e.szName, strnlen(e.szName, sizeof e.szName));
}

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

// Why the loader refuses a name, in words ("it is 260 bytes long; ...").
std::string NameRefusal(const std::string& name) {
    const std::string problem = EntryNameProblem(name);
    const std::string prefix = "would be refused by the loader: ";
    if (problem.compare(0, prefix.size(), prefix) == 0) return problem.substr(prefix.size());
    return problem.empty() ? "" : "it " + problem;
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
// file, marker and header facts; returns the open archive positioned behind the
// header, or null when there is no archive.
ArchivePtr OpenAndReadHeader(const std::string& path, ArchiveReport* r, ArchiveHeader* header) {
    r->path = path;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw Failure("cannot find " + path);
    r->fileSize = fs::file_size(path, ec);
    if (ec) throw Failure("cannot read " + path + ": " + ec.message());
    {
        std::ifstream probe(path, std::ios::binary);
        if (!probe) throw Failure("cannot open " + path);
    }
    ArchivePtr archive(OpenArchive(path.c_str()));
    if (!archive) return nullptr;
    // OpenArchive leaves the file position right behind the marker pair.
    LONG high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = SetFilePointer(archive->m_hFile, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) throw Failure("cannot read " + path);
    r->found = true;
    r->markerAt = (((uint64_t)(uint32_t)high << 32) | low) - 8;
    std::memset(header, 0, sizeof *header);
    ReadArchiveHeader(archive.get(), header);
    r->isProtected = ArchiveIsProtected(header) != 0;
    r->count = header->nCount;
    return archive;
}

uint64_t DirectoryAt(const ArchiveReport& r) { return r.markerAt + 8 + ARCHIVE_HEADER_SIZE; }

// Checks a method-1 entry's stream beyond what the loader looks at: that it ends,
// with a good check value, exactly at the recorded size and at the end of its stored
// bytes. Returns what is wrong, or "".
std::string StreamProblem(const unsigned char* data, uint32_t stored, uint32_t unpacked) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit(&s) != Z_OK) return "cannot check its zlib stream";
    std::vector<unsigned char> sink(1u << 16);
    s.next_in = const_cast<unsigned char*>(data);
    s.avail_in = stored;
    int rc = Z_OK;
    do {
        s.next_out = sink.data();
        s.avail_out = (uInt)sink.size();
        rc = inflate(&s, Z_NO_FLUSH);
    } while (rc == Z_OK && (s.avail_in > 0 || s.avail_out == 0));
    const uint64_t out = s.total_out;
    const uint64_t in = s.total_in;
    const bool badCheck = rc == Z_DATA_ERROR && s.msg && std::strstr(s.msg, "check");
    inflateEnd(&s);
    if (rc == Z_STREAM_END) {
        if (out != unpacked)
            return "its zlib stream holds " + Num(out) + " bytes, but the record says " +
                   Num(unpacked) + "; the loader would keep only the first " + Num(unpacked);
        if (in != stored)
            return Num(stored - in) + " stored bytes follow the end of its zlib stream";
        return "";
    }
    if (badCheck) return "its zlib check value does not match: the unpacked file would be damaged";
    if (rc == Z_DATA_ERROR)
        return "its zlib stream is damaged after " + Num(out) +
               " bytes; the loader would keep those without noticing";
    return "its zlib stream does not end within its stored bytes";
}

}  // namespace

ArchiveReport ListArchive(const std::string& path) {
    ArchiveReport r;
    ArchiveHeader header;
    ArchivePtr archive = OpenAndReadHeader(path, &r, &header);
    if (!archive) throw Failure(path + " carries no setup archive (no marker found)");

    // The records that begin inside the file; the rest would read as zeros.
    const uint64_t dir = DirectoryAt(r);
    uint64_t present = 0;
    if (r.count > 0 && dir < r.fileSize)
        present = std::min<uint64_t>((uint64_t)r.count, (r.fileSize - dir + ARCHIVE_ENTRY_SIZE - 1) / ARCHIVE_ENTRY_SIZE);
    r.directoryComplete = r.count <= 0 || present == (uint64_t)r.count;
    EntryTable table{};  // every member zero: no records, no working block
    TableReleaser release{&table};
    ReadEntryTable(archive.get(), &table, (int32_t)present);
    if ((uint64_t)table.m_nCount != present) throw Failure("not enough memory for the directory of " + path);
    uint64_t end = dir + (uint64_t)ARCHIVE_ENTRY_SIZE * (uint64_t)std::max<int32_t>(r.count, 0);
    for (int32_t i = 0; i < table.m_nCount; ++i) {
        EntryInfo info;
        info.record = table.m_pEntries[i];
        info.recordAt = dir + (uint64_t)ARCHIVE_ENTRY_SIZE * (uint64_t)i;
        r.entries.push_back(info);
        end += info.record.nStoredSize;
    }
    r.dataEnd = r.directoryComplete ? end : r.fileSize;
    return r;
}

ArchiveReport VerifyArchive(const std::string& path, const char* password, int destinationLength) {
    ArchiveReport r;
    auto loaderProblem = [&](const std::string& m, int32_t entry = -1) {
        r.problems.push_back({ProblemKind::Loader, m, entry});
    };
    auto integrityProblem = [&](const std::string& m) { r.problems.push_back({ProblemKind::Integrity, m}); };
    auto finish = [&]() -> ArchiveReport& {
        r.loaderUnpacksAll = std::none_of(r.problems.begin(), r.problems.end(),
                                          [](const Problem& p) { return p.kind == ProblemKind::Loader; });
        return r;
    };

    ArchiveHeader header;
    ArchivePtr archive = OpenAndReadHeader(path, &r, &header);
    if (!archive) {
        loaderProblem("no setup archive: no marker at an offset that is a multiple of 4");
        return finish();
    }
    // The loader's file position, followed read by read: a read at the end of the
    // file moves it no further.
    uint64_t pos = r.markerAt + 8;
    auto advance = [&](uint64_t n) { pos = std::min(pos + n, r.fileSize); };
    advance(ARCHIVE_HEADER_SIZE);
    if (r.markerAt + 8 + ARCHIVE_HEADER_SIZE > r.fileSize)
        integrityProblem("the file ends inside the archive header");

    // The password gate, as ExtractArchive passes it.
    if (r.isProtected) {
        if (!password) {
            loaderProblem("the setup is protected by a password; give it with --password or --password-file");
            return finish();
        }
        SetArchivePassword(archive.get(), password);
        if (!ArchivePasswordMatches(archive->m_szPassword, header.szPassword)) {
            loaderProblem("wrong password");
            return finish();
        }
    } else if (password) {
        r.warnings.push_back("the setup is not protected; the password is not needed");
    }

    if (r.count <= 0) {
        integrityProblem("the archive holds no entries (nCount " + std::to_string(r.count) + ")");
        r.directoryComplete = true;
        r.dataEnd = pos;
        return finish();
    }

    // The directory: the loader allocates all records at once and reads them one by
    // one, zero-filling what the file does not hold. A record that lies wholly past
    // the end reads as zeros, and its empty name fails, so the loader cannot finish.
    const uint64_t dir = pos;
    const uint64_t dirBytes = (uint64_t)ARCHIVE_ENTRY_SIZE * (uint64_t)r.count;
    if (dirBytes > 0xFFFFFFFFull) {
        loaderProblem("the directory of " + Num((uint64_t)r.count) + " records is too large for the loader to hold");
        return finish();
    }
    if (dir + dirBytes - ARCHIVE_ENTRY_SIZE >= r.fileSize) {
        loaderProblem("the directory of " + Num((uint64_t)r.count) + " records runs past the end of the file (it would end at " +
                      Num(dir + dirBytes) + ", the file has " + Num(r.fileSize) + " bytes)");
        return finish();
    }
    EntryTable table{};  // every member zero: no records, no working block
    TableReleaser release{&table};
    ReadEntryTable(archive.get(), &table, r.count);
    if (table.m_nCount != r.count) {
        loaderProblem("not enough memory for the directory");
        return finish();
    }
    r.directoryComplete = dir + dirBytes <= r.fileSize;
    if (!r.directoryComplete) integrityProblem("the file ends inside the directory");
    advance(dirBytes);

    Progress progress("verifying", r.fileSize - std::min(pos, r.fileSize));
    std::map<std::string, size_t> seen;
    for (int32_t i = 0; i < table.m_nCount; ++i) {
        const ArchiveEntry& e = table.m_pEntries[i];
        EntryInfo info;
        info.record = e;
        info.recordAt = dir + (uint64_t)ARCHIVE_ENTRY_SIZE * (uint64_t)i;
        r.entries.push_back(info);
        const std::string label = EntryLabel((size_t)i, e);
        const std::string name = NameOf(e);

        // What ExtractEntry tests before it creates the output file.
        if (!IsSafeEntryName(e.szName, ARCHIVE_NAME_FIELD)) {
            const std::string why = NameRefusal(name);
            loaderProblem(label + ": the loader refuses this name" + (why.empty() ? "" : ": " + why), i);
            break;
        }
        if (name.find_first_of("\\/") != std::string::npos) {
            loaderProblem(label + ": the name holds a folder separator, and the loader creates no folders", i);
            break;
        }
        if (destinationLength > 0 && (size_t)destinationLength + name.size() >= MAX_PATH) {
            loaderProblem(label + ": behind a folder path of " + std::to_string(destinationLength) +
                          " bytes the output path passes 259 bytes", i);
            break;
        }
        if (name.size() > LONG_NAME_WARNING)
            r.warnings.push_back(label + ": the name is " + Num(name.size()) +
                                 " bytes long; behind the loader's temporary folder its path may pass 259 bytes");
        std::string folded = name;
        for (char& c : folded) c = FoldCase(c);
        const auto earlier = seen.find(folded);
        if (earlier != seen.end())
            integrityProblem(label + ": the same name as entry " + Num(earlier->second) +
                             "; the loader would unpack it over that one");
        else
            seen[folded] = (size_t)i;
        if (e.nDataOffset != pos)
            integrityProblem(label + ": the record puts its data at " + Num(e.nDataOffset) +
                             ", but the loader reads it at " + Num(pos));

        // Its data, read as ExtractEntry reads it: all stored bytes in one read.
        if (e.nMethod != METHOD_STORED && e.nMethod != METHOD_DEFLATE) {
            loaderProblem(label + ": unknown method " + std::to_string(e.nMethod), i);
            break;
        }
        if (e.nStoredSize > r.fileSize - pos) {
            loaderProblem(label + ": its data runs past the end of the file (" + Num(e.nStoredSize) +
                          " bytes at " + Num(pos) + ", the file has " + Num(r.fileSize) + ")", i);
            break;
        }
        std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[std::max<uint32_t>(e.nStoredSize, 1)]);
        if (!data) {
            loaderProblem(label + ": not enough memory here to read its " + Num(e.nStoredSize) + " bytes", i);
            break;
        }
        DWORD got = 0;
        if (!ReadFile(archive->m_hFile, data.get(), e.nStoredSize, &got, nullptr) || got != e.nStoredSize) {
            loaderProblem(label + ": cannot read its data", i);
            break;
        }
        advance(e.nStoredSize);
        progress.Add(e.nStoredSize);

        if (e.nMethod == METHOD_STORED) {
            if (e.nUncompressedSize != e.nStoredSize)
                integrityProblem(label + ": stored, " + Num(e.nStoredSize) + " bytes, but the record says " +
                                 Num(e.nUncompressedSize) + " unpacked");
            r.unpackedBytes += e.nStoredSize;
            continue;
        }
        // No zlib stream yields more than 1032 bytes per stored byte; a larger
        // recorded size can never be reached, and asking for its block is pointless.
        if ((uint64_t)e.nUncompressedSize > (uint64_t)e.nStoredSize * 1032 + 1024) {
            loaderProblem(label + ": " + Num(e.nStoredSize) + " stored bytes cannot inflate to the " +
                          Num(e.nUncompressedSize) + " bytes its record says", i);
            break;
        }
        std::unique_ptr<unsigned char[]> out(
            new (std::nothrow) unsigned char[std::max<uint32_t>(e.nUncompressedSize, 1)]);
        if (!out) {
            loaderProblem(label + ": not enough memory here to inflate its " + Num(e.nUncompressedSize) + " bytes", i);
            break;
        }
        const uint32_t produced = InflateBuffer(data.get(), e.nStoredSize, out.get(), e.nUncompressedSize);
        if (produced != e.nUncompressedSize) {
            loaderProblem(label + ": inflates to " + Num(produced) + " bytes, but its record says " +
                          Num(e.nUncompressedSize), i);
            break;
        }
        const std::string damage = StreamProblem(data.get(), e.nStoredSize, e.nUncompressedSize);
        if (!damage.empty()) integrityProblem(label + ": " + damage);
        r.unpackedBytes += e.nUncompressedSize;
    }
    r.dataEnd = pos;
    return finish();
}

// ---- extract ------------------------------------------------------------------------

namespace {

struct ExtractState {
    CSetupArchive* archive = nullptr;
    const char* password = nullptr;
    std::vector<std::pair<std::string, int32_t>> files;  // path as reported, run flag
    bool badPassword = false;
    Progress* progress = nullptr;
    std::vector<uint64_t> sizes;  // unpacked bytes per entry, for the progress bar
};

ExtractState* g_extract;

void OnExtractEvent(int32_t nEvent, const char* pszPath, int32_t bRun) {
    ExtractState& s = *g_extract;
    switch (nEvent) {
    case EXTRACT_FILE:
        if (!s.files.empty() && s.progress && s.files.size() - 1 < s.sizes.size())
            s.progress->Add(s.sizes[s.files.size() - 1]);
        s.files.emplace_back(pszPath ? pszPath : "", bRun);
        break;
    case EXTRACT_ASK_PASSWORD:
        SetArchivePassword(s.archive, s.password ? s.password : "");
        break;
    case EXTRACT_BAD_PASSWORD:
        s.badPassword = true;
        break;
    default:
        break;
    }
}

std::string LocalPath(const std::string& p) { return sys::LocalPath(p); }

}  // namespace

ExtractResult ExtractTo(const std::string& path, const std::string& directory, const char* password) {
    const ArchiveReport r = ListArchive(path);
    if (r.isProtected) {
        if (!password) throw Failure(path + " is protected by a password; give it with --password or --password-file");
        ArchiveHeader header;
        ArchiveReport scratch;
        ArchivePtr archive = OpenAndReadHeader(path, &scratch, &header);
        if (!archive) throw Failure(path + " carries no setup archive");
        SetArchivePassword(archive.get(), password);
        if (!ArchivePasswordMatches(archive->m_szPassword, header.szPassword))
            throw Failure("wrong password for " + path);
    }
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

    ExtractState state;
    state.password = password;
    uint64_t total = 0;
    for (const EntryInfo& e : r.entries) {
        const uint64_t n = e.record.nMethod == METHOD_DEFLATE ? e.record.nUncompressedSize : e.record.nStoredSize;
        state.sizes.push_back(n);
        total += n;
    }
    {
        ArchivePtr archive(OpenArchive(path.c_str()));
        if (!archive) throw Failure(path + " carries no setup archive");
        Progress progress("unpacking", total);
        state.archive = archive.get();
        state.progress = &progress;
        g_extract = &state;
        SetArchiveCallback(archive.get(), OnExtractEvent);
        ExtractArchive(archive.get(), directory.c_str());
        g_extract = nullptr;
        state.progress = nullptr;
    }
    if (state.badPassword) {
        if (created) fs::remove(directory, ec);
        throw Failure("wrong password for " + path);
    }

    // ExtractArchive stops at the first entry that fails, after reporting its file
    // when it could create it; that file is left empty. Every entry was unpacked when
    // each one was reported and the last one's file is whole.
    const size_t expected = r.count > 0 ? (size_t)r.count : 0;
    bool whole = state.files.size() == expected && r.entries.size() == expected;
    if (whole && expected > 0) {
        const ArchiveEntry& last = r.entries.back().record;
        const bool knownMethod = last.nMethod == METHOD_STORED || last.nMethod == METHOD_DEFLATE;
        const uint64_t size = fs::file_size(LocalPath(state.files.back().first), ec);
        whole = knownMethod && !ec && size == state.sizes.back();
        // A failed file is left empty, so an empty last file proves nothing when its
        // entry expects no bytes but has stored bytes to read: ask the loader's reader.
        if (whole && state.sizes.back() == 0 && last.nStoredSize > 0)
            whole = VerifyArchive(path, password, (int)prefixLength).loaderUnpacksAll;
    }
    if (!whole) {
        // Which entry failed, and why: the loader's reading steps, followed in memory.
        const size_t made = state.files.size();
        const ArchiveReport v = VerifyArchive(path, password, (int)prefixLength);
        const Problem* cause = nullptr;
        for (const Problem& p : v.problems)
            if (p.kind == ProblemKind::Loader && !cause) cause = &p;
        std::string why;
        bool lastEmpty = false;
        if (cause && (cause->entry < 0 || (size_t)cause->entry == made || (size_t)cause->entry + 1 == made)) {
            why = (cause->entry >= 0 ? " at " : ": ") + cause->message;
            lastEmpty = cause->entry >= 0 && (size_t)cause->entry + 1 == made;
        } else {
            // The archive is sound, so the system refused: the file of the next entry
            // could not be made, or the last one made could not be written whole.
            const uint64_t size = made ? fs::file_size(LocalPath(state.files.back().first), ec) : 0;
            const bool lastWhole = made && made <= state.sizes.size() && !ec && size == state.sizes[made - 1];
            const size_t failed = lastWhole || made == 0 ? made : made - 1;
            lastEmpty = failed + 1 == made;
            const std::string label =
                failed < r.entries.size() ? EntryLabel(failed, r.entries[failed].record) : "entry " + Num(failed);
            why = " at " + label + (lastEmpty ? ": its file could not be written in " : ": its file could not be created in ") +
                  directory;
        }
        throw Failure(path + ": unpacking stops" + why + " (" + directory + " holds what the loader leaves: " +
                      Num(made) + (made == 1 ? " file" : " files") + (lastEmpty ? ", the last one empty" : "") + ")");
    }

    ExtractResult result;
    for (size_t i = 0; i < state.files.size(); ++i) {
        result.files.push_back(LocalPath(state.files[i].first));
        if (state.files[i].second) result.run.push_back(NameOf(r.entries[i].record));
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

std::string StubKind(const ArchiveReport& r) {
    pack::Bytes head(std::min<uint64_t>(r.markerAt, 4096));
    std::ifstream f(r.path, std::ios::binary);
    f.read(reinterpret_cast<char*>(head.data()), (std::streamsize)head.size());
    head.resize((size_t)f.gcount());
    return DescribeExecutable(head);
}

// The loader as it was released (stubid.h), read from the setup.
pack::StubIdentity LoaderIdentity(const ArchiveReport& r) {
    pack::Bytes head((size_t)r.markerAt);
    std::ifstream f(r.path, std::ios::binary);
    f.read(reinterpret_cast<char*>(head.data()), (std::streamsize)head.size());
    head.resize((size_t)f.gcount());
    return pack::IdentifyStub(head);
}

}  // namespace

std::string FormatListText(const ArchiveReport& r) {
    std::ostringstream s;
    s << r.path << ": " << (r.isProtected ? "protected by a password" : "not protected") << ", "
      << r.count << (r.count == 1 ? " entry" : " entries") << "\n";
    const std::string kind = StubKind(r);
    s << "loader: " << r.markerAt << " bytes" << (kind.empty() ? "" : " (" + kind + ")") << "\n";
    const pack::StubIdentity id = LoaderIdentity(r);
    s << "loader sha256: " << id.sha256 << (id.signatureRemoved ? " (its header as before signing)" : "") << "\n";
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
    if (!r.directoryComplete) {
        s << "the directory runs past the end of the file: " << r.entries.size() << " of " << r.count
          << " records are there\n";
    } else if (r.dataEnd < r.fileSize) {
        s << (r.fileSize - r.dataEnd) << " bytes follow the archive (never read by the loader; a signature, for instance)\n";
    } else if (r.dataEnd > r.fileSize) {
        s << "the data runs " << (r.dataEnd - r.fileSize) << " bytes past the end of the file\n";
    }
    return s.str();
}

std::string FormatListJson(const ArchiveReport& r) {
    std::ostringstream s;
    s << "{\n  \"file\": " << JsonString(r.path) << ",\n  \"size\": " << r.fileSize
      << ",\n  \"loader_size\": " << r.markerAt << ",\n  \"loader_kind\": " << JsonString(StubKind(r))
      << ",\n  \"loader_sha256\": " << JsonString(LoaderIdentity(r).sha256)
      << ",\n  \"protected\": " << (r.isProtected ? "true" : "false") << ",\n  \"count\": " << r.count
      << ",\n  \"directory_complete\": " << (r.directoryComplete ? "true" : "false")
      << ",\n  \"data_end\": " << r.dataEnd << ",\n  \"entries\": [";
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

}  // namespace packer
