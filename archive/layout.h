// SPDX-License-Identifier: Zlib
// Where an archive lies in a loader file, in one place for the loader, the packer,
// the fuzz targets and the benchmarks. Layout (all numbers little-endian):
//
//   executable image | marker (0x12345678 twice, at an offset that is a multiple of 4)
//   | ArchiveHeader (48) | nCount x ArchiveEntry (280 each) | entry data, back to back
//
// Header-only and free of the platform layer, so that a tool can include it alone.
#pragma once

#include "bytes.h"

#include <stddef.h>
#include <stdint.h>

const uint32_t ARCHIVE_MARKER = 0x12345678u;
const int ARCHIVE_HEADER_SIZE = 48;
const int ARCHIVE_ENTRY_SIZE = 280;

// ---- The marker search ----------------------------------------------------------------
//
// The file is read as words at offsets 0, 4, 8, ...; the archive begins behind the
// first two neighbouring words that both hold the marker.

// Looks at the size / 4 whole words of `data`, which begins at a multiple of 4 of
// the file. *previous is the word in front of `data` (0 at the start of the file)
// and is left as the last word looked at, so that a file can be searched a piece
// at a time. Returns the offset in `data` right behind the first pair that ends in
// these words (a multiple of 4, at least 4), or 0 when none does.
inline size_t ScanMarkerWords(const unsigned char* data, size_t size, uint32_t* previous) {
    for (size_t at = 0; at + 4 <= size; at += 4) {
        const uint32_t current = ReadLE32(data + at);
        if (current == ARCHIVE_MARKER && *previous == ARCHIVE_MARKER) return at + 4;
        *previous = current;
    }
    return 0;
}

// The offset of the first marker pair of a whole file in memory, or -1.
inline int64_t FindMarker(const unsigned char* data, size_t size) {
    uint32_t previous = 0;
    const size_t behind = ScanMarkerWords(data, size, &previous);
    return behind ? (int64_t)behind - 8 : -1;
}

// ---- The parts of an archive, from the offset of its marker pair ------------------------

// Where the header begins.
inline uint64_t HeaderAt(uint64_t markerAt) { return markerAt + 8; }
// Where the directory begins (ARCHIVE_ENTRY_SIZE bytes a record).
inline uint64_t DirectoryAt(uint64_t markerAt) { return HeaderAt(markerAt) + ARCHIVE_HEADER_SIZE; }
// Where record `index` begins.
inline uint64_t RecordAt(uint64_t markerAt, uint64_t index) {
    return DirectoryAt(markerAt) + (uint64_t)ARCHIVE_ENTRY_SIZE * index;
}
// Where the entries' data begins, behind `count` records.
inline uint64_t DataAt(uint64_t markerAt, uint64_t count) { return RecordAt(markerAt, count); }
