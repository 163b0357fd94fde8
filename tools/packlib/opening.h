// SPDX-License-Identifier: Zlib
// What list, verify and extract share (list.cpp, verify.cpp, extract.cpp): opening a
// setup with the loader's reader, and where its parts lie (their words are
// messages.h's). Internal to the reading commands; their
// interface is reading.h.
#pragma once

#include "reading.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pack {

struct ArchiveCloser {
    void operator()(CSetupArchive* a) const { CloseArchive(a); }
};
using ArchivePtr = std::unique_ptr<CSetupArchive, ArchiveCloser>;

// Puts the file position of `file` at `at`; false when it cannot.
bool SeekFile(HANDLE file, uint64_t at);

// Opens `path` with the loader's reader and reads the header. Fills the report's
// file, marker and header facts; returns the open archive with its file position
// right behind the marker again, or null when there is no archive.
ArchivePtr OpenAndReadHeader(const std::string& path, ArchiveReport* r);

// Reads the bytes in front of the archive's marker (the loader and its padding), as
// far as the file holds them, once: fills the report's loaderKind, loaderId and,
// when `shipped` is given, loader. Returns the bytes.
Bytes ReadLoaderIdentity(ArchiveReport* r, const ShippedLoaders* shipped);

// Where the first entry's data is read from: behind the directory, or, in a file
// that ends inside the directory, at its end.
uint64_t DataStart(const ArchiveReport& r);

// A directory that the file cannot hold, in words: its table would not fit in 32
// bits, or its last record does not begin inside the file. No extraction gets
// through such a directory, and the message names the directory rather than the
// entry where the extraction happened to stop. "" for a directory that fits.
std::string DirectoryProblem(const ArchiveReport& r);

}  // namespace pack
