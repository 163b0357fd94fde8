// setup-pack: makes setups (the loader with an archive appended) and checks them.
//
// The commands live in create.cpp (create) and reading.cpp (list, verify, extract);
// main.cpp reads the command line. Reading goes through the loader's own archive
// code, so that what the packer reports is what the loader will do.
#pragma once

#include "../../archive/archive.h"
#include "../packlib/errors.h"
#include "../packlib/writer.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace packer {

using pack::Failure;
using pack::UsageError;

// "setup-pack: warning: ..." on stderr.
void Warn(const std::string& message);
// "setup-pack: note: ..." on stderr: something the user should know, not a fault.
void Note(const std::string& message);

// ---- create ------------------------------------------------------------------------

// ---- targets -----------------------------------------------------------------------

// A loader's file name and where the packer looks for it; see FindStub.
extern const char* const OWN_TARGET;  // "native", "win64" or "win32": what the packer runs on
// What `native` stands for: the static Linux loader for the processor the packer
// was built for ("linux-x64" or "linux-arm64").
extern const char* const OWN_LINUX_TARGET;

struct TargetInfo {
    std::string name;         // as --target takes it
    std::string suffix;       // of its loader's file name: ".exe" or ""
    std::string description;  // the kind of program its loader is: "Linux x86-64"
    uint32_t elfMachine;      // e_machine of its Linux loader, 0 when not one machine's
};

// Every --target, in the order the help names them.
const std::vector<TargetInfo>& Targets();
bool IsTarget(const std::string& name);
// native, linux-x64, linux-arm64: loaders that carry no Windows resources.
bool IsLinuxTarget(const std::string& name);
// "native, linux-x64, ...", for messages.
std::string TargetNames();
// `native` as the target it stands for; any other name as it is.
std::string ResolveTarget(const std::string& name);
std::string TargetDescription(const std::string& name);
// setup-loader-<target>, with .exe for win32 and win64.
std::string LoaderFileName(const std::string& target);

struct CreateOptions {
    std::string output;
    std::string stub;     // --stub FILE; empty: look up the loader for `target`
    std::string target;   // --target; empty: OWN_TARGET
    std::optional<std::string> password;
    int level = 6;                   // see docs/packer.md for why 6
    int threads = 1;                 // compressing threads; the bytes made do not depend on it
    std::vector<std::string> run;    // --run NAME, as given
    std::vector<std::string> files;  // in archive order
    std::string packerPath;          // where the packer runs from (the stub lookup starts there)

    // Branding of a Windows loader (see pack::pe::Brand); all empty: the loader as it is.
    std::string icon;                      // --icon FILE.ico
    std::vector<std::string> versionInfo;  // --version-info KEY=VALUE, in UTF-8
    std::string outputUtf8;                // OUT in UTF-8 (OriginalFilename); empty: `output`
    std::string executionLevel;            // --execution-level LEVEL
};

struct CreateResult {
    std::string stub;                 // the stub file used
    uint64_t size = 0;                // bytes of the finished setup
    std::vector<ArchiveEntry> records;
};

// Checks everything, then writes the setup to a temporary file beside the output and
// moves it into place. Nothing is written before every check has passed, and nothing
// stays behind on a failure. Throws Failure or UsageError.
CreateResult RunCreate(const CreateOptions& options);

// Why `name` cannot be an entry name, or "" when it can: empty, longer than 259
// bytes, holding a folder separator, or refused by the loader (IsSafeEntryName).
std::string EntryNameProblem(const std::string& name);

// Whether two entry names would be the same file on Windows: equal when the letters
// 'A' to 'Z' are taken as 'a' to 'z' (the case folding the loader knows).
bool SameEntryName(const std::string& a, const std::string& b);

// Why `password` cannot protect a setup, or "": it must be 1 to 39 bytes of
// printable ASCII (0x20 to 0x7E).
std::string PasswordProblem(const std::string& password);

// The loader for `target`, looked up from the folder `packerDir`:
//   1. for the packer's own target: setup-loader (setup-loader.exe on Windows), the
//      loader built along with it;
//   2. setup-loader-<target>, with .exe for win32 and win64;
//   3. stubs/setup-loader-<target>, likewise;
//   4. ../lib/setup-pack/setup-loader-<target>, likewise (an installed packer).
// For `native`, 2 to 4 are looked at first for the target it stands for
// (setup-loader-linux-x64 on x86-64), then for setup-loader-native.
// Returns the first that exists; else throws Failure naming every place looked at.
std::string FindStub(const std::string& target, const std::string& packerDir);

// A short description of an executable's kind from its first bytes: "Windows x64
// program", "Windows x86 program", "Linux x86-64 program", "Linux arm64 program"
// (and so for other ELF machines; "Linux program for ELF machine N" for one not
// known by name), or "" when not recognised.
std::string DescribeExecutable(const pack::Bytes& head);
// The target ("win64", "win32", "linux-x64", "linux-arm64") that an executable's
// bytes suit, or "".
std::string TargetOfExecutable(const pack::Bytes& head);

// ---- list, verify, extract ---------------------------------------------------------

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

// Reads the archive the way the loader does, with the loader's reader, password gate
// and inflate driver, into memory, and reports every reason the loader would not
// unpack all entries, and every way the setup differs from what a writer makes.
// `destinationLength` is the length of the folder path the loader would put in front
// of each name, its separator included (0: not checked). Throws Failure only when the
// file cannot be read at all.
ArchiveReport VerifyArchive(const std::string& path, const char* password,
                            int destinationLength = 0);

struct ExtractResult {
    std::vector<std::string> files;  // in the order unpacked
    std::vector<std::string> run;    // names the loader would start, in order
};

// Unpacks through the loader's ExtractArchive into `directory`, which must be new or
// empty; starts nothing. Throws Failure.
ExtractResult ExtractTo(const std::string& path, const std::string& directory,
                        const char* password);

// Output of the list command.
std::string FormatListText(const ArchiveReport& report);
std::string FormatListJson(const ArchiveReport& report);

// Names longer than this may not fit behind the loader's temporary folder on Windows
// (typically C:\Users\<name>\AppData\Local\Temp\TMPxxxx.tmp\, about 60 bytes).
const size_t LONG_NAME_WARNING = 195;

}  // namespace packer
