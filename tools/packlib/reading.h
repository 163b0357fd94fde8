// SPDX-License-Identifier: Zlib
// Reading a setup: list, verify and extract, all through the loader's own archive
// code (archive/), so that what they report is what the loader does. Each command
// has a file of its own over one shared opening (opening.h):
//
//   list.cpp     reads the header and the records (no data, no password); its text
//                and JSON output, and the damage that keeps the loader from unpacking
//   verify.cpp   runs the loader's extraction into a sink that keeps nothing and adds
//                the checks that go beyond the loader (check values, bytes behind a
//                stream, data offsets, names that fold alike)
//   extract.cpp  runs the loader's extraction into a folder, as the loader does
//
// Failures are thrown as Failure; warnings are returned in the report.
#pragma once

#include "../../archive/archive.h"
#include "errors.h"
#include "progress.h"
#include "messages.h"
#include "needs.h"
#include "request.h"
#include "stubid.h"
#include "writer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pack {


// A reason the loader would not unpack every entry, or a way the setup is not as a
// writer makes it although the loader would unpack it, in words.
struct Problem {
    std::string message;
    bool passwordNeeded = false;  // the setup is protected, and no password was given
};

// An entry marked to run that is a dynamically linked Linux program, and what it
// needs of the system it starts on.
struct EntryNeeds {
    size_t index = 0;
    ProgramNeeds needs;
};

struct ArchiveReport {
    std::string path;
    uint64_t fileSize = 0;
    bool found = false;         // a marker pair was found
    uint64_t markerAt = 0;
    bool isProtected = false;
    int32_t count = 0;          // nCount as recorded
    bool directoryComplete = false;
    std::vector<ArchiveEntry> entries;  // the records read (list) or reached (verify)
    uint64_t dataEnd = 0;       // where the last entry's data ends by the recorded sizes
    // The loader in front of the archive, read once by list and by verify.
    std::string loaderKind;     // DescribeExecutable's words; "" when not known
    StubIdentity loaderId;      // its identity as released
    LoaderOrigin loader;        // which shipped loader it is, when they were given
    // The dynamically linked programs to run of a Linux setup: list reads them in a
    // setup that is not protected and not damaged, verify in every one it unpacks.
    std::vector<EntryNeeds> needs;

    // Filled by VerifyArchive.
    bool loaderUnpacksAll = false;
    std::vector<Problem> problems;
    std::vector<std::string> warnings;
    uint64_t unpackedBytes = 0;
    bool ok() const { return found && problems.empty(); }
};

// ---- list.cpp

// Reads the header and the directory (no data, no password needed), and tells the
// loader by `shipped` when given. Throws Failure when the file cannot be read or
// carries no archive.
ArchiveReport ListArchive(const std::string& path, const ShippedLoaders* shipped = nullptr);

// What keeps the loader from unpacking every entry of a listed setup, as far as its
// header and directory tell (list reads no data), in words; "" when nothing does.
// list then exits with 1, as verify does.
std::string ListDamage(const ArchiveReport& report);

// What each of the report's `needs` is, a line each without its end: "entry 0
// \"app\" is dynamically linked: it starts only on a system with ...".
std::vector<std::string> NeedsLines(const ArchiveReport& report);

// Output of the list command (the damage is the caller's to report).
std::string FormatListText(const ArchiveReport& report);
std::string FormatListJson(const ArchiveReport& report);

// ---- verify.cpp

// Runs the loader's extraction of the archive into nothing, and reports every
// reason the loader would not unpack all entries, and every way the setup differs
// from what a writer makes, its loader included (a PE header checksum that is set
// must be that of the loader or of the whole setup). Warnings: what the setup does
// unlike what its publisher would want, though it unpacks (an entry marked to run
// that the loader cannot start, none marked at all, a long name). The loader is
// told by `shipped` when given. `destinationLength` is the length of the folder
// path the loader would put in front of each name, its separator included (0: not
// checked). A warning whose mend gives a field of create's request another value
// names the field by `fieldName` (by default FieldNoun, the library's words; the
// command line names its options). Throws Failure only when the file cannot be
// read at all.
ArchiveReport VerifyArchive(const std::string& path, const char* password, int destinationLength = 0,
                            const ProgressFn& progress = nullptr, const ShippedLoaders* shipped = nullptr,
                            const FieldNamer& fieldName = FieldNoun);

// ---- extract.cpp

struct ExtractResult {
    std::vector<std::string> files;  // in the order unpacked
    std::vector<std::string> run;    // names the loader would start, in order
};

// Unpacks with the loader's ExtractArchive into `directory`, which must be new or
// empty; starts nothing. When the extraction stops early, the Failure names the
// entry that stopped it and why, and `directory` keeps what the loader leaves; a
// protected setup without `password` is PasswordNeeded.
// `made` is told of each file the extraction made, whether it stopped early or not,
// by its path as the loader forms it (folder, backslash, name) and whether the
// loader would run it: for the caller to give it the modes an unpacker gives.
ExtractResult ExtractTo(const std::string& path, const std::string& directory, const char* password,
                        const ProgressFn& progress = nullptr,
                        const std::function<void(const std::string& path, bool run)>& made = nullptr);

}  // namespace pack
