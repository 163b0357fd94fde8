// SPDX-License-Identifier: Zlib
// Reading a setup: list, verify and extract, all through the loader's own archive
// code (archive/), so that what they report is what the loader does.
//
// verify runs the loader's extraction into a sink that keeps nothing and adds the
// checks that go beyond the loader (check values, bytes behind a stream, data
// offsets, names that fold alike); extract runs it into a folder, as the loader
// does; list reads the header and the records. Failures are thrown as Failure;
// warnings are returned in the report.
#pragma once

#include "../../archive/archive.h"
#include "errors.h"
#include "rules.h"
#include "writer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pack {

// Told how far a long piece of work has come: `done` of `total` units (bytes).
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

enum class ProblemKind {
    Loader,     // the loader would not unpack every entry
    Integrity,  // the loader would unpack it, but the setup is not as a writer makes it
};

struct Problem {
    ProblemKind kind;
    std::string message;
    int32_t entry = -1;  // the entry whose unpacking fails (Loader problems), or -1
};

struct EntryInfo {
    ArchiveEntry record;
    uint64_t recordAt = 0;  // file offset of the directory record
};

struct ArchiveReport {
    std::string path;
    uint64_t fileSize = 0;
    bool found = false;         // a marker pair was found
    uint64_t markerAt = 0;
    bool isProtected = false;
    int32_t count = 0;          // nCount as recorded
    bool directoryComplete = false;
    std::vector<EntryInfo> entries;
    uint64_t dataEnd = 0;       // where the last entry's data ends by the recorded sizes

    // Filled by VerifyArchive.
    bool loaderUnpacksAll = false;
    std::vector<Problem> problems;
    std::vector<std::string> warnings;
    uint64_t unpackedBytes = 0;
    bool ok() const { return found && problems.empty(); }
};

// Reads the header and the directory (no data, no password needed). Throws Failure
// when the file cannot be read or carries no archive.
ArchiveReport ListArchive(const std::string& path);

// Runs the loader's extraction of the archive into nothing, and reports every
// reason the loader would not unpack all entries, and every way the setup differs
// from what a writer makes. `destinationLength` is the length of the folder path
// the loader would put in front of each name, its separator included (0: not
// checked). Throws Failure only when the file cannot be read at all.
ArchiveReport VerifyArchive(const std::string& path, const char* password, int destinationLength = 0,
                            const ProgressFn& progress = nullptr);

struct ExtractResult {
    std::vector<std::string> files;  // in the order unpacked
    std::vector<std::string> run;    // names the loader would start, in order
};

// Unpacks with the loader's ExtractArchive into `directory`, which must be new or
// empty; starts nothing. When the extraction stops early, the Failure names the
// entry that stopped it and why, and `directory` keeps what the loader leaves.
// `made` is told of each file the extraction made, whether it stopped early or not,
// by its path as the loader forms it (folder, backslash, name) and whether the
// loader would run it: for the caller to give it the modes an unpacker gives.
ExtractResult ExtractTo(const std::string& path, const std::string& directory, const char* password,
                        const ProgressFn& progress = nullptr,
                        const std::function<void(const std::string& path, bool run)>& made = nullptr);

// What keeps the loader from unpacking every entry of a listed setup, as far as its
// header and directory tell (list reads no data), in words; "" when nothing does.
// list then exits with 1, as verify does.
std::string ListDamage(const ArchiveReport& report);

// Output of the list command (the damage is the caller's to report).
std::string FormatListText(const ArchiveReport& report);
std::string FormatListJson(const ArchiveReport& report);

}  // namespace pack
