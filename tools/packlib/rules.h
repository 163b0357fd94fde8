// SPDX-License-Identifier: Zlib
// Which entry names and passwords a setup can have, in words for the packer's
// messages. The rules themselves and their words are the loader's own
// (EntryNameRefusal in archive/names.cpp, PasswordRefusal in crypto/password.cpp);
// this adds the particulars: the byte at fault, a length, and the packer's own
// limits on what it writes.
#pragma once

#include "../../archive/archive.h"
#include "../../crypto/crypto.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace pack {

// The words for a refusal of `name` by the loader's check, with the byte at fault
// (`at`, from EntryNameRefusal) or the length where it helps: "it holds a control
// character (0x09)".
std::string NameRefusalWords(const std::string& name, int32_t refusal, int at);

// Why `name` cannot be an entry name that the packer writes, or "" when it can:
// empty, longer than 259 bytes, holding a NUL byte or a folder separator (the
// loader creates no folders), or refused by the loader's check.
std::string EntryNameProblem(const std::string& name);

// `name` with the letters 'A' to 'Z' folded as the loader folds them: two names
// that fold alike are the same file on Windows.
std::string FoldedName(const std::string& name);
bool SameEntryName(const std::string& a, const std::string& b);

// Why `password` cannot serve `use` (PASSWORD_TYPED, PASSWORD_STORED or
// PASSWORD_PORTABLE, crypto/crypto.h), or "": the loader's words, and the byte at
// fault or the length.
std::string PasswordProblem(const std::string& password, int32_t use = PASSWORD_PORTABLE);

// Names longer than this may not fit behind the loader's temporary folder on Windows
// (typically C:\Users\<name>\AppData\Local\Temp\TMPxxxx.tmp\, about 60 bytes).
const size_t LONG_NAME_WARNING = 195;

}  // namespace pack
