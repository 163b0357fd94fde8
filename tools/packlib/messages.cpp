// SPDX-License-Identifier: Zlib
// The library's shared messages; see messages.h.
#include "messages.h"

#include <cstdio>

namespace pack {

// An `at` outside the name yields the byte 0 instead of a read past the string. Only NAME_CONTROL
// and NAME_FORBIDDEN show that byte; other refusals ignore it.
std::string NameRefusalWords(const std::string& name, int32_t refusal, int at) {
    std::string words = EntryNameRefusalText(refusal);
    const unsigned char c = at >= 0 && (size_t)at < name.size() ? (unsigned char)name[(size_t)at] : 0;
    if (refusal == NAME_CONTROL) words += " (" + pe::Hex(c, 2) + ")";
    else if (refusal == NAME_FORBIDDEN) words += std::string(" ('") + (char)c + "')";
    else if (refusal == NAME_TOO_LONG) words += " (" + std::to_string(name.size()) + " bytes)";
    return words;
}

std::string EntryNameProblem(const std::string& name) {
    // The order matters: each check lets the later ones take its rule for granted, and the
    // loader's own check comes last.
    if (name.empty()) return "is empty";
    // The field also holds the terminator, so a name of ARCHIVE_NAME_FIELD - 1 bytes passes and
    // one of ARCHIVE_NAME_FIELD bytes does not.
    if (name.size() >= (size_t)ARCHIVE_NAME_FIELD)
        return "is " + std::to_string(name.size()) + " bytes long; at most " +
               std::to_string(ARCHIVE_NAME_FIELD - 1) + " fit";
    // Must come before c_str() is handed on: read as a C string, "a\0b" would pass for "a".
    if (name.find('\0') != std::string::npos) return "holds a NUL byte";
    if (HoldsFolderSeparator(name)) return std::string("holds a folder separator; ") + NO_FOLDERS;
    int at = 0;
    const int32_t refusal = EntryNameRefusal(name.c_str(), ARCHIVE_NAME_FIELD, &at);
    if (refusal != NAME_OK) return "would be refused by the loader: " + NameRefusalWords(name, refusal, at);
    return "";
}


// The extern declaration in messages.h gives this external linkage; without it a const at
// namespace scope would be local to this file.
const char* const NO_FOLDERS = "the loader creates no folders";

std::string OverUnpackWords(const std::string& later, const std::string& earlier) {
    return "the loader would unpack " + later + " over " + earlier;
}

bool OutsideAscii(const std::string& name) {
    // The bytes are taken as unsigned: where char is signed, none would ever compare as 0x80 or
    // more.
    for (unsigned char c : name)
        if (c >= 0x80) return true;
    return false;
}

const char* const OUTSIDE_ASCII = "holds bytes outside ASCII; the loader takes names in the Windows ANSI code page, "
                                  "where they may read differently";

std::string LongNameWarning(const std::string& name) {
    // With MAX_PATH at 260 the limit is 259 - 64 = 195: a name of 195 bytes gives "", one of 196
    // the warning.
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
    // Passed with its length, so that a NUL inside the password does not end it. The length is
    // capped because a size of 0x80000000 would turn negative as an int32_t.
    const int32_t refusal =
        PasswordRefusal(password.data(), password.size() > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)password.size(), use, &at);
    if (refusal == PASSWORD_OK) return "";
    std::string words = PasswordRefusalText(refusal);
    // Takes the string's own size, not the capped length given to the check.
    if (refusal == PASSWORD_TOO_LONG) words += "; this one has " + std::to_string(password.size());
    // Only these refusals concern a single byte, so only here is `at` used as an index. It counts
    // from 0 and the message from 1: a fault in the first byte reads "at byte 1".
    if (refusal == PASSWORD_NUL || refusal == PASSWORD_CONTROL || refusal == PASSWORD_NOT_ASCII)
        words += " (" + pe::Hex((unsigned char)password[(size_t)at], 2) + " at byte " + std::to_string(at + 1) + ")";
    return words;
}

std::string InDecimal(uint64_t v) { return std::to_string(v); }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

namespace {

// `s` as a JSON string, each byte from `escapedFrom` up written as \u00XX (0x7F:
// only DEL beside the control characters).
std::string JsonEscaped(const std::string& s, unsigned escapedFrom) {
    std::string out = "\"";
    // Unsigned again: as a signed char, a byte such as 0xE9 would be negative and fall under `c <
    // 0x20`.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7F || c >= escapedFrom) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

}  // namespace

// 0x100 lies above every byte value, so bytes from 0x80 up pass unchanged and UTF-8 sequences stay
// whole.
std::string JsonText(const std::string& s) { return JsonEscaped(s, 0x100); }

std::string JsonCodePageText(const std::string& s) { return JsonEscaped(s, 0x7F); }

const char* const NO_ENTRY_TO_RUN = "no entry is marked to run";

std::string NoEntriesWords(int32_t count) {
    return "the archive holds no entries (nCount " + std::to_string(count) + ")";
}

const char* const NO_DIRECTORY_MEMORY = "not enough memory for the directory";

std::string EntryLabel(size_t i, const ArchiveEntry& e) {
    const std::string name = EntryName(e);
    // Counted in bytes of the name, before ShownBytes may lengthen them. A name of 64 bytes is
    // shown whole; one of 65 is cut to its first 40, followed by "..." and "(65 bytes)".
    const size_t shown = name.size() > 64 ? 40 : name.size();
    std::string text = ShownBytes(name.substr(0, shown), "\"");
    if (shown < name.size()) text += "...\" (" + InDecimal(name.size()) + " bytes)";
    else text += "\"";
    return "entry " + InDecimal(i) + " \"" + text;
}

std::string EntryStopWords(const ExtractOutcome& o, uint64_t dataAt, uint64_t fileSize) {
    const ArchiveEntry& e = o.entry;
    // The min keeps the subtraction from wrapping when the data would start behind the file's end:
    // with fileSize 100 and dataAt 120 it leaves 0 bytes, so any stored size above 0 runs past the
    // end.
    const bool pastEnd = e.nStoredSize > fileSize - std::min(dataAt, fileSize);
    const std::string pastEndWords = "its data runs past the end of the file (" + InDecimal(e.nStoredSize) +
                                     " bytes at " + InDecimal(dataAt) + ", the file has " + InDecimal(fileSize) + ")";
    switch (o.nStop) {
    case STOP_NAME: {
        const std::string name = EntryName(e);
        int at = 0;
        // Run again only for the position of the byte at fault; the refusal itself is the one that
        // the extraction recorded in `o`.
        EntryNameRefusal(e.szName, ARCHIVE_NAME_FIELD, &at);
        return "the loader refuses this name: " + NameRefusalWords(name, o.nNameRefusal, at);
    }
    case STOP_MEMORY: return "not enough memory for the working block";
    case STOP_METHOD: return "unknown method " + std::to_string(e.nMethod);
    case STOP_SHORT_DATA: return pastEnd ? pastEndWords : "its data cannot be read";
    case STOP_STREAM:
        // Data cut off by the file's end can also stop the inflating, so that cause is named ahead
        // of any size mismatch.
        if (pastEnd) return pastEndWords;
        // No zlib stream yields more than 1032 bytes per stored byte.
        if ((uint64_t)e.nUncompressedSize > (uint64_t)e.nStoredSize * 1032 + 1024)
            return InDecimal(e.nStoredSize) + " stored bytes cannot inflate to the " + InDecimal(e.nUncompressedSize) +
                   " bytes its record says";
        // Reached when the recorded size is within zlib's reach: for 10 stored bytes, up to 10 *
        // 1032 + 1024 = 11344.
        return "inflates to " + InDecimal(o.nProduced) + " bytes, but its record says " + InDecimal(e.nUncompressedSize);
    default: return "";
    }
}

}  // namespace pack
