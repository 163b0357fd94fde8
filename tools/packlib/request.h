// SPDX-License-Identifier: Zlib
// The one check of a request to make a setup: every rule of create's options that
// needs no file (the level's and the threads' ranges, the output, the target and the
// stub, the files' names and the entries to run, the version information, the
// execution level, the password given as text, branding only for Windows targets).
// It returns structured refusals and warnings (a code, the request's field, the
// limit, the value given) whose words come from one table, REQUEST_TEXTS in
// request.cpp; the command line, the CMake package (through `create --check --json`)
// and RunCreate each name the fields in their own words. Nothing else checks the
// same things again.
#pragma once

#include "create.h"
#include "startable.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pack {

// How a caller names the request's fields (`field` as RequestNote has it:
// "execution_level") in its own words: FieldNoun, the library's ("the execution
// level"); the command line's options ("--execution-level"); the CMake package's
// arguments.
using FieldNamer = std::function<std::string(const std::string& field)>;

// A mend that gives a field of the request a value, worded by the one who names the
// fields: "the execution level requireAdministrator", "--execution-level
// requireAdministrator". The packer's own checks propose it where a setup needs
// another request (the Windows checks, windows_checks.h).
struct FieldMend {
    std::string field;  // as RequestNote names it: "execution_level"
    std::string value;  // as the request takes it: "requireAdministrator"
    std::string Words(const FieldNamer& name) const { return name(field) + " " + value; }
};

// A request as its caller has it, before any check: numbers as written.
struct CreateRequest {
    std::string output;
    std::string outputUtf8;  // `output` in UTF-8 (OriginalFilename); empty: `output`
    std::string stub;        // empty: the loader of `target`
    std::string target;      // empty: the packer's own
    std::optional<std::string> level, threads;  // as written; none: the defaults
    std::vector<std::string> run;
    std::vector<std::string> files;
    // A password given as text; none: none at all, or one still in its file.
    std::optional<std::string> password;
    std::string icon;                      // the .ico file, not opened here
    std::vector<std::string> versionInfo;  // KEY=VALUE, in UTF-8
    std::string executionLevel;            // as written; empty: none
    bool strict = false;                   // the warnings are refusals
};

// Every refusal and warning the check makes, each the key of one row of REQUEST_TEXTS.
enum class RequestCode {
    LEVEL_RANGE,
    THREADS_RANGE,
    OUTPUT_MISSING,
    FILES_MISSING,
    RUN_WITHOUT_FILES,
    STUB_AND_TARGET,
    TARGET_UNKNOWN,
    BRANDING_NOT_WINDOWS,
    RUN_NO_ENTRY,
    EXECUTION_LEVEL_UNKNOWN,
    VERSION_INFO_FORM,
    VERSION_INFO_KEY,
    VERSION_INFO_TWICE,
    VERSION_INFO_VALUE,
    VERSION_INFO_NO_VERSION,
    PASSWORD_REFUSED,
    ENTRY_NAME,
    ENTRY_NAME_TWICE,
    // Warnings.
    OUTPUT_NOT_EXE,
    OUTPUT_EXE_NOT_WINDOWS,
    RUN_ORDER,
    RUN_NOTHING,
    NAME_NOT_ASCII,
    NAME_LONG,
};

// One refusal or warning. `text` follows the field's name in a sentence: the
// message is "<name> <text>" (`--level must be 0 to 12 (got "13")`, `LEVEL must be
// ...`, `the level must be ...`); it names no option.
struct RequestNote {
    RequestCode code;
    std::string field;  // output, target, stub, files, run, level, threads, password, icon,
                        // version_info, execution_level
    std::string limit;  // the rule's bound or list: "0 to 12"; may be ""
    std::string value;  // the value given, as given; may be ""
    std::string text;
    std::string detail;  // a further particular some sentences name (a key, an entry name)

    // "level-range", as the JSON and the tests name it.
    const char* Code() const;
    // Exit status of the command line that refuses it: 2 for a value the command
    // line cannot take, 1 for one that the packer's work refuses.
    int Status() const;
    // A warning (a refusal only under strict).
    bool IsWarning() const;
    // "<name> <text>".
    std::string Words(const std::string& name) const;
    // The sentence the packer says itself (the command line, RunCreate's warnings):
    // some rows have one of their own, in which `name(field)` names fields;
    // otherwise Words(name(field)).
    std::string Sentence(const FieldNamer& name) const;
};

struct RequestCheck {
    std::vector<RequestNote> refusals;
    std::vector<RequestNote> warnings;
    bool Refused() const { return !refusals.empty(); }
};

// Checks `request` for a packer whose own target is `ownTarget` ("native", "win64" or
// "win32"), reading no file. The output's name is checked against the system of the
// target's table row (nothing, for a named stub). With `strict`, every warning is a
// refusal too. When nothing is refused and `options` is given, fills it: the
// numbers, and the whole version information (OriginalFilename from the output,
// the version not given from the other).
RequestCheck CheckCreateRequest(const CreateRequest& request, const std::string& ownTarget,
                                CreateOptions* options = nullptr);

// The warnings of a setup named `output` whose loader starts what `platform` says:
// a Windows program ends in .exe, a Linux one does not.
std::vector<RequestNote> OutputNameWarnings(const std::string& output, const StartPlatform& platform);

// The request that `options` stand for, so that RunCreate checks them as given.
CreateRequest RequestOf(const CreateOptions& options);

// The check as one JSON object: {"refusals": [...], "warnings": [...]}, each note
// {"code", "field", "limit", "value", "text"}.
std::string RequestCheckJson(const RequestCheck& check);

// The library's names of the fields, for RunCreate's words: "the level".
std::string FieldNoun(const std::string& field);

}  // namespace pack
