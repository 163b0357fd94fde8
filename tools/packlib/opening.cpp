// SPDX-License-Identifier: Zlib
// Opening a setup for list, verify and extract, and where its parts lie; see opening.h.
#include "opening.h"
#include "executable.h"
#include "../../crypto/crypto.h"

#include "messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace pack {

// Needs r->path and r->markerAt, so OpenAndReadHeader must have found an archive first.
Bytes ReadLoaderIdentity(ArchiveReport* r, const ShippedLoaders* shipped) {
    Bytes head((size_t)r->markerAt);
    std::ifstream f(r->path, std::ios::binary);
    f.read(reinterpret_cast<char*>(head.data()), (std::streamsize)head.size());
    // Cut to what was really read, so that a short read does not leave zero bytes to be identified
    // as part of the loader.
    head.resize((size_t)f.gcount());
    r->loaderKind = DescribeExecutable(head);
    r->loaderId = IdentifyStub(head);
    if (shipped) r->loader = FindLoaderOrigin(r->loaderId, *shipped);
    return head;
}

bool SeekFile(HANDLE file, uint64_t at) {
    LONG high = (LONG)(at >> 32);
    // 0xFFFFFFFF is both the failure value and a valid low half, as in the position 0x1FFFFFFFF.
    // Only the last error tells them apart, so it is cleared before the call.
    SetLastError(ERROR_SUCCESS);
    return SetFilePointer(file, (LONG)(uint32_t)at, &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
           GetLastError() == ERROR_SUCCESS;
}

ArchivePtr OpenAndReadHeader(const std::string& path, ArchiveReport* r) {
    r->path = path;
    std::error_code ec;
    RequireFile(path, "");
    if (!fs::is_regular_file(path, ec)) throw Failure(path + " is not a regular file");
    r->fileSize = fs::file_size(path, ec);
    if (ec) throw Failure("cannot read " + path + ": " + ec.message());
    {
        // Opened only to throw for an unreadable file, so that a null from OpenArchive can stand
        // for "no archive". The block closes it again before then.
        std::ifstream probe(path, std::ios::binary);
        if (!probe) throw Failure("cannot open " + path);
    }
    ArchivePtr archive(OpenArchive(path.c_str()));
    // The report keeps its path and file size here, but its marker and header facts are not
    // filled.
    if (!archive) return nullptr;
    // A move by 0 from the current position only asks where OpenArchive left the file: right
    // behind the marker.
    LONG high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = SetFilePointer(archive->m_hFile, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) throw Failure("cannot read " + path);
    r->found = true;
    // `high` goes through uint32_t first, so that its sign is not extended into the upper half.
    const uint64_t behind = ((uint64_t)(uint32_t)high << 32) | low;
    // The marker takes the 8 bytes before this position: a position of 5008 puts it at 5000.
    r->markerAt = behind - 8;
    ArchiveHeader header;
    std::memset(&header, 0, sizeof header);
    ReadArchiveHeader(archive.get(), &header);
    r->isProtected = ArchiveIsProtected(&header) != 0;
    r->count = header.nCount;
    // Reading the header moved the position; callers rely on finding it right behind the marker.
    if (!SeekFile(archive->m_hFile, behind)) throw Failure("cannot read " + path);
    return archive;
}

uint64_t DataStart(const ArchiveReport& r) {
    // A negative count is taken as 0, since the cast to uint64_t would make it a huge number of
    // records.
    return std::min(DataAt(r.markerAt, (uint64_t)std::max<int32_t>(r.count, 0)), r.fileSize);
}

std::string DirectoryProblem(const ArchiveReport& r) {
    // Also keeps `count - 1` below from wrapping.
    if (r.count <= 0) return "";
    const uint64_t bytes = (uint64_t)ARCHIVE_ENTRY_SIZE * (uint64_t)r.count;
    if (bytes > 0xFFFFFFFFull)
        return "the directory of " + InDecimal((uint64_t)r.count) + " records is too large for the loader to hold";
    // Tests only where the last record begins; a directory that ends inside that record is not
    // reported here.
    if (RecordAt(r.markerAt, (uint64_t)r.count - 1) >= r.fileSize)
        return "the directory of " + InDecimal((uint64_t)r.count) + " records runs past the end of the file (it would end at " +
               InDecimal(DataAt(r.markerAt, (uint64_t)r.count)) + ", the file has " + InDecimal(r.fileSize) + " bytes)";
    return "";
}

}  // namespace pack
