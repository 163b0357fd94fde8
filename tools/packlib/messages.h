// SPDX-License-Identifier: Zlib
// The library's messages that more than one place says: every sentence in which
// the packer states what the loader allows, and the words for an entry and for
// the stops of the loader's extraction, which list, verify and extract share.
// The rules themselves and their words are the loader's own (EntryNameRefusal in
// archive/names.cpp, PasswordRefusal in crypto/password.cpp, the output path in
// OutputPathFits, archive/archive.h) and names.h's; this adds the particulars: the
// byte at fault, a length, and the packer's own limits on what it writes. Every
// number here comes from the loader's constants. No message names a command-line
// option: the command line adds those.
#pragma once

#include "../../archive/archive.h"
#include "../../crypto/crypto.h"

#include "names.h"
#include "../pe/headers.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace pack {

// The words for a refusal of `name` by the loader's check, with the byte at fault
// (`at`, from EntryNameRefusal) or the length where it helps: "it holds a control
// character (0x09)".
std::string NameRefusalWords(const std::string& name, int32_t refusal, int at);

// Why `name` cannot be an entry name that the packer writes, or "" when it can:
// empty, longer than MAX_NAME_BYTES, holding a NUL byte or a folder separator (the
// loader creates no folders), or refused by the loader's check.
std::string EntryNameProblem(const std::string& name);

extern const char* const NO_FOLDERS;  // "the loader creates no folders"

// What the loader does with two entries whose names fold alike: "the loader would
// unpack LATER over EARLIER".
std::string OverUnpackWords(const std::string& later, const std::string& earlier);

// Why `password` cannot serve `use` (PASSWORD_TYPED, PASSWORD_STORED or
// PASSWORD_PORTABLE, crypto/crypto.h), or "": the loader's words, and the byte at
// fault or the length.
std::string PasswordProblem(const std::string& password, int32_t use = PASSWORD_PORTABLE);

// Whether `name` holds bytes outside ASCII, and what follows from that: "holds bytes
// outside ASCII; the loader takes names in the Windows ANSI code page, where they
// may read differently". create and verify warn of such a name.
bool OutsideAscii(const std::string& name);
extern const char* const OUTSIDE_ASCII;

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

// A number as the messages write it.
std::string InDecimal(uint64_t v);

// `s` in double quotes, as the messages quote names and values: "\"setup.exe\"".
std::string Quoted(const std::string& s);

// `s` as a JSON string: '"' and '\\' escaped, control characters as \u00XX, every
// other byte as it is (the text of the packer's messages and of the request: UTF-8).
std::string JsonText(const std::string& s);
// Bytes in a Windows code page (entry names) as a JSON string: as JsonText, but every
// byte from 0x7F up written as \u00XX too, the character of the same number, so
// that the bytes can be recovered.
std::string JsonCodePageText(const std::string& s);

// A setup whose entries none is marked to run: create warns of it, verify too.
extern const char* const NO_ENTRY_TO_RUN;  // "no entry is marked to run"

// An archive whose header counts no entry: "the archive holds no entries (nCount N)".
std::string NoEntriesWords(int32_t count);
// The directory's records could not be held in memory.
extern const char* const NO_DIRECTORY_MEMORY;  // "not enough memory for the directory"

// Bytes as a line can show them (tools/pe/headers.h).
using pe::ShownBytes;

// "entry 3 \"setup.exe\"": the name as a line can show it, whatever its bytes (a
// damaged directory yields any): bytes outside printable ASCII as \xNN, and a long
// name cut, with its length said.
std::string EntryLabel(size_t i, const ArchiveEntry& e);

// Why the extraction stopped at the entry `o.entry` (its data at `dataAt`), in words,
// for the stops that the archive decides. The sink's own stops (the output could
// not be made or written) are worded by the caller.
std::string EntryStopWords(const ExtractOutcome& o, uint64_t dataAt, uint64_t fileSize);

}  // namespace pack
