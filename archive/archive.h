// SPDX-License-Identifier: Zlib
// The setup archive: its records, the open archive, extraction and inflating. Where
// its parts lie in a loader file, and the marker search, are in layout.h.
//
// The records are decoded field by field from their bytes; their in-memory form is
// only a convenience and is never read from or written to a file as it stands.
#pragma once

#include "../platform/platform.h"
#include "bytes.h"
#include "layout.h"

#include <stdint.h>

const int ARCHIVE_PASSWORD_FIELD = 40;
const int ARCHIVE_NAME_FIELD = 260;

const int32_t METHOD_STORED = 0;
const int32_t METHOD_DEFLATE = 1;

struct ArchiveHeader {
    int32_t nCount;          // number of directory records; 0 or less: none
    char szPassword[ARCHIVE_PASSWORD_FIELD];  // enciphered password, zero-padded; all zero: no password
    int32_t nPasswordLength; // enciphered bytes at the start of szPassword
};
static_assert(sizeof(ArchiveHeader) == 48, "ArchiveHeader is 48 bytes");

struct ArchiveEntry {
    char szName[ARCHIVE_NAME_FIELD];  // output file name, NUL-terminated within the field
    uint32_t nUncompressedSize; // method 1: inflated size
    uint32_t nStoredSize;       // bytes of data in the archive
    uint32_t nDataOffset;       // absolute offset of the data (written, never read)
    int32_t nMethod;            // METHOD_STORED or METHOD_DEFLATE
    int32_t bRun;               // non-zero: run after extraction
};
static_assert(sizeof(ArchiveEntry) == 280, "ArchiveEntry is 280 bytes");

// Little-endian codec of the records.
void DecodeHeader(const unsigned char raw[ARCHIVE_HEADER_SIZE], ArchiveHeader* pHeader);
void EncodeHeader(const ArchiveHeader* pHeader, unsigned char raw[ARCHIVE_HEADER_SIZE]);
void DecodeEntry(const unsigned char raw[ARCHIVE_ENTRY_SIZE], ArchiveEntry* pEntry);
void EncodeEntry(const ArchiveEntry* pEntry, unsigned char raw[ARCHIVE_ENTRY_SIZE]);

// Extraction events.
const int32_t EXTRACT_FILE = 1;          // path: output file just created; flag: bRun
const int32_t EXTRACT_ASK_PASSWORD = 2;  // the archive is protected: hand over a password
const int32_t EXTRACT_BAD_PASSWORD = 3;  // the password did not match: nothing is unpacked

typedef void (*ExtractCallback)(int32_t nEvent, const char* pszPath, int32_t bRun);

// The open archive: the file that carries it, positioned behind the marker.
struct CSetupArchive {
    HANDLE m_hFile;
    ExtractCallback m_pfnCallback;
    char m_szPassword[ARCHIVE_PASSWORD_FIELD];
};

// Opens `path` and finds the marker. Returns the archive with its file position right
// behind the marker, or null (no memory, no file, no marker).
CSetupArchive* OpenArchive(const char* path);
void SetArchiveCallback(CSetupArchive* archive, ExtractCallback callback);
void CloseArchive(CSetupArchive* archive);

// The archive's password (reading the header, the typed text, their comparison) is
// the password check's: crypto/crypto.h.

// The directory in memory, owned by one extraction.
struct EntryTable {
    ArchiveEntry* m_pEntries;
    int32_t m_nCount;
    unsigned char* m_pWork;  // the entries' data passes through here, a piece at a time

    void AllocateEntries(int32_t count);
    int ExtractEntry(int32_t index, HANDLE hFile, const char* prefix, ExtractCallback callback);
    void Release();
};

// Reads up to `count` records into the empty `table`: all of them, or those up to
// the one where the file ends (zero-filled where it ends); none when a read fails,
// the records cannot be allocated, or the count cannot be (0 or less, or too many).
void ReadEntryTable(CSetupArchive* archive, EntryTable* table, int32_t count);

// Unpacks every entry into `directory`; the outcome shows through the events.
void ExtractArchive(CSetupArchive* archive, const char* directory);

// ---- One extraction, into a sink of the caller's choosing ----------------------------
//
// RunExtraction does what ExtractArchive does after the destination is prepared: the
// header, the password gate, the records, then each entry in turn, until the first
// that fails. Where each entry's contents go is the sink's business; ExtractArchive's
// sink creates the files and raises EXTRACT_FILE, the packer's sinks check or keep
// what comes. The outcome says how far it got and what stopped it.

// Where inflating an entry's stream stopped (the inflate driver fills it in).
struct InflateEnd {
    uint32_t nConsumed;  // bytes of the stream used, its 2-byte header included
    int32_t nCode;       // zlib's last word on it: Z_STREAM_END, the deflate data ended;
                         // Z_DATA_ERROR, the header or the data are invalid
};

// What receives the entries. Every entry that pfnOpen accepts is ended by one pfnClose.
struct ExtractSink {
    // Makes the output of entry `index` before any of its data is read: STOP_NONE,
    // or STOP_PATH or STOP_CREATE when it cannot be made.
    int32_t (*pfnOpen)(void* pContext, int32_t index, const ArchiveEntry* pEntry);
    // The next piece of the entry's contents; 0 when it was not all taken.
    int (*pfnWrite)(void* pContext, const unsigned char* data, uint32_t length);
    // The entry is over: bWhole 0 when it failed. pEnd: where its stream stopped, for
    // a deflate entry whose stream was inflated; else null.
    void (*pfnClose)(void* pContext, int32_t bWhole, const InflateEnd* pEnd);
    void* pContext;
};

// Whether the output path of a name of nName bytes fits behind a destination prefix
// of nPrefix bytes (the folder and its separator): with its terminator it must fit in
// MAX_PATH. The file sink's check (STOP_PATH); the packer's verify asks it too.
inline bool OutputPathFits(int nPrefix, int nName) { return nPrefix + nName < MAX_PATH; }

// An entry's stored bytes, read from hFile's position on one piece at a time, never
// past nStored: the extraction's input to the inflate driver (an InflateSource,
// inflate.h, with EntryPiece). Begins as {hFile, piece, nStored, 0, 0, false}.
struct EntrySource {
    HANDLE hFile;
    unsigned char* pPiece;  // INFLATE_PIECE bytes
    uint32_t nStored;       // the entry's stored size
    uint32_t nStart;        // stream offset of pPiece[0]
    uint32_t nEnd;          // stream offset behind the last byte read
    bool bFailed;           // a read failed or the archive ended early
};
uint32_t EntryPiece(void* context, uint32_t consumed, const unsigned char** ppPiece);

// Why an extraction stopped (ExtractOutcome::nStop).
const int32_t STOP_NONE = 0;         // every entry that the header counts came out whole
const int32_t STOP_DESTINATION = 1;  // the destination could not be prepared
const int32_t STOP_NO_CALLBACK = 2;  // a protected archive, and no callback to ask
const int32_t STOP_PASSWORD = 3;     // the typed password does not match
const int32_t STOP_DIRECTORY = 4;    // fewer records could be read or held than counted
const int32_t STOP_NAME = 5;         // the entry's name is refused (nNameRefusal: why)
const int32_t STOP_PATH = 6;         // the output path would not fit in MAX_PATH
const int32_t STOP_CREATE = 7;       // the output could not be created
const int32_t STOP_MEMORY = 8;       // no working block
const int32_t STOP_METHOD = 9;       // the method is neither stored nor deflate
const int32_t STOP_SHORT_DATA = 10;  // the archive ends inside the entry's stored bytes
const int32_t STOP_STREAM = 11;      // the stream gives fewer bytes than recorded
const int32_t STOP_WRITE = 12;       // the output did not take all of the contents

struct ExtractOutcome {
    int32_t nStop;         // STOP_...
    int32_t bProtected;    // the header carries a password
    int32_t nCount;        // the header's nCount
    int32_t nRecords;      // records read into the table
    int32_t nDone;         // entries that came out whole; the index of the one that stopped it
    int32_t nNameRefusal;  // STOP_NAME: the NAME_... reason
    uint32_t nProduced;    // STOP_STREAM: the bytes the stream gave
    ArchiveEntry entry;    // the record of the entry that stopped it; zeros when none did
};

// One extraction from the archive's current position into `sink`.
void RunExtraction(CSetupArchive* archive, ExtractSink* sink, ExtractOutcome* pOutcome);

// ExtractArchive with its outcome: the same events, the same files.
void ExtractArchiveOutcome(CSetupArchive* archive, const char* directory, ExtractOutcome* pOutcome);

// ---- Entry names ----------------------------------------------------------------------

// Why an entry name may not be unpacked (EntryNameRefusal), each with its words in
// EntryNameRefusalText: a name that could reach outside the destination, or that
// Windows would alter, is refused.
const int32_t NAME_OK = 0;
const int32_t NAME_EMPTY = 1;
const int32_t NAME_TOO_LONG = 2;    // no terminator within the field
const int32_t NAME_ABSOLUTE = 3;    // begins with a separator
const int32_t NAME_CONTROL = 4;     // a byte below 0x20, or 0x7F
const int32_t NAME_COLON = 5;       // a drive or an alternate stream
const int32_t NAME_FORBIDDEN = 6;   // < > " | ? *
const int32_t NAME_EMPTY_STEP = 7;  // a doubled or trailing separator
const int32_t NAME_DOT_STEP = 8;    // "." or ".." as a step
const int32_t NAME_TRAILING = 9;    // a step that ends in a dot or a space
const int32_t NAME_DEVICE = 10;     // CON, PRN, AUX, NUL, COM1-9, LPT1-9
const int32_t NAME_REFUSALS = 11;   // the number of codes

// The reason `name` (within its field of nField bytes) is refused, or NAME_OK.
// *pAt (when not null) gets the index of the byte at fault, where one is.
int32_t EntryNameRefusal(const char* name, int nField, int* pAt);
// The words for a reason ("it holds a control character"); "" for NAME_OK.
const char* EntryNameRefusalText(int32_t refusal);

// Size of EntryTable's working block: one input piece (the most input handed to
// zlib at once) and the output window.
const uint32_t INFLATE_PIECE = 65536;
const uint32_t EXTRACT_WINDOW = 256 * 1024;
const uint32_t EXTRACT_WORK_SIZE = INFLATE_PIECE + EXTRACT_WINDOW;

// Inflates one zlib stream held in memory into `output`. Returns the bytes produced.
// The whole-buffer form of the inflate driver, kept for callers that hold a stream
// whole; the extraction streams each entry through RunInflate (inflate.h), so
// today only the tests call it (the linker drops it from the loader).
uint32_t InflateBuffer(const unsigned char* input, uint32_t inputLength, unsigned char* output,
                       uint32_t outputSize);
