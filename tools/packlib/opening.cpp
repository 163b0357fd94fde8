// SPDX-License-Identifier: Zlib
#include "opening.h"
#include "../../crypto/crypto.h"

#include "rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace pack {

std::string NameOf(const ArchiveEntry& e) { return std::string(e.szName, strnlen(e.szName, sizeof e.szName)); }

std::string Num(uint64_t v) { return std::to_string(v); }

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

Bytes ReadLoaderBytes(const ArchiveReport& r) {
    Bytes head((size_t)r.markerAt);
    std::ifstream f(r.path, std::ios::binary);
    f.read(reinterpret_cast<char*>(head.data()), (std::streamsize)head.size());
    head.resize((size_t)f.gcount());
    return head;
}

bool SeekFile(HANDLE file, uint64_t at) {
    LONG high = (LONG)(at >> 32);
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
    if (!SeekFile(archive->m_hFile, behind)) throw Failure("cannot read " + path);
    return archive;
}

uint64_t DataStart(const ArchiveReport& r) {
    return std::min(DataAt(r.markerAt, (uint64_t)std::max<int32_t>(r.count, 0)), r.fileSize);
}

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

}  // namespace pack
