// SPDX-License-Identifier: Zlib
// Opening the archive: the marker search.
#include "archive.h"

#include <string.h>

namespace {

const DWORD kScanChunk = 16384;  // a multiple of 4

}  // namespace

CSetupArchive* OpenArchive(const char* path) {
    CSetupArchive* archive = (CSetupArchive*)LoaderAlloc(sizeof(CSetupArchive));
    if (!archive) return nullptr;
    archive->m_hFile = 0;
    archive->m_pfnCallback = nullptr;
    memset(archive->m_szPassword, 0, sizeof archive->m_szPassword);

    archive->m_hFile = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (archive->m_hFile == INVALID_HANDLE_VALUE) {
        LoaderFree(archive);
        return nullptr;
    }

    // The file is searched a chunk at a time (layout.h); on a match the file
    // position is put right behind the pair.
    unsigned char chunk[kScanChunk];
    uint32_t previous = 0;
    uint64_t chunkOffset = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(archive->m_hFile, chunk, kScanChunk, &got, nullptr) || got < 4) break;
        const size_t behindInChunk = ScanMarkerWords(chunk, got, &previous);
        if (behindInChunk) {
            const uint64_t behind = chunkOffset + behindInChunk;
            LONG high = (LONG)(behind >> 32);
            // A position behind a pair is a multiple of 4, so it is never the
            // failure value. Should the call fail, the search goes on with the next
            // chunk.
            if (SetFilePointer(archive->m_hFile, (LONG)(uint32_t)behind, &high, FILE_BEGIN) !=
                INVALID_SET_FILE_POINTER)
                return archive;
        }
        if (got < kScanChunk) break;  // the end of the file
        chunkOffset += got;
    }
    CloseHandle(archive->m_hFile);
    LoaderFree(archive);
    return nullptr;
}

void SetArchiveCallback(CSetupArchive* archive, ExtractCallback callback) {
    if (!archive) return;
    archive->m_pfnCallback = callback;
}

void CloseArchive(CSetupArchive* archive) {
    if (!archive) return;
    if (archive->m_hFile != INVALID_HANDLE_VALUE) CloseHandle(archive->m_hFile);
    LoaderFree(archive);
}
