// SPDX-License-Identifier: Zlib
// Little-endian codec of the archive records.
#include "archive.h"

#include <string.h>

// Converts headers and entry records between structs and their fixed byte layout, field by field
// at set offsets, so that neither struct padding nor the machine's byte order reaches the file.
// The password field is copied as it stands, so ReadArchiveHeader deciphers it after decoding.
void DecodeHeader(const unsigned char raw[ARCHIVE_HEADER_SIZE], ArchiveHeader* h) {
    h->nCount = (int32_t)ReadLE32(raw + 0);
    memcpy(h->szPassword, raw + 4, sizeof h->szPassword);
    h->nPasswordLength = (int32_t)ReadLE32(raw + 44);
}

void EncodeHeader(const ArchiveHeader* h, unsigned char raw[ARCHIVE_HEADER_SIZE]) {
    WriteLE32(raw + 0, (uint32_t)h->nCount);
    memcpy(raw + 4, h->szPassword, sizeof h->szPassword);
    WriteLE32(raw + 44, (uint32_t)h->nPasswordLength);
}

// The name fills bytes 0 to 259 and five 4-byte numbers follow, ending at 280, the record size.
// EncodeEntry must keep the same offsets.
void DecodeEntry(const unsigned char raw[ARCHIVE_ENTRY_SIZE], ArchiveEntry* e) {
    memcpy(e->szName, raw, sizeof e->szName);
    e->nUncompressedSize = ReadLE32(raw + 260);
    e->nStoredSize = ReadLE32(raw + 264);
    e->nDataOffset = ReadLE32(raw + 268);
    e->nMethod = (int32_t)ReadLE32(raw + 272);
    e->bRun = (int32_t)ReadLE32(raw + 276);
}

void EncodeEntry(const ArchiveEntry* e, unsigned char raw[ARCHIVE_ENTRY_SIZE]) {
    memcpy(raw, e->szName, sizeof e->szName);
    WriteLE32(raw + 260, e->nUncompressedSize);
    WriteLE32(raw + 264, e->nStoredSize);
    WriteLE32(raw + 268, e->nDataOffset);
    WriteLE32(raw + 272, (uint32_t)e->nMethod);
    WriteLE32(raw + 276, (uint32_t)e->bRun);
}
