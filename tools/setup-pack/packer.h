// setup-pack: makes setups (the loader with an archive appended) and checks them.
//
// The commands live in create.cpp (create) and, for list, verify and extract, in
// the library (tools/packlib/reading.h); main.cpp reads the command line.
#pragma once

#include "../../archive/archive.h"
#include "../packlib/errors.h"
#include "../packlib/executable.h"
#include "../packlib/reading.h"
#include "../packlib/rules.h"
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

// A loader's file name and where the packer looks for it; see FindStub.
extern const char* const OWN_TARGET;  // "native", "win64" or "win32": what the packer runs on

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

// The rules of entry names and passwords, in words (tools/packlib/rules.h). create
// takes a password that PasswordProblem passes for PASSWORD_PORTABLE, verify and
// extract one that it passes for PASSWORD_TYPED.
using pack::EntryNameProblem;
using pack::PasswordProblem;
using pack::SameEntryName;

// The loader for `target`, looked up from the folder `packerDir`:
//   1. for the packer's own target: setup-loader (setup-loader.exe on Windows);
//   2. setup-loader-<target>, with .exe for win32 and win64;
//   3. stubs/setup-loader-<target>, likewise;
//   4. ../lib/setup-pack/setup-loader-<target>, likewise (an installed packer).
// Returns the first that exists; else throws Failure naming every place looked at.
std::string FindStub(const std::string& target, const std::string& packerDir);

using pack::DescribeExecutable;
using pack::TargetOfExecutable;

// ---- list, verify, extract (tools/packlib/reading.h) --------------------------------

using pack::ArchiveReport;
using pack::EntryInfo;
using pack::ExtractResult;
using pack::ExtractTo;
using pack::FormatListJson;
using pack::FormatListText;
using pack::ListArchive;
using pack::LONG_NAME_WARNING;
using pack::Problem;
using pack::ProblemKind;
using pack::VerifyArchive;

}  // namespace packer
