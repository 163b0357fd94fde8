// SPDX-License-Identifier: Zlib
// Making a setup from files: the options, every check made of them, and the run
// that writes the setup beside its place and moves it there when whole. What it
// needs of the system and of the user in front of it comes through CreateHost.
#pragma once

#include "../../archive/archive.h"
#include "entry.h"
#include "errors.h"
#include "progress.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pack {

struct CreateOptions {
    std::string output;
    std::string stub;     // --stub FILE; empty: look up the loader for `target`
    std::string target;   // --target; empty: the host's own target
    std::optional<std::string> password;
    int level = DEFAULT_LEVEL;       // 0 to MAX_LEVEL
    int threads = 1;                 // compressing threads, 1 to MAX_THREADS; the bytes made do not depend on it
    std::vector<std::string> run;    // the entries to start, each the name of one of the files (A-Z folded)
    std::vector<std::string> files;  // in archive order

    // Branding of a Windows loader (see pack::pe::Brand); all empty: the loader as it is.
    std::string icon;                                // an .ico file
    // Version strings in UTF-8, by their keys as pe::VersionKeys spells them.
    std::map<std::string, std::string> versionInfo;
    std::string outputUtf8;                          // `output` in UTF-8 (OriginalFilename); empty: `output`
    std::string executionLevel;                      // as pe::CanonicalExecutionLevel spells it
};

struct CreateResult {
    std::string stub;                 // the stub file used
    uint64_t size = 0;                // bytes of the finished setup
    std::vector<ArchiveEntry> records;
};

// What making a setup asks of the system it runs on and of the user interface. The
// system's calls throw Failure when they cannot do their work.
class CreateHost {
public:
    virtual ~CreateHost() = default;

    // "native", "win64" or "win32": what the packer runs on, whose loader it takes
    // unless told otherwise.
    virtual std::string OwnTarget() const = 0;
    // The packer's own executable file; its loaders are looked up beside it.
    virtual std::string PackerPath() const = 0;
    // The suffix of executable files on this system ("" or ".exe").
    virtual const char* ExecutableSuffix() const = 0;
    // A new, empty file of its own in the folder of `target`; its path.
    virtual std::string CreateTempBeside(const std::string& target) = 0;
    // Puts `from` in the place of `to` in one step.
    virtual void ReplaceFile(const std::string& from, const std::string& to) = 0;
    virtual void MakeExecutable(const std::string& path) = 0;
    // While set, an interrupt must not leave `path` behind; nullptr clears it.
    virtual void RemoveOnInterrupt(const char* path) = 0;
    // Whether an interrupt is waiting; the run stops ("interrupted") when it is.
    virtual bool Interrupted() = 0;

    // Something the user should know of the setup being made, which is made all the
    // same. Every warning comes once every check has passed and before anything is
    // written, so a host may refuse one by throwing Failure, and nothing is left
    // behind; or hold it until the run has ended.
    virtual void Warn(const std::string& message) = 0;
    // How the warnings name a field of the request (RequestNote's names:
    // "execution_level") where their mend gives it another value: by default in
    // the library's words (FieldNoun, request.h: "the execution level"); the command
    // line names its options.
    virtual std::string FieldName(const std::string& field) const;
};

// The name a file is packed under: its base name.
std::string EntryNameOfFile(const std::string& path);

// Checks everything, then writes the setup to a temporary file beside the output and
// moves it into place. The stub, named or looked up, must be a loader: a PE or ELF
// executable (NotALoader) without an archive. Nothing is written before every
// check has passed, and nothing stays behind on a failure. Throws Failure; the
// options are the caller's to check in its own words first (the command line's
// are tools/setup-pack/create_options.cpp): what it lets through is refused here
// too, in words that name no option. A loader that cannot be found is
// LoaderNotFound.
// `progress` (may be empty) is told the input bytes packed of all the files'.
CreateResult RunCreate(const CreateOptions& options, CreateHost* host, const ProgressFn& progress = nullptr);

// The loader for `target`, looked up from the folder `packerDir`; `native` looks for
// the static Linux loader it stands for (setup-loader-linux-x64 on x86-64):
//   1. for a Windows packer's own target only: setup-loader.exe, built with it;
//   2. setup-loader-<target>, with .exe for win32 and win64;
//   3. stubs/setup-loader-<target>, likewise;
//   4. ../lib/setup-pack/setup-loader-<target>, likewise (an installed packer).
// A Linux packer never takes the setup-loader beside it: a native build's links
// that machine's C library. Returns the first that exists; else throws Failure
// naming every place looked at.
std::string FindStub(const std::string& target, const std::string& packerDir, const CreateHost& host);

}  // namespace pack
