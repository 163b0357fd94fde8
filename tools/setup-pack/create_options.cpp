// SPDX-License-Identifier: Zlib
// create's options as the command line gives them, checked in the words that name
// them, before the library makes the setup (packer.h).
#include "packer.h"
#include "sys.h"

#include "../packlib/targets.h"
#include "../pe/pe.h"

namespace cli {

using pack::Failure;
using pack::UsageError;

namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string Got(const std::optional<std::string>& text) { return text ? " (got " + Quoted(*text) + ")" : ""; }

}  // namespace

void CheckCreateCommand(CreateCommand* c, const pack::CreateHost& host) {
    pack::CreateOptions& o = c->options;
    if (o.level < 0 || o.level > pack::MAX_LEVEL)
        throw UsageError("create: --level must be 0 to " + std::to_string(pack::MAX_LEVEL) + Got(c->levelText));
    if (o.threads < 1 || o.threads > pack::MAX_THREADS)
        throw UsageError("create: --threads must be 1 to " + std::to_string(pack::MAX_THREADS) + Got(c->threadsText));
    if (o.output.empty()) throw UsageError("create: no output named (-o OUT)");
    if (o.files.empty())
        throw UsageError(o.run.empty() ? "create: no files to pack"
                                       : "create: no files to pack: --run marks one of the files to start, and "
                                         "the file must be listed too (create -o OUT --run " + o.run.front() + " " +
                                         o.run.front() + ")");
    if (!o.stub.empty() && !o.target.empty()) throw UsageError("create: give either --stub or --target, not both");
    if (!o.target.empty() && !pack::IsTarget(o.target))
        throw UsageError("create: --target must be one of " + pack::TargetNames() + " (got " + Quoted(o.target) +
                         ")");
    const std::string target = o.target.empty() ? host.OwnTarget() : o.target;
    const bool branding = !o.icon.empty() || !c->versionItems.empty() || !c->executionLevel.empty();
    if (branding && o.stub.empty() && pack::IsLinuxTarget(target))
        throw UsageError("create: --icon, --version-info and --execution-level are for the Windows "
                         "targets (win32, win64), not for " + target);

    // Each --run names one of the files, by its base name, as the loader compares
    // names (A-Z folded).
    pack::FoldedNames names;
    for (size_t i = 0; i < o.files.size(); ++i) names.Add(pack::EntryNameOfFile(o.files[i]), i);
    for (const std::string& name : o.run)
        if (names.Find(name) == pack::FoldedNames::NONE)
            throw UsageError("create: --run " + Quoted(name) + " names no entry (entries are named by "
                             "the base names of the files)");

    if (!c->executionLevel.empty()) {
        o.executionLevel = pack::pe::CanonicalExecutionLevel(c->executionLevel);
        if (o.executionLevel.empty())
            throw UsageError("create: --execution-level must be asInvoker, highestAvailable or "
                             "requireAdministrator (got " + Quoted(c->executionLevel) + ")");
    }
    o.versionInfo.clear();
    for (const std::string& item : c->versionItems) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos)
            throw UsageError("create: --version-info takes KEY=VALUE (got " + Quoted(item) + ")");
        const std::string key = pack::pe::CanonicalVersionKey(item.substr(0, eq));
        if (key.empty()) {
            std::string keys;
            for (const std::string& k : pack::pe::VersionKeys()) keys += (keys.empty() ? "" : ", ") + k;
            throw UsageError("create: --version-info: unknown key " + Quoted(item.substr(0, eq)) + " (keys: " +
                             keys + ")");
        }
        if (o.versionInfo.count(key)) throw UsageError("create: --version-info " + key + " given more than once");
        o.versionInfo[key] = item.substr(eq + 1);
    }
    for (const auto& kv : o.versionInfo) {
        const std::string problem = pack::pe::VersionValueProblem(kv.first, kv.second);
        if (!problem.empty()) throw Failure("--version-info " + kv.first + ": the value " + problem);
    }
    if (!o.versionInfo.empty() && !o.versionInfo.count("FileVersion") && !o.versionInfo.count("ProductVersion"))
        throw UsageError("create: --version-info needs a version: add --version-info FileVersion=X.Y.Z.W "
                         "(ProductVersion takes the same unless given)");
}

}  // namespace cli
