// Opening the archive: the marker search.
#include "archive.h"

#include <string.h>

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

    // Words at offsets 0, 4, 8, ...; the archive begins behind the first two
    // neighbouring words that both hold the marker.
    uint32_t previous = 0;
    for (;;) {
        unsigned char word[4];
        DWORD got = 0;
        if (!ReadFile(archive->m_hFile, word, 4, &got, nullptr) || got != 4) {
            CloseHandle(archive->m_hFile);
            LoaderFree(archive);
            return nullptr;
        }
        const uint32_t current = ReadLE32(word);
        if (current == ARCHIVE_MARKER && previous == ARCHIVE_MARKER) return archive;
        previous = current;
    }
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
