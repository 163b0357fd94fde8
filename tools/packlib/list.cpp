// SPDX-License-Identifier: Zlib
// list: the header and the records of a setup, read with the loader's reader; its
// text and JSON output.
#include "executable.h"
#include "../../crypto/crypto.h"
#include "opening.h"
#include "startable.h"
#include "stubid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace pack {

namespace {

// Collects what a setup says about itself into an ArchiveReport, then prints that report.
// ListArchive reads the header and as many records as the file holds, and works out where the data
// ends; ListDamage judges from those figures alone. Both formatters take the finished report but
// open its path again for the loader's bytes, so the file should still be in place. The releaser
// gives the record table back however ListArchive ends.
struct TableReleaser {
    EntryTable* table;
    ~TableReleaser() { table->Release(); }
};

}  // namespace

ArchiveReport ListArchive(const std::string& path, const ShippedLoaders* shipped) {
    ArchiveReport r;
    ArchivePtr archive = OpenAndReadHeader(path, &r);
    if (!archive) throw Failure(path + " carries no setup archive (no marker found)");
    // The directory, behind the header that OpenAndReadHeader has read.
    if (!SeekFile(archive->m_hFile, DirectoryAt(r.markerAt))) throw Failure("cannot read " + path);

    // The records that begin inside the file; the rest would read as zeros.
    const uint64_t dir = DirectoryAt(r.markerAt);
    uint64_t present = 0;
    if (r.count > 0 && dir < r.fileSize)
        present = std::min<uint64_t>((uint64_t)r.count, (r.fileSize - dir + ARCHIVE_ENTRY_SIZE - 1) / ARCHIVE_ENTRY_SIZE);
    r.directoryComplete = r.count <= 0 || present == (uint64_t)r.count;
    EntryTable table{};  // every member zero: no records, no working block
    TableReleaser release{&table};
    ReadEntryTable(archive.get(), &table, (int32_t)present);
    if ((uint64_t)table.m_nCount != present) throw Failure(std::string(NO_DIRECTORY_MEMORY) + " of " + path);
    uint64_t end = DataAt(r.markerAt, (uint64_t)std::max<int32_t>(r.count, 0));
    for (int32_t i = 0; i < table.m_nCount; ++i) {
        r.entries.push_back(table.m_pEntries[i]);
        end += table.m_pEntries[i].nStoredSize;
    }
    r.dataEnd = r.directoryComplete ? end : r.fileSize;
    const StartPlatform platform = PlatformOfLoader(ReadLoaderIdentity(&r, shipped));
    // What the dynamically linked programs to run need, from their bytes as the
    // loader unpacks them; not of a protected setup, which list reads without its
    // password.
    if (platform.IsLinux() && !r.isProtected && ListDamage(r).empty()) {
        uint64_t at = DataStart(r);
        for (size_t i = 0; i < r.entries.size(); ++i) {
            const ArchiveEntry& e = r.entries[i];
            ProgramNeeds needs;
            const uint64_t size = e.nMethod == METHOD_STORED ? e.nStoredSize : e.nUncompressedSize;
            if (e.bRun &&
                ProgramNeedsOf(platform, ReadEntryStart(archive->m_hFile, at, e, START_CHECK_BYTES), size, &needs))
                r.needs.push_back({i, needs});
            at += e.nStoredSize;
        }
    }
    return r;
}

namespace {

const char* MethodName(int32_t m) {
    return m == METHOD_STORED ? "stored" : m == METHOD_DEFLATE ? "deflate" : "unknown";
}

}  // namespace

std::vector<std::string> NeedsLines(const ArchiveReport& r) {
    std::vector<std::string> lines;
    for (const EntryNeeds& n : r.needs)
        lines.push_back(EntryLabel(n.index, r.entries[n.index]) + " " + ProgramNeedsWords(n.needs));
    return lines;
}

std::string FormatListText(const ArchiveReport& r) {
    std::ostringstream s;
    s << r.path << ": " << (r.isProtected ? "protected by a password" : "not protected") << ", "
      << r.count << (r.count == 1 ? " entry" : " entries") << "\n";
    s << "loader: " << r.markerAt << " bytes" << (r.loaderKind.empty() ? "" : " (" + r.loaderKind + ")") << "\n";
    s << "loader sha256: " << r.loaderId.sha256
      << (r.loaderId.signatureRemoved ? " (its header as before signing)" : "") << "\n";
    if (r.loader.kind != LoaderOrigin::UNCHECKED) s << "loader origin: " << r.loader.Words() << "\n";
    if (!r.entries.empty()) {
        char line[128];
        std::snprintf(line, sizeof line, "%5s  %-7s  %10s  %10s  %-3s  %10s  %s\n", "#", "method", "stored",
                      "unpacked", "run", "offset", "name");
        s << line;
        for (size_t i = 0; i < r.entries.size(); ++i) {
            const ArchiveEntry& e = r.entries[i];
            std::snprintf(line, sizeof line, "%5zu  %-7s  %10u  %10u  %-3s  %10u  ", i, MethodName(e.nMethod),
                          e.nStoredSize, e.nUncompressedSize, e.bRun ? "yes" : "no", e.nDataOffset);
            s << line << EntryName(e) << "\n";
        }
    }
    for (const std::string& line : NeedsLines(r)) s << line << "\n";
    if (ListDamage(r).empty() && r.dataEnd < r.fileSize)
        s << (r.fileSize - r.dataEnd) << " bytes follow the archive (never read by the loader; a signature, for instance)\n";
    return s.str();
}

std::string ListDamage(const ArchiveReport& r) {
    if (r.count <= 0) return NoEntriesWords(r.count);
    if (!r.directoryComplete)
        return "the directory runs past the end of the file: " + InDecimal(r.entries.size()) + " of " +
               InDecimal((uint64_t)r.count) + " records are there";
    if (r.dataEnd > r.fileSize)
        return "the data runs " + InDecimal(r.dataEnd - r.fileSize) + " bytes past the end of the file";
    return "";
}

std::string FormatListJson(const ArchiveReport& r) {
    std::ostringstream s;
    s << "{\n  \"file\": " << JsonCodePageText(r.path) << ",\n  \"size\": " << r.fileSize
      << ",\n  \"loader_size\": " << r.markerAt << ",\n  \"loader_kind\": " << JsonCodePageText(r.loaderKind)
      << ",\n  \"loader_sha256\": " << JsonCodePageText(r.loaderId.sha256)
      << ",\n  \"loader_origin\": " << JsonCodePageText(r.loader.Code())
      << ",\n  \"loader_target\": " << JsonCodePageText(r.loader.target)
      << ",\n  \"protected\": " << (r.isProtected ? "true" : "false") << ",\n  \"count\": " << r.count
      << ",\n  \"directory_complete\": " << (r.directoryComplete ? "true" : "false")
      << ",\n  \"data_end\": " << r.dataEnd << ",\n  \"damage\": " << JsonCodePageText(ListDamage(r))
      << ",\n  \"entries\": [";
    for (size_t i = 0; i < r.entries.size(); ++i) {
        const ArchiveEntry& e = r.entries[i];
        s << (i ? "," : "") << "\n    {\"index\": " << i << ", \"name\": " << JsonCodePageText(EntryName(e))
          << ", \"method\": " << JsonCodePageText(MethodName(e.nMethod)) << ", \"method_code\": " << e.nMethod
          << ", \"stored_size\": " << e.nStoredSize << ", \"unpacked_size\": " << e.nUncompressedSize
          << ", \"run\": " << (e.bRun ? "true" : "false") << ", \"data_offset\": " << e.nDataOffset;
        // A dynamically linked program to run: what it needs (only such entries have the key).
        for (const EntryNeeds& n : r.needs) {
            if (n.index != i) continue;
            s << ", \"needs\": {\"interpreter\": " << JsonCodePageText(n.needs.interpreter)
              << ", \"glibc\": " << JsonCodePageText(n.needs.glibc) << ", \"libraries\": [";
            for (size_t k = 0; k < n.needs.libraries.size(); ++k)
                s << (k ? ", " : "") << JsonCodePageText(n.needs.libraries[k]);
            s << "]}";
        }
        s << "}";
    }
    s << (r.entries.empty() ? "" : "\n  ") << "]\n}\n";
    return s.str();
}

}  // namespace pack
