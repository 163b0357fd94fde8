// Unpacking the entries of an open archive.
#include "archive.h"

#include <string.h>

namespace {

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

void EntryTable::AllocateEntries(int32_t count) {
    m_nCount = 0;
    m_pEntries = nullptr;
    if (count <= 0) return;
    const uint64_t bytes = (uint64_t)count * ARCHIVE_ENTRY_SIZE;
    if (bytes > 0xFFFFFFFFull) return;  // a size that does not fit leaves the table empty
    m_pEntries = (ArchiveEntry*)LoaderAlloc((size_t)bytes);
    if (!m_pEntries) return;
    memset(m_pEntries, 0, (size_t)bytes);
    m_nCount = count;
}

void EntryTable::Release() {
    if (m_pEntries) LoaderFree(m_pEntries);
    m_pEntries = nullptr;
    m_nCount = 0;
}

void ReadEntryTable(CSetupArchive* archive, EntryTable* table, int32_t count) {
    table->AllocateEntries(count);
    // One read per record; a record that cannot be read in full keeps zero bytes
    // wherever nothing was read.
    for (int32_t i = 0; i < table->m_nCount; ++i) {
        unsigned char raw[ARCHIVE_ENTRY_SIZE];
        memset(raw, 0, sizeof raw);
        DWORD got = 0;
        ReadFile(archive->m_hFile, raw, ARCHIVE_ENTRY_SIZE, &got, nullptr);
        DecodeEntry(raw, &table->m_pEntries[i]);
    }
}

int EntryTable::ExtractEntry(int32_t index, HANDLE hFile, const char* prefix,
                             ExtractCallback callback) {
    if (index < 0 || index >= m_nCount) return 0;
    const ArchiveEntry& e = m_pEntries[index];

    // A name that could reach outside the destination, or an output path that does
    // not fit, fails here like a file that cannot be created: no file, no event.
    if (!IsSafeEntryName(e.szName, ARCHIVE_NAME_FIELD)) return 0;
    const int prefixLength = lstrlenA(prefix);
    if (prefixLength + lstrlenA(e.szName) >= MAX_PATH) return 0;
    char path[MAX_PATH];
    lstrcpyA(path, prefix);
    lstrcpyA(path + prefixLength, e.szName);

    HANDLE hOut = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hOut == INVALID_HANDLE_VALUE) return 0;

    // Reported before any data is read, so that every file that exists is known.
    if (callback) callback(EXTRACT_FILE, path, e.bRun);

    unsigned char* data = (unsigned char*)LoaderAlloc(e.nStoredSize);
    if (!data) {
        CloseHandle(hOut);
        return 0;
    }
    int ok = 0;
    DWORD got = 0;
    if (ReadFile(hFile, data, e.nStoredSize, &got, nullptr) && got == e.nStoredSize) {
        DWORD written = 0;
        if (e.nMethod == METHOD_STORED) {
            ok = WriteFile(hOut, data, e.nStoredSize, &written, nullptr) &&
                 written == e.nStoredSize;
        } else if (e.nMethod == METHOD_DEFLATE) {
            unsigned char* out = (unsigned char*)LoaderAlloc(e.nUncompressedSize);
            if (out) {
                if (InflateBuffer(data, e.nStoredSize, out, e.nUncompressedSize) ==
                    e.nUncompressedSize) {
                    ok = WriteFile(hOut, out, e.nUncompressedSize, &written, nullptr) &&
                         written == e.nUncompressedSize;
                }
                LoaderFree(out);
            }
        }
    }
    LoaderFree(data);
    CloseHandle(hOut);
    return ok;
}

void ExtractArchive(CSetupArchive* archive, const char* directory) {
    if (!archive || !directory || !directory[0]) return;

    // The destination less one trailing separator; with the backslash appended
    // below it must still fit.
    const int length = lstrlenA(directory);
    if (length >= MAX_PATH) return;
    char prefix[MAX_PATH];
    lstrcpyA(prefix, directory);
    int prefixLength = length;
    if (prefix[prefixLength - 1] == '\\' || prefix[prefixLength - 1] == '/')
        prefix[--prefixLength] = 0;
    if (prefixLength == 0 || prefixLength > MAX_PATH - 2) return;

    // Anything at that path will do; only the last level is ever created.
    if (!Exists(prefix)) {
        if (!CreateDirectoryA(prefix, nullptr)) return;
        if (!Exists(prefix)) return;
    }
    prefix[prefixLength] = '\\';
    prefix[prefixLength + 1] = 0;

    ArchiveHeader header;
    memset(&header, 0, sizeof header);
    ReadArchiveHeader(archive, &header);

    // The password gate: a protected archive is unpacked only with a callback that
    // supplies the right password.
    if (ArchiveIsProtected(&header)) {
        if (!archive->m_pfnCallback) return;
        archive->m_pfnCallback(EXTRACT_ASK_PASSWORD, nullptr, 0);
        if (!ArchivePasswordMatches(archive->m_szPassword, header.szPassword)) {
            archive->m_pfnCallback(EXTRACT_BAD_PASSWORD, nullptr, 0);
            return;
        }
    }

    EntryTable table;
    table.m_pEntries = nullptr;
    table.m_nCount = 0;
    ReadEntryTable(archive, &table, header.nCount);
    for (int32_t i = 0; i < table.m_nCount; ++i) {
        if (!table.ExtractEntry(i, archive->m_hFile, prefix, archive->m_pfnCallback)) break;
    }
    table.Release();
}
