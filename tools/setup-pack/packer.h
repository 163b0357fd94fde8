// setup-pack: makes setups (the loader with an archive appended) and checks them.
//
// The command line only: main.cpp reads it (options and messages), host.cpp gives
// packlib's create (tools/packlib/create.h) the system and the progress bar, and
// reading.cpp does list, verify and extract. Reading goes through the loader's own
// archive code, so that what the packer reports is what the loader will do.
#pragma once

#include "../../archive/archive.h"
#include "../packlib/packlib.h"

#include <cstdint>
#include <memory>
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

// ---- create (tools/packlib/create.h) -----------------------------------------------

using pack::CreateOptions;
using pack::CreateResult;
using pack::DescribeExecutable;
using pack::EntryNameProblem;
using pack::LONG_NAME_WARNING;
using pack::PasswordProblem;
using pack::SameEntryName;
using pack::TargetOfExecutable;

// "native", "win64" or "win32": what the packer runs on.
extern const char* const OWN_TARGET;

class Progress;

// Making a setup from the command line: the system calls of sys.h, warnings on
// stderr and the progress bar.
class SystemHost : public pack::CreateHost {
public:
    SystemHost();
    ~SystemHost() override;
    std::string OwnTarget() const override;
    std::string PackerPath() const override;
    const char* ExecutableSuffix() const override;
    std::string CreateTempBeside(const std::string& target) override;
    void ReplaceFile(const std::string& from, const std::string& to) override;
    void MakeExecutable(const std::string& path) override;
    void RemoveOnInterrupt(const char* path) override;
    bool Interrupted() override;
    void Warn(const std::string& message) override;
    void StartProgress(uint64_t total) override;
    void Advance(uint64_t bytes) override;
    void EndProgress() override;

private:
    std::unique_ptr<Progress> progress_;
};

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

}  // namespace packer
