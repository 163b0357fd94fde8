// SPDX-License-Identifier: Zlib
// setup-pack: makes setups (the loader with an archive appended) and checks them.
//
// The command line only, in namespace cli (the library is namespace pack):
// main.cpp reads it (options and messages), host.cpp gives packlib's create
// (tools/packlib/create.h) the system, progress.cpp draws the bar of every
// command's progress. list, verify and extract are packlib's too
// (tools/packlib/reading.h), and read a setup through the loader's own extraction.
#pragma once

#include "../../archive/archive.h"
#include "../packlib/packlib.h"
#include "../packlib/request.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cli {

// "setup-pack: warning: ..." on stderr.
void Warn(const std::string& message);
// "setup-pack: note: ..." on stderr: something the user should know, not a fault.
void Note(const std::string& message);


// Every check of create's options that needs no file (pack::CheckCreateRequest) of
// the request as the command line gives it, in the words of the command line
// (UsageError: exit status 2; Failure: 1); fills `options` from it
// (create_options.cpp). The request is strict only for --check: create itself
// refuses the warnings as the host is told them, once its files have been read.
void CheckCreateCommand(const pack::CreateRequest& request, const pack::CreateHost& host,
                        pack::CreateOptions* options);

// A field of the request by the option that gives it: "--level", "-o", "FILE".
std::string OptionName(const std::string& field);
// A refusal of the check as create says it: the exit status and the words after
// "setup-pack: " (usage) or "setup-pack: error: " (the work's).
struct CommandLineRefusal {
    int status;
    std::string words;
};
CommandLineRefusal WordsOf(const pack::RequestNote& note);

// Making a setup from the command line (pack::RunCreate): the system calls of
// sys.h and warnings on stderr (its progress goes to a ProgressFeed). Warnings
// are held until the setup is made (TellWarnings), so that a run that fails says
// only why. A strict host refuses what would be a warning: Warn throws
// pack::Failure, and since every warning comes before anything is written,
// nothing is.
class SystemHost : public pack::CreateHost {
public:
    explicit SystemHost(bool strict = false);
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
    std::string FieldName(const std::string& field) const override;  // OptionName
    // Puts the warnings held on stderr.
    void TellWarnings();

private:
    bool strict_;
    std::vector<std::string> warnings_;
};

}  // namespace cli
