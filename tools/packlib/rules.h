// SPDX-License-Identifier: Zlib
// Which entry names and passwords a setup can have, and the loader's other limits,
// in words for the packer's messages: the one home of every sentence in which the
// packer states what the loader allows. The rules themselves and their words are
// the loader's own (EntryNameRefusal in archive/names.cpp, PasswordRefusal in
// crypto/password.cpp, the output path in OutputPathFits, archive/archive.h); this
// adds the particulars: the byte at fault, a length, and the packer's own limits on
// what it writes. Every number here comes from the loader's constants.
#pragma once

#include "../../archive/archive.h"
#include "../../crypto/crypto.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace pack {

// The longest entry name (its field less the terminator) and the longest path the
// loader's extraction makes (MAX_PATH less the terminator), in bytes.
const size_t MAX_NAME_BYTES = (size_t)ARCHIVE_NAME_FIELD - 1;
const size_t MAX_PATH_BYTES = (size_t)MAX_PATH - 1;

// The words for a refusal of `name` by the loader's check, with the byte at fault
// (`at`, from EntryNameRefusal) or the length where it helps: "it holds a control
// character (0x09)".
std::string NameRefusalWords(const std::string& name, int32_t refusal, int at);

// Why `name` cannot be an entry name that the packer writes, or "" when it can:
// empty, longer than MAX_NAME_BYTES, holding a NUL byte or a folder separator (the
// loader creates no folders), or refused by the loader's check.
std::string EntryNameProblem(const std::string& name);

// Whether `name` holds a folder separator (a backslash or a slash): the loader creates no
// folders, so such an entry's file cannot be created in the fresh folder it unpacks to.
bool HoldsFolderSeparator(const std::string& name);
extern const char* const NO_FOLDERS;  // "the loader creates no folders"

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

// What the loader does with two entries whose names fold alike: "the loader would
// unpack LATER over EARLIER".
std::string OverUnpackWords(const std::string& later, const std::string& earlier);

// Why `password` cannot serve `use` (PASSWORD_TYPED, PASSWORD_STORED or
// PASSWORD_PORTABLE, crypto/crypto.h), or "": the loader's words, and the byte at
// fault or the length.
std::string PasswordProblem(const std::string& password, int32_t use = PASSWORD_PORTABLE);

// Names longer than this may not fit behind the loader's temporary folder on Windows
// (typically C:\Users\<name>\AppData\Local\Temp\TMPxxxx.tmp\, about 60 bytes): the
// longest path less 64 bytes for that folder.
const size_t LONG_NAME_WARNING = MAX_PATH_BYTES - 64;

// For a name longer than LONG_NAME_WARNING: "is N bytes long; behind the loader's
// temporary folder its path may pass MAX_PATH_BYTES bytes"; "" for a shorter one.
std::string LongNameWarning(const std::string& name);

// The output path of an entry that does not fit (STOP_PATH): "behind a folder path
// of N bytes the output path passes MAX_PATH_BYTES bytes", N the folder path's length
// with its separator.
std::string OutputPathTooLongWords(size_t prefixLength);

// A folder after which no name fits at all: "the folder path DIRECTORY is too long
// (N bytes): ..." (`length`: the folder path less a trailing separator).
std::string FolderPathTooLongWords(const std::string& directory, size_t length);

// A protected setup read without a password: "WHAT is protected by a password".
std::string ProtectedWords(const std::string& what);

}  // namespace pack
