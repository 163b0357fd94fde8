// SPDX-License-Identifier: Zlib
// Entry names as the loader takes them: how long a name and a path may be, the
// folding of A-Z by which two names are one file, folder separators, and a
// record's name as a string. Their words are messages.h's.
#pragma once

#include "../../archive/archive.h"

#include <cstddef>
#include <map>
#include <string>

namespace pack {

// The longest entry name (its field less the terminator) and the longest path the
// loader's extraction makes (MAX_PATH less the terminator), in bytes.
const size_t MAX_NAME_BYTES = (size_t)ARCHIVE_NAME_FIELD - 1;
const size_t MAX_PATH_BYTES = (size_t)MAX_PATH - 1;

// Names longer than this may not fit behind the loader's temporary folder on Windows
// (typically C:\Users\<name>\AppData\Local\Temp\TMPxxxx.tmp\, about 60 bytes): the
// longest path less 64 bytes for that folder.
const size_t LONG_NAME_WARNING = MAX_PATH_BYTES - 64;

// The name in a directory record, up to its terminator or the field's end.
std::string EntryName(const ArchiveEntry& e);

// Whether `name` holds a folder separator (a backslash or a slash): the loader creates no
// folders, so such an entry's file cannot be created in the fresh folder it unpacks to.
bool HoldsFolderSeparator(const std::string& name);

// `name` with the letters 'A' to 'Z' folded as the loader folds them: two names
// that fold alike are the same file on Windows.
std::string FoldedName(const std::string& name);

// The entry names of one setup by their folded form, for the names that fold alike.
class FoldedNames {
public:
    static constexpr size_t NONE = (size_t)-1;
    // The index of the entry whose name folds as `name` does, or NONE.
    size_t Find(const std::string& name) const;
    // Adds `name` as entry `index` and returns NONE; or, when an earlier name folds
    // alike, keeps that one and returns its index.
    size_t Add(const std::string& name, size_t index);

private:
    std::map<std::string, size_t> byFolded_;
};

}  // namespace pack
