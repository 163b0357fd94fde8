// SPDX-License-Identifier: Zlib
// The one check of a create request, and the one table of its words; see request.h.
#include "request.h"
#include "deflate/entries.h"
#include "messages.h"
#include "names.h"
#include "targets.h"

#include "../pe/pe.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <map>

namespace pack {

namespace {

// The row of one code: its name, the field it is about, the command line's exit
// status, its text (after the field's name; {limit}, {value} and {detail} stand for
// the note's own), and the sentence the packer says itself where that is not
// "<name> <text>" ({name:FIELD} names a field in the caller's words, {text} is the
// text). {NO_ENTRY_TO_RUN} and {OUTSIDE_ASCII} are the words of messages.h, which
// verify says too.
struct RequestText {
    RequestCode code;
    const char* name;
    const char* field;
    int status;
    const char* text;
    const char* sentence;  // nullptr: "<name> <text>"
};

const RequestText REQUEST_TEXTS[] = {
    {RequestCode::LEVEL_RANGE, "level-range", "level", 2, "must be {limit} (got \"{value}\")", nullptr},
    {RequestCode::THREADS_RANGE, "threads-range", "threads", 2, "must be {limit} (got \"{value}\")", nullptr},
    {RequestCode::OUTPUT_MISSING, "output-missing", "output", 2, "is missing: no setup to make is named",
     "no output named ({name:output} OUT)"},
    {RequestCode::FILES_MISSING, "files-missing", "files", 2, "is empty: there are no files to pack",
     "no files to pack"},
    {RequestCode::RUN_WITHOUT_FILES, "run-without-files", "run", 2,
     "marks \"{value}\" to start, but no files are named: the file must be listed too",
     "no files to pack: {name:run} marks one of the files to start, and the file must be listed too "
     "(create {name:output} OUT {name:run} {value} {value})"},
    {RequestCode::STUB_AND_TARGET, "stub-and-target", "stub", 2,
     "is named together with a target: name either a stub or a target", "give either {name:stub} or "
     "{name:target}, not both"},
    {RequestCode::TARGET_UNKNOWN, "target-unknown", "target", 2, "must be one of {limit} (got \"{value}\")",
     nullptr},
    {RequestCode::BRANDING_NOT_WINDOWS, "branding-not-windows", "icon", 2,
     "is for the Windows targets ({limit}), not for {value}",
     "{name:icon}, {name:version_info} and {name:execution_level} are for the Windows targets ({limit}), not "
     "for {value}"},
    {RequestCode::RUN_NO_ENTRY, "run-no-entry", "run", 2,
     "\"{value}\" names no entry (entries are named by the base names of the files)", nullptr},
    {RequestCode::EXECUTION_LEVEL_UNKNOWN, "execution-level-unknown", "execution_level", 2,
     "must be {limit} (got \"{value}\")", nullptr},
    {RequestCode::VERSION_INFO_FORM, "version-info-form", "version_info", 2, "takes KEY=VALUE (got \"{value}\")",
     nullptr},
    {RequestCode::VERSION_INFO_KEY, "version-info-key", "version_info", 2,
     "names an unknown key \"{detail}\" (keys: {limit})", "{name:version_info}: unknown key \"{detail}\" (keys: "
     "{limit})"},
    {RequestCode::VERSION_INFO_TWICE, "version-info-twice", "version_info", 2, "{detail} given more than once",
     nullptr},
    {RequestCode::VERSION_INFO_VALUE, "version-info-value", "version_info", 1, "{detail}: the value {limit}",
     nullptr},
    {RequestCode::VERSION_INFO_NO_VERSION, "version-info-no-version", "version_info", 2,
     "needs a version: add FileVersion=X.Y.Z.W (ProductVersion takes the same unless given)",
     "{name:version_info} needs a version: add {name:version_info} FileVersion=X.Y.Z.W (ProductVersion takes "
     "the same unless given)"},
    {RequestCode::PASSWORD_REFUSED, "password-refused", "password", 1, "is refused: {limit}", "{limit}"},
    {RequestCode::ENTRY_NAME, "entry-name", "files", 1, "names {value}, whose name \"{detail}\" {limit}",
     "{value}: the name \"{detail}\" {limit}"},
    {RequestCode::ENTRY_NAME_TWICE, "entry-name-twice", "files", 1,
     "names two files that would be entries named \"{detail}\" ({value}); {limit}",
     "two entries would be named \"{detail}\" ({value}); {limit}"},
    {RequestCode::OUTPUT_NOT_EXE, "output-not-exe", "output", 0,
     "{value} does not end in .exe, which Windows needs to start it as a program", "the output {text}"},
    {RequestCode::OUTPUT_EXE_NOT_WINDOWS, "output-exe-not-windows", "output", 0,
     "{value} ends in .exe, but it is {limit}, which Windows cannot start", "the output {text}"},
    {RequestCode::RUN_ORDER, "run-order", "run", 0,
     "marks programs in another order than the files': programs run in archive order: {detail}",
     "programs run in archive order, not in the order they were marked to run: {detail}"},
    {RequestCode::RUN_NOTHING, "run-nothing", "run", 0,
     "is empty: the setup will unpack its files and delete them again, starting nothing",
     "{NO_ENTRY_TO_RUN}: the setup will unpack its files and delete them again, starting nothing"},
    {RequestCode::NAME_NOT_ASCII, "name-not-ascii", "files", 0, "names \"{value}\", which {OUTSIDE_ASCII}",
     "the name \"{value}\" {OUTSIDE_ASCII}"},
    {RequestCode::NAME_LONG, "name-long", "files", 0, "names \"{value}\", which {limit}, and the entry would then fail",
     "the name \"{value}\" {limit}, and the entry would then fail"},
};

const RequestText& RowOf(RequestCode code) {
    for (const RequestText& row : REQUEST_TEXTS)
        if (row.code == code) return row;
    assert(!"every code has its row");
    return REQUEST_TEXTS[0];
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string Fill(const char* pattern, const RequestNote& n) {
    std::string s = pattern;
    s = ReplaceAll(s, "{NO_ENTRY_TO_RUN}", NO_ENTRY_TO_RUN);
    s = ReplaceAll(s, "{OUTSIDE_ASCII}", OUTSIDE_ASCII);
    s = ReplaceAll(s, "{text}", n.text);
    s = ReplaceAll(s, "{limit}", n.limit);
    s = ReplaceAll(s, "{detail}", n.detail);
    return ReplaceAll(s, "{value}", n.value);
}

RequestNote Note(RequestCode code, std::string limit, std::string value, std::string detail = "") {
    RequestNote n{code, RowOf(code).field, std::move(limit), std::move(value), "", std::move(detail)};
    n.text = Fill(RowOf(code).text, n);
    return n;
}

std::string Range(int low, int high) { return std::to_string(low) + " to " + std::to_string(high); }

// A number as written, within `low` to `high`; -1 when it is not one of them. A text
// longer than the largest number's digits is out of range, leading zeros and all.
int NumberIn(const std::string& text, int low, int high) {
    const bool digits = !text.empty() && text.size() <= std::to_string(high).size() &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return -1;
    const int n = std::stoi(text);
    return n >= low && n <= high ? n : -1;
}

std::string JoinedVersionKeys() {
    std::string keys;
    for (const std::string& k : pe::VersionKeys()) keys += (keys.empty() ? "" : ", ") + k;
    return keys;
}

bool EndsWithExe(const std::string& path) {
    const std::string name = FoldedName(EntryNameOfFile(path));
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
}

// What the loader of the request starts, as far as the table tells: UNKNOWN for a
// named stub (the caller that has read it says) or a target not in the table.
StartPlatform PlatformOfTarget(const CreateRequest& r, const std::string& ownTarget) {
    StartPlatform p;
    if (!r.stub.empty()) return p;
    const TargetInfo* t = FindTarget(r.target.empty() ? ownTarget : r.target);
    return t ? pack::PlatformOfTarget(*t) : p;
}

// The base name of the setup as the version block names it (on Windows, where
// programs end in .exe, also after '\\' or a drive's ':').
std::string OriginalFilenameOf(const CreateRequest& r, const std::string& ownTarget) {
    const std::string& out = r.outputUtf8.empty() ? r.output : r.outputUtf8;
    const TargetInfo* own = FindTarget(ownTarget);
    const size_t slash = out.find_last_of(own && own->IsWindows() ? "\\/:" : "/");
    return slash == std::string::npos ? out : out.substr(slash + 1);
}

void CheckVersionInfo(const CreateRequest& r, const std::string& ownTarget, std::vector<RequestNote>* refusals,
                      std::map<std::string, std::string>* version) {
    for (const std::string& item : r.versionInfo) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            refusals->push_back(Note(RequestCode::VERSION_INFO_FORM, "KEY=VALUE", item));
            return;
        }
        const std::string key = pe::CanonicalVersionKey(item.substr(0, eq));
        if (key.empty()) {
            refusals->push_back(Note(RequestCode::VERSION_INFO_KEY, JoinedVersionKeys(), item, item.substr(0, eq)));
            return;
        }
        if (version->count(key)) {
            refusals->push_back(Note(RequestCode::VERSION_INFO_TWICE, "", item, key));
            return;
        }
        (*version)[key] = item.substr(eq + 1);
    }
    if (version->empty()) return;
    // The version block names the file it was shipped as: the setup's own name.
    if (!version->count("OriginalFilename")) (*version)["OriginalFilename"] = OriginalFilenameOf(r, ownTarget);
    for (const auto& kv : *version) {
        const std::string problem = pe::VersionValueProblem(kv.first, kv.second);
        if (!problem.empty()) {
            refusals->push_back(Note(RequestCode::VERSION_INFO_VALUE, problem, kv.second, kv.first));
            return;
        }
    }
    // A version block of the publisher's own states one version: FileVersion and
    // ProductVersion, the one not given taking the other's value.
    const bool file = version->count("FileVersion") != 0, product = version->count("ProductVersion") != 0;
    if (!file && !product) {
        refusals->push_back(Note(RequestCode::VERSION_INFO_NO_VERSION, "FileVersion or ProductVersion", ""));
        return;
    }
    if (!file) (*version)["FileVersion"] = (*version)["ProductVersion"];
    if (!product) (*version)["ProductVersion"] = (*version)["FileVersion"];
}

// The files' names as entries, and the entries to run among them.
void CheckNames(const CreateRequest& r, std::vector<RequestNote>* refusals, std::vector<RequestNote>* warnings) {
    FoldedNames names;
    std::vector<std::string> entries;
    for (const std::string& file : r.files) {
        const std::string name = EntryNameOfFile(file);
        const size_t seen = names.Add(name, entries.size());
        if (seen != FoldedNames::NONE)
            refusals->push_back(Note(RequestCode::ENTRY_NAME_TWICE, OverUnpackWords("the second", "the first"),
                                     r.files[seen] + " and " + file, name));
        entries.push_back(name);
    }
    std::vector<size_t> runOrder;
    for (const std::string& name : r.run) {
        const size_t match = names.Find(name);
        if (match == FoldedNames::NONE) {
            refusals->push_back(Note(RequestCode::RUN_NO_ENTRY, "", name));
            continue;
        }
        if (std::find(runOrder.begin(), runOrder.end(), match) == runOrder.end()) runOrder.push_back(match);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string problem = EntryNameProblem(entries[i]);
        if (!problem.empty()) refusals->push_back(Note(RequestCode::ENTRY_NAME, problem, r.files[i], entries[i]));
    }
    for (size_t i = 1; i < runOrder.size(); ++i) {
        if (runOrder[i] < runOrder[i - 1]) {
            warnings->push_back(Note(RequestCode::RUN_ORDER, "", entries[runOrder[i]],
                                     Quoted(entries[runOrder[i]]) + " runs before " +
                                         Quoted(entries[runOrder[i - 1]])));
            break;
        }
    }
    if (r.run.empty()) warnings->push_back(Note(RequestCode::RUN_NOTHING, "", ""));
    for (const std::string& name : entries) {
        if (OutsideAscii(name)) warnings->push_back(Note(RequestCode::NAME_NOT_ASCII, "", name));
        const std::string longName = LongNameWarning(name);
        if (!longName.empty()) warnings->push_back(Note(RequestCode::NAME_LONG, longName, name.substr(0, 40) + "..."));
    }
}

}  // namespace

const char* RequestNote::Code() const { return RowOf(code).name; }
int RequestNote::Status() const { return RowOf(code).status ? RowOf(code).status : 1; }
bool RequestNote::IsWarning() const { return RowOf(code).status == 0; }
std::string RequestNote::Words(const std::string& name) const { return name + " " + text; }

std::string RequestNote::Sentence(const FieldNamer& name) const {
    const RequestText& row = RowOf(code);
    if (!row.sentence) return Words(name(field));
    std::string s = row.sentence;
    for (size_t at = s.find("{name:"); at != std::string::npos; at = s.find("{name:", at)) {
        const size_t end = s.find('}', at);
        const std::string named = name(s.substr(at + 6, end - at - 6));
        s.replace(at, end + 1 - at, named);
        at += named.size();
    }
    return Fill(s.c_str(), *this);
}

std::vector<RequestNote> OutputNameWarnings(const std::string& output, const StartPlatform& platform) {
    std::vector<RequestNote> warnings;
    if (platform.IsWindows() && !EndsWithExe(output)) warnings.push_back(Note(RequestCode::OUTPUT_NOT_EXE, "", output));
    if (platform.IsLinux() && EndsWithExe(output))
        warnings.push_back(Note(RequestCode::OUTPUT_EXE_NOT_WINDOWS, platform.Describe(), output));
    return warnings;
}

RequestCheck CheckCreateRequest(const CreateRequest& r, const std::string& ownTarget, CreateOptions* options) {
    RequestCheck check;
    std::vector<RequestNote>& refusals = check.refusals;
    int level = DEFAULT_LEVEL, threads = 1;
    if (r.level) {
        level = NumberIn(*r.level, 0, MAX_LEVEL);
        if (level < 0) refusals.push_back(Note(RequestCode::LEVEL_RANGE, Range(0, MAX_LEVEL), *r.level));
    }
    if (r.threads) {
        threads = NumberIn(*r.threads, 1, MAX_THREADS);
        if (threads < 0) refusals.push_back(Note(RequestCode::THREADS_RANGE, Range(1, MAX_THREADS), *r.threads));
    }
    if (r.output.empty()) refusals.push_back(Note(RequestCode::OUTPUT_MISSING, "", ""));
    if (r.files.empty() && r.run.empty()) refusals.push_back(Note(RequestCode::FILES_MISSING, "", ""));
    if (r.files.empty() && !r.run.empty()) refusals.push_back(Note(RequestCode::RUN_WITHOUT_FILES, "", r.run.front()));
    if (!r.stub.empty() && !r.target.empty()) refusals.push_back(Note(RequestCode::STUB_AND_TARGET, "", r.stub));
    const bool knownTarget = r.target.empty() || IsTarget(r.target);
    if (!knownTarget) refusals.push_back(Note(RequestCode::TARGET_UNKNOWN, TargetNames(), r.target));
    const std::string target = r.target.empty() ? ownTarget : r.target;
    const bool branding = !r.icon.empty() || !r.versionInfo.empty() || !r.executionLevel.empty();
    if (branding && r.stub.empty() && IsLinuxTarget(target)) {
        RequestNote n = Note(RequestCode::BRANDING_NOT_WINDOWS, WindowsTargetNames(", "), target);
        n.field = !r.icon.empty() ? "icon" : !r.versionInfo.empty() ? "version_info" : "execution_level";
        refusals.push_back(n);
    }
    if (!r.files.empty()) CheckNames(r, &refusals, &check.warnings);
    // The entries to run come before the Windows branding, as the command line has always told them.
    std::string executionLevel;
    if (!r.executionLevel.empty()) {
        executionLevel = pe::CanonicalExecutionLevel(r.executionLevel);
        if (executionLevel.empty())
            refusals.push_back(Note(RequestCode::EXECUTION_LEVEL_UNKNOWN, pe::ExecutionLevelNames(), r.executionLevel));
    }
    std::map<std::string, std::string> version;
    CheckVersionInfo(r, ownTarget, &refusals, &version);
    if (r.password) {
        const std::string problem = PasswordProblem(*r.password);
        if (!problem.empty()) refusals.push_back(Note(RequestCode::PASSWORD_REFUSED, problem, ""));
    }
    // A usage refusal comes before the work's own, as the command line reads its options first.
    std::stable_sort(refusals.begin(), refusals.end(),
                     [](const RequestNote& a, const RequestNote& b) { return a.Status() > b.Status(); });

    std::vector<RequestNote> named = OutputNameWarnings(r.output, PlatformOfTarget(r, ownTarget));
    check.warnings.insert(check.warnings.begin(), named.begin(), named.end());
    if (r.strict) refusals.insert(refusals.end(), check.warnings.begin(), check.warnings.end());

    if (options && refusals.empty()) {
        options->output = r.output;
        options->outputUtf8 = r.outputUtf8;
        options->stub = r.stub;
        options->target = r.target;
        options->password = r.password;
        options->level = level;
        options->threads = threads;
        options->run = r.run;
        options->files = r.files;
        options->icon = r.icon;
        options->versionInfo = version;
        options->executionLevel = executionLevel;
    }
    return check;
}

CreateRequest RequestOf(const CreateOptions& o) {
    CreateRequest r;
    r.output = o.output;
    r.outputUtf8 = o.outputUtf8;
    r.stub = o.stub;
    r.target = o.target;
    r.level = std::to_string(o.level);
    r.threads = std::to_string(o.threads);
    r.run = o.run;
    r.files = o.files;
    r.password = o.password;
    r.icon = o.icon;
    for (const auto& kv : o.versionInfo) r.versionInfo.push_back(kv.first + "=" + kv.second);
    r.executionLevel = o.executionLevel;
    return r;
}

std::string RequestCheckJson(const RequestCheck& check) {
    std::string s = "{\"refusals\": [";
    const auto notes = [&](const std::vector<RequestNote>& list) {
        for (size_t i = 0; i < list.size(); ++i) {
            const RequestNote& n = list[i];
            s += std::string(i ? ",\n  " : "\n  ") + "{\"code\": " + JsonText(n.Code()) + ", \"field\": " +
                 JsonText(n.field) + ", \"limit\": " + JsonText(n.limit) + ", \"value\": " + JsonText(n.value) +
                 ", \"text\": " + JsonText(n.text) + "}";
        }
    };
    notes(check.refusals);
    s += "],\n \"warnings\": [";
    notes(check.warnings);
    return s + "]}\n";
}

std::string FieldNoun(const std::string& field) {
    static const std::map<std::string, std::string> nouns = {
        {"output", "the output"},        {"target", "the target"},
        {"stub", "the stub"},            {"files", "the files"},
        {"run", "the entries to run"},   {"level", "the level"},
        {"threads", "the number of threads"}, {"password", "the password"},
        {"icon", "the icon"},            {"version_info", "the version information"},
        {"execution_level", "the execution level"}};
    const auto it = nouns.find(field);
    return it == nouns.end() ? field : it->second;
}

}  // namespace pack
