// SPDX-License-Identifier: Zlib
// Making a setup: checks every input, then writes the setup in one pass.
#include "create.h"
#include "executable.h"
#include "targets.h"
#include "messages.h"
#include "request.h"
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


// The size of a file to pack, which must be a regular file below 4 GiB.
uint64_t SizeOfFileToPack(const std::string& file) {
    RequireFile(file, "");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw Failure(file + " is not a regular file");
    const uintmax_t size = fs::file_size(file, ec);
    if (ec) throw Failure("cannot read the size of " + file + ": " + ec.message());
    if (size > 0xFFFFFFFFull)
        throw Failure(file + " is " + std::to_string(size) + " bytes long; an entry must stay below 4 GiB");
    return size;
}

// The entries, from the files in archive order (their names and the entries to
// run already checked, CheckCreateRequest): each named by its base name, read from
// the file, at the level asked for.
std::vector<Entry> PlanEntries(const CreateOptions& o) {
    std::vector<Entry> plan;
    FoldedNames names;
    for (const std::string& file : o.files) {
        Entry e;
        e.label = file;
        e.name = EntryNameOfFile(file);
        e.size = SizeOfFileToPack(file);
        e.level = o.level;
        e.open = [file] { return OpenFileReader(file); };
        names.Add(e.name, plan.size());
        plan.push_back(e);
    }
    for (const std::string& name : o.run) plan[names.Find(name)].run = true;
    return plan;
}

// Why the loader of `platform` could not start the entries marked to run, as
// warnings; for a Windows loader also each entry's facts for WindowsSetupWarnings
// (`windows`), an entry to run read once for both. Every file is opened here, so
// that one that cannot be read stops the run before anything is written.
std::vector<std::string> StartWarnings(const std::vector<Entry>& plan, const StartPlatform& platform,
                                       std::vector<WindowsEntry>* windows) {
    std::vector<std::string> warnings;
    for (const Entry& e : plan) {
        const Bytes head = ReadHead(e.label, e.run ? (size_t)std::min<uint64_t>(e.size, START_CHECK_BYTES) : 0);
        const std::string problem = e.run ? StartProblem(platform, e.name, head, e.size) : "";
        if (!problem.empty())
            warnings.push_back("the entry " + Quoted(e.name) + " is marked to run, but " + problem);
        if (platform.IsWindows())
            windows->push_back(e.run ? ReadWindowsEntry(e.name, "the entry " + Quoted(e.name), true, head)
                                     : ReadPlannedWindowsEntry(e));
    }
    return warnings;
}

// The branding asked for by the checked options (their version information whole,
// CheckCreateRequest), with the icon read; Any() is false when none was asked for.
pack::pe::Branding PlanBranding(const CreateOptions& o) {
    pack::pe::Branding b;
    b.executionLevel = o.executionLevel;
    b.version = o.versionInfo;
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
    file.flush();
    file.seekg(0);
    uint32_t checksum = 0;
    const auto read = [&](uint8_t* into, size_t n) { return !!file.read((char*)into, (std::streamsize)n); };
    if (!pack::pe::ComputeFileChecksum(size, checksumOffset, read, &checksum)) throw Failure("cannot read back " + path);
    unsigned char value[4];
    WriteLE32(value, checksum);
    file.seekp(checksumOffset);
    if (!file.write((const char*)value, 4)) throw Failure("cannot write " + path);
}

// Compares the files themselves, not the spelling of their paths, so a relative path or a link to
// the same file is recognised. A path that does not exist, or cannot be examined, gives false;
// that is the usual case for a new output.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

}  // namespace

std::string FindStub(const std::string& target, const std::string& packerDir, const CreateHost& host) {
    const LoaderPlaces lookup = LoaderLookup(target, packerDir, host.OwnTarget(), host.ExecutableSuffix());
    std::string looked;
    for (const std::string& p : lookup.places) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
        looked += (looked.empty() ? "" : ", ") + p;
    }
    throw LoaderNotFound("no " + target + " loader found (looked for " + looked + "); " + LoaderBuiltByWords(target));
}

std::string EntryNameOfFile(const std::string& path) { return fs::path(path).filename().string(); }

namespace {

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
    const pack::pe::Branding branding = PlanBranding(o);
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

std::string CreateHost::FieldName(const std::string& field) const { return FieldNoun(field); }

CreateResult RunCreate(const CreateOptions& given, CreateHost* host, const ProgressFn& progress) {
    // The options as the one check of a request takes them: what the caller let
    // through is refused here, in the library's words.
    CreateOptions o;
    const RequestCheck check = CheckCreateRequest(RequestOf(given), host->OwnTarget(), &o);
    if (check.Refused()) throw Failure(check.refusals.front().Sentence(FieldNoun));
    CreateResult result;
    const PreparedLoader loader = PrepareLoader(o, *host);
    result.stub = loader.path;

    ArchiveHeader header;
    std::memset(&header, 0, sizeof header);
    if (o.password) {
        std::string error;
        if (!pack::MakePasswordField(*o.password, &header, &error)) throw Failure(error);
    }
    const std::vector<Entry> plan = PlanEntries(o);
    header.nCount = (int32_t)plan.size();
    // What the user should know of the setup, told once every check has passed: of
    // the request, of a named stub's output name, then of the entries to run.
    std::vector<std::string> warnings;
    if (!o.stub.empty())
        for (const RequestNote& w : OutputNameWarnings(o.output, loader.platform)) warnings.push_back(w.Sentence(FieldNoun));
    for (const RequestNote& w : check.warnings)
        if (w.field != "files") warnings.push_back(w.Sentence(FieldNoun));
    std::vector<WindowsEntry> windowsEntries;
    const std::vector<std::string> start = StartWarnings(plan, loader.platform, &windowsEntries);
    warnings.insert(warnings.end(), start.begin(), start.end());
    for (const RequestNote& w : check.warnings)
        if (w.field == "files") warnings.push_back(w.Sentence(FieldNoun));
    CheckOutput(o, plan, loader.path);
    if (loader.platform.IsWindows()) {
        const std::vector<std::string> windows = WindowsSetupWarnings(
            loader.platform, loader.padded, EntryNameOfFile(o.output), windowsEntries,
            [host](const std::string& field) { return host->FieldName(field); });
        warnings.insert(warnings.end(), windows.begin(), windows.end());
    }
    for (const std::string& w : warnings) host->Warn(w);

    WriteSetup(o, loader, header, plan, host, progress, &result);
    return result;
}

}  // namespace pack
