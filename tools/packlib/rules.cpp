// SPDX-License-Identifier: Zlib
#include "rules.h"

#include <cstdio>

namespace pack {

namespace {

// Callers pass a single byte, so the text is at most "0xFF", five bytes with its terminator; 9
// gives "0x09".
std::string Hex(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

}  // namespace

std::string NameRefusalWords(const std::string& name, int32_t refusal, int at) {
    std::string words = EntryNameRefusalText(refusal);
    // An `at` outside the name reads as 0 instead of past the end. The cast to unsigned char
    // matters for Hex: where char is signed, a byte such as 0xE9 would otherwise widen to
    // 0xFFFFFFE9.
    const unsigned char c = at >= 0 && (size_t)at < name.size() ? (unsigned char)name[(size_t)at] : 0;
    if (refusal == NAME_CONTROL) words += " (" + Hex(c) + ")";
    else if (refusal == NAME_FORBIDDEN) words += std::string(" ('") + (char)c + "')";
    else if (refusal == NAME_TOO_LONG) words += " (" + std::to_string(name.size()) + " bytes)";
    return words;
}

// The first problem found is the one reported, so the order decides the wording. The NUL test has
// to come before EntryNameRefusal, which gets the name as a C string and could not tell a name cut
// short at an inner NUL from a whole one.
std::string EntryNameProblem(const std::string& name) {
    if (name.empty()) return "is empty";
    if (name.size() >= (size_t)ARCHIVE_NAME_FIELD)
        return "is " + std::to_string(name.size()) + " bytes long; at most " +
               std::to_string(ARCHIVE_NAME_FIELD - 1) + " fit";
    if (name.find('\0') != std::string::npos) return "holds a NUL byte";
    if (HoldsFolderSeparator(name)) return std::string("holds a folder separator; ") + NO_FOLDERS;
    int at = 0;
    // The length test above leaves room for the terminator within ARCHIVE_NAME_FIELD bytes.
    const int32_t refusal = EntryNameRefusal(name.c_str(), ARCHIVE_NAME_FIELD, &at);
    if (refusal != NAME_OK) return "would be refused by the loader: " + NameRefusalWords(name, refusal, at);
    return "";
}

std::string FoldedName(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) c = FoldLetter(c);
    return folded;
}


bool HoldsFolderSeparator(const std::string& name) { return name.find_first_of("\\/") != std::string::npos; }

// The extern declaration in rules.h gives this constant external linkage; a const pointer defined
// without it would be private to this file.
const char* const NO_FOLDERS = "the loader creates no folders";

size_t FoldedNames::Find(const std::string& name) const {
    const auto found = byFolded_.find(FoldedName(name));
    return found == byFolded_.end() ? NONE : found->second;
}

// emplace leaves an existing key alone, so the first index stays: after "A.txt" as 0, adding
// "a.txt" as 1 returns 0, and Find still gives 0 for both. An `index` equal to NONE would make the
// results ambiguous.
size_t FoldedNames::Add(const std::string& name, size_t index) {
    const auto added = byFolded_.emplace(FoldedName(name), index);
    return added.second ? NONE : added.first->second;
}

std::string OverUnpackWords(const std::string& later, const std::string& earlier) {
    return "the loader would unpack " + later + " over " + earlier;
}

std::string LongNameWarning(const std::string& name) {
    // The limit itself still passes: with MAX_PATH at 260 it is 259 - 64 = 195, so 195 bytes give
    // "" and 196 give the warning.
    if (name.size() <= LONG_NAME_WARNING) return "";
    return "is " + std::to_string(name.size()) + " bytes long; behind the loader's temporary folder its path " +
           "may pass " + std::to_string(MAX_PATH_BYTES) + " bytes";
}

std::string OutputPathTooLongWords(size_t prefixLength) {
    return "behind a folder path of " + std::to_string(prefixLength) + " bytes the output path passes " +
           std::to_string(MAX_PATH_BYTES) + " bytes";
}

std::string FolderPathTooLongWords(const std::string& directory, size_t length) {
    return "the folder path " + directory + " is too long (" + std::to_string(length) +
           " bytes): with a separator and a name behind it the loader's extraction allows " +
           std::to_string(MAX_PATH_BYTES) + " bytes";
}

std::string ProtectedWords(const std::string& what) {
    return what + " is protected by a password";
}

std::string PasswordProblem(const std::string& password, int32_t use) {
    int32_t at = 0;
    // The length is handed over as an int32_t, so a larger size is capped at 0x7FFFFFFF; a bare
    // cast could turn it negative or small. The message below still gives the real size.
    const int32_t refusal =
        PasswordRefusal(password.data(), password.size() > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)password.size(), use, &at);
    if (refusal == PASSWORD_OK) return "";
    std::string words = PasswordRefusalText(refusal);
    if (refusal == PASSWORD_TOO_LONG) words += "; this one has " + std::to_string(password.size());
    // Only these refusals point at a byte. `at` counts from 0 and the message from 1: a tab as the
    // third character reads "(0x09 at byte 3)".
    if (refusal == PASSWORD_NUL || refusal == PASSWORD_CONTROL || refusal == PASSWORD_NOT_ASCII)
        words += " (" + Hex((unsigned char)password[(size_t)at]) + " at byte " + std::to_string(at + 1) + ")";
    return words;
}

}  // namespace pack
