// SPDX-License-Identifier: Zlib
// Making a setup: checks every input, then writes the setup in one pass.
#include "create.h"
#include "executable.h"
#include "targets.h"
#include "messages.h"
#include "startable.h"
#include "windows_checks.h"
#include "writer.h"

#include "../../crypto/crypto.h"
#include "../pe/pe.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace fs = std::filesystem;

namespace pack {

namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// `what` names the file in front of its path: "the stub ".
pack::Bytes ReadWhole(const std::string& path, const std::string& what) {
    errno = 0;
    std::ifstream f(path, std::ios::binary);
    if (!f) throw Failure(WithReason("cannot open " + what + path, errno));
    pack::Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) throw Failure(WithReason("cannot read " + what + path, errno));
    return bytes;
}

// The first `limit` bytes of the file to pack at `path` (fewer when it is shorter);
// opening it also tells, before anything is written, that it can be read.
pack::Bytes ReadHead(const std::string& path, size_t limit) {
    errno = 0;
    std::ifstream f(path, std::ios::binary);
    if (!f) throw Failure(WithReason("cannot open " + path, errno));
    pack::Bytes head(limit);
    f.read(reinterpret_cast<char*>(head.data()), (std::streamsize)limit);
    if (f.bad()) throw Failure(WithReason("cannot read " + path, errno));
    head.resize((size_t)f.gcount());
    return head;
}

bool EndsWithExe(const std::string& path) {
    const std::string name = FoldedName(fs::path(path).filename().string());
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
}

// Why no file can be made at `output` as far as its folder tells, or "": the folder
// is missing, or something on the way to it is a file.
std::string OutputFolderProblem(const std::string& output) {
    std::error_code ec;
    const fs::path folder = fs::absolute(output, ec).parent_path();
    if (fs::is_directory(folder, ec)) return "";
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        const fs::file_status st = fs::status(p, ec);
        if (fs::exists(st)) {
            if (!fs::is_directory(st)) return p.string() + " is a file, not a folder";
            break;
        }
        if (p == p.parent_path()) break;
    }
    return "the folder " + folder.string() + " does not exist";
}


// The entries, from the files in archive order: each named by its base name, read
// from the file, at the level asked for. Every file is opened once here, so that
// one that cannot be read stops the run before anything is written; the heads of
// the programs to run are checked against what the loader of `platform` starts.
// What would not make a setup fail goes into `warnings`.
std::vector<Entry> PlanEntries(const CreateOptions& o, const StartPlatform& platform,
                               std::vector<std::string>* warnings) {
    std::vector<Entry> plan;
    FoldedNames names;
    for (const std::string& file : o.files) {
        RequireFile(file, "");
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) throw Failure(file + " is not a regular file");
        const uintmax_t size = fs::file_size(file, ec);
        if (ec) throw Failure("cannot read the size of " + file + ": " + ec.message());
        if (size > 0xFFFFFFFFull)
            throw Failure(file + " is " + std::to_string(size) +
                          " bytes long; an entry must stay below 4 GiB");
        Entry e;
        e.label = file;
        e.name = EntryNameOfFile(file);
        e.size = size;
        e.level = o.level;
        e.open = [file] { return OpenFileReader(file); };
        const std::string problem = EntryNameProblem(e.name);
        if (!problem.empty()) throw Failure(file + ": the name " + Quoted(e.name) + " " + problem);
        const size_t seen = names.Add(e.name, plan.size());
        if (seen != FoldedNames::NONE)
            throw Failure("two entries would be named " + Quoted(e.name) + " (" + plan[seen].label + " and " + file +
                          "); " + OverUnpackWords("the second", "the first"));
        plan.push_back(e);
    }

    std::vector<size_t> runOrder;
    for (const std::string& name : o.run) {
        const size_t match = names.Find(name);
        if (match == FoldedNames::NONE)
            throw Failure("the entry " + Quoted(name) + " to run is none of the files (entries are named by "
                          "the base names of the files)");
        if (!plan[match].run) runOrder.push_back(match);
        plan[match].run = true;
    }
    for (size_t i = 1; i < runOrder.size(); ++i) {
        if (runOrder[i] < runOrder[i - 1]) {
            warnings->push_back("programs run in archive order, not in the order they were marked to run: " +
                 Quoted(plan[runOrder[i]].name) + " runs before " +
                 Quoted(plan[runOrder[i - 1]].name));
            break;
        }
    }

    if (o.run.empty())
        warnings->push_back("no entry is marked to run: the setup will unpack its files and delete them again, "
                            "starting nothing");
    for (size_t i = 0; i < plan.size(); ++i) {
        const Entry& e = plan[i];
        const Bytes head = ReadHead(o.files[i], e.run ? START_CHECK_BYTES : 0);
        const std::string problem = e.run ? StartProblem(platform, e.name, head, e.size) : "";
        if (!problem.empty())
            warnings->push_back("the entry " + Quoted(e.name) + " is marked to run, but " + problem);
    }

    for (const Entry& e : plan) {
        bool ascii = true;
        for (unsigned char c : e.name) ascii = ascii && c < 0x80;
        if (!ascii)
            warnings->push_back("the name " + Quoted(e.name) + " holds bytes outside ASCII; the loader takes "
                 "names in the Windows ANSI code page, where they may read differently");
        const std::string longName = LongNameWarning(e.name);
        if (!longName.empty())
            warnings->push_back("the name " + Quoted(e.name.substr(0, 40) + "...") + " " + longName +
                       ", and the entry would then fail");
    }
    return plan;
}

// The branding asked for by the options, checked; Any() is false when none was asked for.
pack::pe::Branding PlanBranding(const CreateOptions& o, const CreateHost& host) {
    pack::pe::Branding b;
    b.executionLevel = o.executionLevel;
    if (!b.executionLevel.empty() && pack::pe::CanonicalExecutionLevel(b.executionLevel) != b.executionLevel)
        throw Failure("the execution level " + Quoted(b.executionLevel) + " is none of asInvoker, "
                      "highestAvailable and requireAdministrator");
    for (const auto& kv : o.versionInfo) {
        if (pack::pe::CanonicalVersionKey(kv.first) != kv.first)
            throw Failure("the version information has no key " + Quoted(kv.first));
        b.version[kv.first] = kv.second;
    }
    // The version block names the file it was shipped as: the setup's own name.
    if (!b.version.empty() && !b.version.count("OriginalFilename")) {
        const std::string& out = o.outputUtf8.empty() ? o.output : o.outputUtf8;
        // Its base name (on Windows, where programs end in .exe, also after '\\' or a drive's ':').
        const size_t slash = out.find_last_of(host.ExecutableSuffix()[0] ? "\\/:" : "/");
        b.version["OriginalFilename"] = slash == std::string::npos ? out : out.substr(slash + 1);
    }
    for (const auto& kv : b.version) {
        const std::string problem = pack::pe::VersionValueProblem(kv.first, kv.second);
        if (!problem.empty()) throw Failure("the version information's " + kv.first + ": the value " + problem);
    }
    // A version block of the publisher's own states one version: FileVersion and
    // ProductVersion, the one not given taking the other's value.
    if (!b.version.empty()) {
        const bool file = b.version.count("FileVersion") != 0, product = b.version.count("ProductVersion") != 0;
        if (!file && !product)
            throw Failure("the version information needs a FileVersion or a ProductVersion");
        if (!file) b.version["FileVersion"] = b.version["ProductVersion"];
        if (!product) b.version["ProductVersion"] = b.version["FileVersion"];
    }
    if (!o.icon.empty()) {
        RequireFile(o.icon, "the icon ");
        std::error_code ec;
        const uintmax_t size = fs::file_size(o.icon, ec);
        if (ec) throw Failure("cannot read the icon " + o.icon + ": " + ec.message());
        if (size > pack::pe::MAX_ICO_SIZE)
            throw Failure("the icon " + o.icon + " is " + std::to_string(size) +
                          " bytes long; an icon file may have at most 16 MiB");
        std::string error;
        if (!pack::pe::ParseIco(ReadWhole(o.icon, "the icon "), &b.icon, &error))
            throw Failure("the icon " + o.icon + " " + error);
        b.iconFile = o.icon;
    }
    return b;
}

// Sets the header checksum of the PE setup in `file` (its first `size` bytes) to
// the checksum of the whole setup, as a linker computes it for a program.
void WriteSetupChecksum(std::fstream& file, uint64_t size, uint32_t checksumOffset, const std::string& path) {
    pack::pe::Checksum checksum(checksumOffset);
    file.flush();
    file.seekg(0);
    std::vector<char> buffer(1 << 20);
    for (uint64_t left = size; left > 0;) {
        const size_t n = (size_t)std::min<uint64_t>(left, buffer.size());
        if (!file.read(buffer.data(), (std::streamsize)n)) throw Failure("cannot read back " + path);
        checksum.Add((const uint8_t*)buffer.data(), n);
        left -= n;
    }
    unsigned char value[4];
    WriteLE32(value, checksum.Finish());
    file.seekp(checksumOffset);
    if (!file.write((const char*)value, 4)) throw Failure("cannot write " + path);
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

}  // namespace

std::string FindStub(const std::string& target, const std::string& packerDir, const CreateHost& host) {
    // `native` is the static loader of the packer's own processor.
    const std::string file = LoaderFileName(ResolveTarget(target));
    std::vector<fs::path> candidates;
    // A Windows packer's own loader, built with it. A Linux packer has none of its
    // own: the loader built beside it in a native build links that machine's C
    // library, for the tests, and is never looked up.
    if (target == host.OwnTarget() && !IsLinuxTarget(target))
        candidates.push_back(fs::path(packerDir) / (std::string("setup-loader") + host.ExecutableSuffix()));
    candidates.push_back(fs::path(packerDir) / file);
    candidates.push_back(fs::path(packerDir) / "stubs" / file);
    // An installed packer (PREFIX/bin) keeps its loaders in PREFIX/lib/setup-pack.
    // The packer's path has its links resolved, so ".." is the folder above it.
    candidates.push_back((fs::path(packerDir) / ".." / "lib" / "setup-pack" / file).lexically_normal());
    std::string looked;
    for (const fs::path& p : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p.string();
        looked += (looked.empty() ? "" : ", ") + p.string();
    }
    const std::string build = IsLinuxTarget(target) ? "; the " + ResolveTarget(target) + " preset builds it" : "";
    throw LoaderNotFound("no " + target + " loader found (looked for " + looked + build + ")");
}


std::string EntryNameOfFile(const std::string& path) { return fs::path(path).filename().string(); }

namespace {

// What the caller's checks let through, refused in words that name no option.
void CheckRequest(const CreateOptions& o) {
    if (o.level < 0 || o.level > MAX_LEVEL)
        throw Failure("the level must be 0 to " + std::to_string(MAX_LEVEL) + " (got " + std::to_string(o.level) + ")");
    if (o.threads < 1 || o.threads > MAX_THREADS)
        throw Failure("the number of threads must be 1 to " + std::to_string(MAX_THREADS));
    if (o.output.empty()) throw Failure("no output named");
    if (o.files.empty()) throw Failure("no files to pack");
    if (!o.stub.empty() && !o.target.empty()) throw Failure("both a stub and a target named");
    if (!o.target.empty() && !IsTarget(o.target))
        throw Failure("the target must be one of " + TargetNames() + " (got " + Quoted(o.target) + ")");
}

// The loader as it goes in front of the archive: found or named, checked, branded
// when asked, padded.
struct PreparedLoader {
    std::string path;
    Bytes padded;                 // as PrepareStub returns it
    StartPlatform platform;       // what it starts
    uint32_t checksumOffset = 0;  // a branded loader's: the checksum is then the whole setup's
};

PreparedLoader PrepareLoader(const CreateOptions& o, const CreateHost& host) {
    PreparedLoader loader;
    const std::string target = o.target.empty() ? host.OwnTarget() : o.target;
    if (!o.stub.empty()) {
        RequireFile(o.stub, "the stub ");
        loader.path = o.stub;
    } else {
        loader.path = FindStub(target, fs::path(host.PackerPath()).parent_path().string(), host);
    }
    // What goes in front of the archive is a program, whoever named it.
    const std::string named = o.stub.empty() ? "the " + target + " loader " : "the stub ";
    Bytes stub = ReadWhole(loader.path, named);
    const std::string notLoader = NotALoader(stub);
    if (!notLoader.empty()) throw Failure(named + loader.path + " " + notLoader);
    const std::string stubTarget = TargetOfExecutable(stub);
    if (o.stub.empty() && stubTarget != ResolveTarget(target))
        throw Failure("the " + target + " loader " + loader.path + " is not a " +
                      TargetDescription(ResolveTarget(target)) + " program");
    loader.platform = PlatformOfLoader(stub);

    // Branding: a Windows loader's icon, version information and manifest.
    std::string error;
    const pack::pe::Branding branding = PlanBranding(o, host);
    pack::pe::BrandedImage branded;
    std::function<std::string(uint64_t, uint64_t)> nameAt;
    if (branding.Any()) {
        if (stubTarget != "win32" && stubTarget != "win64")
            throw Failure(loader.path + " is not a Windows loader; an icon, version information and a "
                          "manifest go into Windows loaders only");
        if (!pack::pe::Brand(stub, branding, &branded, &error)) throw Failure(loader.path + ": " + error);
        loader.checksumOffset = branded.image.ChecksumOffset();
        stub = branded.image.file;
        nameAt = [&](uint64_t offset, uint64_t size) {
            return pack::pe::DescribeBranded(branded, branding, offset, size);
        };
    }
    if (!pack::PrepareStub(stub, &loader.padded, &error, nameAt)) throw Failure(loader.path + ": " + error);
    return loader;
}

// What the user should know of a setup whose loader starts what `platform` says,
// by the name it goes by: a Windows program ends in .exe, a Linux one does not.
void CheckOutputName(const CreateOptions& o, const StartPlatform& platform, std::vector<std::string>* warnings) {
    if (platform.IsWindows() && !EndsWithExe(o.output))
        warnings->push_back("the output " + o.output +
                            " does not end in .exe, which Windows needs to start it as a program");
    if (platform.IsLinux() && EndsWithExe(o.output))
        warnings->push_back("the output " + o.output + " ends in .exe, but it is " + platform.Describe() +
                            ", which Windows cannot start");
}

// Where the setup goes: refused when it is a folder, has no folder, or would
// overwrite one of its own inputs.
void CheckOutput(const CreateOptions& o, const std::vector<Entry>& plan, const std::string& loaderPath) {
    std::error_code ec;
    if (fs::is_directory(o.output, ec)) throw Failure("the output " + o.output + " is a folder");
    const std::string folderProblem = OutputFolderProblem(o.output);
    if (!folderProblem.empty()) throw Failure("cannot make " + o.output + ": " + folderProblem);
    for (const Entry& e : plan)
        if (SameFile(e.label, o.output)) throw Failure("the output " + o.output + " is one of the files to pack");
    if (SameFile(loaderPath, o.output)) throw Failure("the output " + o.output + " is the stub");
}

// Writes the setup into a file of its own beside the output and moves it into
// place when whole; nothing stays behind on a failure or an interrupt.
void WriteSetup(const CreateOptions& o, const PreparedLoader& loader, const ArchiveHeader& header,
                const std::vector<Entry>& plan, CreateHost* host, const ProgressFn& progress, CreateResult* result) {
    const std::string temp = host->CreateTempBeside(o.output);
    host->RemoveOnInterrupt(temp.c_str());
    try {
        std::string error;
        errno = 0;
        std::fstream out(temp, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        if (!out) throw Failure(WithReason("cannot write " + temp, errno));
        pack::SetupWriter writer(&out);
        if (!writer.Begin(loader.padded, header, header.nCount, &error)) throw Failure(error);
        const ProgressFn advance = [&](uint64_t done, uint64_t total) {
            if (progress) progress(done, total);
            if (host->Interrupted()) throw Failure("interrupted");
        };
        if (!writer.AddEntries(plan, o.threads, advance, &error)) throw Failure(error);
        if (!writer.Finish(&error)) throw Failure(error);
        if (loader.checksumOffset) WriteSetupChecksum(out, writer.Size(), loader.checksumOffset, temp);
        errno = 0;
        out.close();
        if (!out) throw Failure(WithReason("cannot write " + temp, errno));
        std::error_code ec;
        fs::resize_file(temp, writer.Size(), ec);
        if (ec) throw Failure("cannot write " + temp + ": " + ec.message());
        host->MakeExecutable(temp);
        host->ReplaceFile(temp, o.output);
        result->size = writer.Size();
        result->records = writer.Records();
    } catch (...) {
        std::remove(temp.c_str());
        host->RemoveOnInterrupt(nullptr);
        throw;
    }
    host->RemoveOnInterrupt(nullptr);
}

}  // namespace

CreateResult RunCreate(const CreateOptions& o, CreateHost* host, const ProgressFn& progress) {
    CheckRequest(o);
    CreateResult result;
    const PreparedLoader loader = PrepareLoader(o, *host);
    result.stub = loader.path;
    // What the user should know of the setup, told once every check has passed.
    std::vector<std::string> warnings;
    CheckOutputName(o, loader.platform, &warnings);

    ArchiveHeader header;
    std::memset(&header, 0, sizeof header);
    if (o.password) {
        const std::string problem = PasswordProblem(*o.password);
        if (!problem.empty()) throw Failure(problem);
        std::string error;
        if (!pack::MakePasswordField(*o.password, &header, &error)) throw Failure(error);
    }
    const std::vector<Entry> plan = PlanEntries(o, loader.platform, &warnings);
    header.nCount = (int32_t)plan.size();
    CheckOutput(o, plan, loader.path);
    if (loader.platform.IsWindows()) {
        const std::vector<std::string> windows = WindowsSetupWarnings(
            loader.platform, loader.padded, EntryNameOfFile(o.output), ReadWindowsEntries(plan));
        warnings.insert(warnings.end(), windows.begin(), windows.end());
    }
    for (const std::string& w : warnings) host->Warn(w);

    WriteSetup(o, loader, header, plan, host, progress, &result);
    return result;
}

}  // namespace pack
