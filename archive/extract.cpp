// SPDX-License-Identifier: Zlib
// Unpacking the entries of an open archive.
#include "archive.h"
#include "../crypto/crypto.h"
#include "inflate.h"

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
    if (m_pWork) LoaderFree(m_pWork);
    m_pEntries = nullptr;
    m_pWork = nullptr;
    m_nCount = 0;
}

namespace {

const int32_t kFirstRecords = 64;  // the table's first size; it doubles as records arrive

// Makes room for one more record in a full table by doubling it, never past
// `count`. false when no larger table could be allocated.
bool GrowTable(EntryTable* table, int32_t count) {
    const int32_t have = table->m_nCount;
    const int32_t want = have > count / 2 ? count : have * 2;
    ArchiveEntry* grown = (ArchiveEntry*)LoaderAlloc((size_t)want * ARCHIVE_ENTRY_SIZE);
    if (!grown) return false;
    memcpy(grown, table->m_pEntries, (size_t)have * ARCHIVE_ENTRY_SIZE);
    memset(grown + have, 0, (size_t)(want - have) * ARCHIVE_ENTRY_SIZE);
    LoaderFree(table->m_pEntries);
    table->m_pEntries = grown;
    table->m_nCount = want;
    return true;
}

}  // namespace

// One read per record. The table holds the records the file holds: a record that
// the file does not hold in full keeps zero bytes wherever nothing was read, and
// every record behind it would read as zeros, whose empty name fails before it
// makes a file; so reading stops there and a count far beyond the file costs no
// memory. A read that fails outright leaves the file position behind the failed
// record unknown, so no entry's data can be found: the table is left empty. So it
// is when the records cannot be allocated, or 280 x count does not fit in 32 bits.
void ReadEntryTable(CSetupArchive* archive, EntryTable* table, int32_t count) {
    if (count > 0 && (uint64_t)count * ARCHIVE_ENTRY_SIZE > 0xFFFFFFFFull) count = -1;
    table->AllocateEntries(count < kFirstRecords ? count : kFirstRecords);
    int32_t read = 0;
    while (read < count && table->m_pEntries) {
        if (read == table->m_nCount && !GrowTable(table, count)) break;
        unsigned char raw[ARCHIVE_ENTRY_SIZE];
        memset(raw, 0, sizeof raw);
        DWORD got = 0;
        if (!ReadFile(archive->m_hFile, raw, ARCHIVE_ENTRY_SIZE, &got, nullptr)) break;
        DecodeEntry(raw, &table->m_pEntries[read++]);
        if (got < (DWORD)ARCHIVE_ENTRY_SIZE) {
            table->m_nCount = read;  // the file ends in or before this record
            return;
        }
    }
    if (read < count) {  // failed read or no memory: nothing can be unpacked
        if (table->m_pEntries) LoaderFree(table->m_pEntries);
        table->m_pEntries = nullptr;
        table->m_nCount = 0;
    }
}

namespace {

bool ReadExactly(HANDLE hFile, unsigned char* buffer, uint32_t length) {
    DWORD got = 0;
    return ReadFile(hFile, buffer, length, &got, nullptr) && got == length;
}

bool WriteExactly(HANDLE hFile, const unsigned char* data, uint32_t length) {
    DWORD written = 0;
    return WriteFile(hFile, data, length, &written, nullptr) && written == length;
}

}  // namespace

uint32_t EntryPiece(void* context, uint32_t consumed, const unsigned char** ppPiece) {
    EntrySource* s = (EntrySource*)context;
    if (consumed >= s->nEnd) {
        if (s->bFailed || s->nEnd >= s->nStored) return 0;
        const uint32_t left = s->nStored - s->nEnd;
        const uint32_t want = left < INFLATE_PIECE ? left : INFLATE_PIECE;
        if (!ReadExactly(s->hFile, s->pPiece, want)) {
            s->bFailed = true;
            return 0;
        }
        s->nStart = s->nEnd;
        s->nEnd += want;
    }
    *ppPiece = s->pPiece + (consumed - s->nStart);
    return s->nEnd - consumed;
}

namespace {

// Reads what the stream did not need, so that the next entry's data follows.
bool SkipRest(EntrySource* s) {
    while (!s->bFailed && s->nEnd < s->nStored) {
        const uint32_t left = s->nStored - s->nEnd;
        const uint32_t want = left < INFLATE_PIECE ? left : INFLATE_PIECE;
        if (!ReadExactly(s->hFile, s->pPiece, want)) s->bFailed = true;
        s->nEnd += want;
    }
    return !s->bFailed;
}

// The sink behind the inflater's window; bFailed once it refused a piece.
struct WindowTarget {
    ExtractSink* pSink;
    bool bFailed;
};

int FlushWindow(void* context, const unsigned char* data, uint32_t length) {
    WindowTarget* t = (WindowTarget*)context;
    if (t->pSink->pfnWrite(t->pSink->pContext, data, length)) return 1;
    t->bFailed = true;
    return 0;
}

int32_t CopyStored(HANDLE hFrom, ExtractSink* sink, unsigned char* buffer, uint32_t size) {
    while (size) {
        const uint32_t n = size < EXTRACT_WORK_SIZE ? size : EXTRACT_WORK_SIZE;
        if (!ReadExactly(hFrom, buffer, n)) return STOP_SHORT_DATA;
        if (!sink->pfnWrite(sink->pContext, buffer, n)) return STOP_WRITE;
        size -= n;
    }
    return STOP_NONE;
}

int32_t Inflate(HANDLE hFrom, ExtractSink* sink, unsigned char* work, const ArchiveEntry& e,
                InflateEnd* pEnd, uint32_t* pProduced) {
    EntrySource source = {hFrom, work, e.nStoredSize, 0, 0, false};
    InflateSource in = {EntryPiece, &source};
    WindowTarget target = {sink, false};
    InflateSink out = {work + INFLATE_PIECE, EXTRACT_WINDOW, FlushWindow, &target};
    const uint32_t produced = RunInflate(&in, &out, e.nUncompressedSize, pEnd);
    if (target.bFailed) return STOP_WRITE;
    if (produced != e.nUncompressedSize) {
        *pProduced = produced;
        return source.bFailed ? STOP_SHORT_DATA : STOP_STREAM;
    }
    return SkipRest(&source) ? STOP_NONE : STOP_SHORT_DATA;
}

// One entry into `sink`: STOP_NONE when it came out whole, else why not.
int32_t UnpackEntry(EntryTable* table, int32_t index, HANDLE hFile, ExtractSink* sink,
                    ExtractOutcome* pOutcome) {
    const ArchiveEntry& e = table->m_pEntries[index];

    // A name that could reach outside the destination fails like a file that cannot
    // be created: nothing is made.
    const int32_t refusal = EntryNameRefusal(e.szName, ARCHIVE_NAME_FIELD, nullptr);
    if (refusal != NAME_OK) {
        pOutcome->nNameRefusal = refusal;
        return STOP_NAME;
    }
    const int32_t opened = sink->pfnOpen(sink->pContext, index, &e);
    if (opened != STOP_NONE) return opened;

    if (!table->m_pWork) table->m_pWork = (unsigned char*)LoaderAlloc(EXTRACT_WORK_SIZE);
    int32_t stop = STOP_MEMORY;
    InflateEnd end;
    const InflateEnd* pEnd = nullptr;
    if (table->m_pWork) {
        if (e.nMethod == METHOD_STORED) {
            stop = CopyStored(hFile, sink, table->m_pWork, e.nStoredSize);
        } else if (e.nMethod == METHOD_DEFLATE) {
            stop = Inflate(hFile, sink, table->m_pWork, e, &end, &pOutcome->nProduced);
            pEnd = &end;
        } else {
            stop = STOP_METHOD;
        }
    }
    sink->pfnClose(sink->pContext, stop == STOP_NONE, pEnd);
    return stop;
}

// ---- The sink that creates the files ----

struct FileSink {
    const char* pszPrefix;  // the destination and a separator
    int nPrefix;
    ExtractCallback pfnCallback;
    HANDLE hOut;
};

// A new, empty file at `path`, replacing whatever file has that name (the same
// entry name twice: the later one wins). A name that is free, which in a fresh
// folder is every name, is created as new rather than through CREATE_ALWAYS, whose
// truncation of the just-created file makes some file systems (ext4 under Wine)
// write the file out to disk when it is closed, only for it to be deleted soon.
HANDLE CreateOutputFile(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    if (GetLastError() != ERROR_FILE_EXISTS) return INVALID_HANDLE_VALUE;
    return CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int32_t OpenOutputFile(void* context, int32_t, const ArchiveEntry* e) {
    FileSink* f = (FileSink*)context;
    // An output path that does not fit fails like a file that cannot be created.
    if (!OutputPathFits(f->nPrefix, lstrlenA(e->szName))) return STOP_PATH;
    char path[MAX_PATH];
    lstrcpyA(path, f->pszPrefix);
    lstrcpyA(path + f->nPrefix, e->szName);
    f->hOut = CreateOutputFile(path);
    if (f->hOut == INVALID_HANDLE_VALUE) return STOP_CREATE;
    // Reported before any data is read, so that every file that exists is known.
    if (f->pfnCallback) f->pfnCallback(EXTRACT_FILE, path, e->bRun);
    return STOP_NONE;
}

int WriteOutputFile(void* context, const unsigned char* data, uint32_t length) {
    return WriteExactly(((FileSink*)context)->hOut, data, length) ? 1 : 0;
}

void CloseOutputFile(void* context, int32_t bWhole, const InflateEnd*) {
    FileSink* f = (FileSink*)context;
    // A file that did not come out whole is left empty.
    if (!bWhole) {
        SetFilePointer(f->hOut, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(f->hOut);
    }
    CloseHandle(f->hOut);
    f->hOut = INVALID_HANDLE_VALUE;
}

void InitFileSink(FileSink* f, ExtractSink* sink, const char* prefix, ExtractCallback callback) {
    f->pszPrefix = prefix;
    f->nPrefix = lstrlenA(prefix);
    f->pfnCallback = callback;
    f->hOut = INVALID_HANDLE_VALUE;
    sink->pfnOpen = OpenOutputFile;
    sink->pfnWrite = WriteOutputFile;
    sink->pfnClose = CloseOutputFile;
    sink->pContext = f;
}

}  // namespace

int EntryTable::ExtractEntry(int32_t index, HANDLE hFile, const char* prefix,
                             ExtractCallback callback) {
    if (index < 0 || index >= m_nCount) return 0;
    FileSink files;
    ExtractSink sink;
    InitFileSink(&files, &sink, prefix, callback);
    ExtractOutcome outcome;
    return UnpackEntry(this, index, hFile, &sink, &outcome) == STOP_NONE ? 1 : 0;
}

void RunExtraction(CSetupArchive* archive, ExtractSink* sink, ExtractOutcome* pOutcome) {
    memset(pOutcome, 0, sizeof *pOutcome);

    ArchiveHeader header;
    memset(&header, 0, sizeof header);
    ReadArchiveHeader(archive, &header);
    pOutcome->nCount = header.nCount;

    // The password gate: a protected archive is unpacked only with a callback that
    // supplies the right password.
    if (ArchiveIsProtected(&header)) {
        pOutcome->bProtected = 1;
        if (!archive->m_pfnCallback) {
            pOutcome->nStop = STOP_NO_CALLBACK;
            return;
        }
        archive->m_pfnCallback(EXTRACT_ASK_PASSWORD, nullptr, 0);
        if (!ArchivePasswordMatches(archive->m_szPassword, header.szPassword)) {
            archive->m_pfnCallback(EXTRACT_BAD_PASSWORD, nullptr, 0);
            pOutcome->nStop = STOP_PASSWORD;
            return;
        }
    }

    EntryTable table;
    table.m_pEntries = nullptr;
    table.m_nCount = 0;
    table.m_pWork = nullptr;
    ReadEntryTable(archive, &table, header.nCount);
    pOutcome->nRecords = table.m_nCount;
    for (int32_t i = 0; i < table.m_nCount; ++i) {
        const int32_t stop = UnpackEntry(&table, i, archive->m_hFile, sink, pOutcome);
        if (stop != STOP_NONE) {
            pOutcome->nStop = stop;
            pOutcome->entry = table.m_pEntries[i];
            break;
        }
        ++pOutcome->nDone;
    }
    // Records that could not be read or held are entries that never came out.
    if (pOutcome->nStop == STOP_NONE && table.m_nCount < header.nCount) pOutcome->nStop = STOP_DIRECTORY;
    table.Release();
}

void ExtractArchiveOutcome(CSetupArchive* archive, const char* directory, ExtractOutcome* pOutcome) {
    memset(pOutcome, 0, sizeof *pOutcome);
    pOutcome->nStop = STOP_DESTINATION;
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

    FileSink files;
    ExtractSink sink;
    InitFileSink(&files, &sink, prefix, archive->m_pfnCallback);
    RunExtraction(archive, &sink, pOutcome);
}

void ExtractArchive(CSetupArchive* archive, const char* directory) {
    ExtractOutcome outcome;
    ExtractArchiveOutcome(archive, directory, &outcome);
}
