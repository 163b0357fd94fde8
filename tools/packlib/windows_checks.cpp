// SPDX-License-Identifier: Zlib
// The checks of a Windows setup's programs against real Windows; see
// windows_checks.h.
#include "windows_checks.h"

#include "windows_dlls.h"
#include "messages.h"
#include "names.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace pack {

namespace {

const char* MachineWords(uint16_t machine) {
    return machine == pe::MACHINE_I386 ? "x86" : machine == pe::MACHINE_AMD64 ? "x64" : "another machine";
}

// The version strings of a loader, less those the loader carries as built: those
// are this project's words, not the publisher's, and their OriginalFilename says so.
VersionStrings PublishersStrings(const VersionStrings& strings) {
    for (const auto& kv : strings)
        if (FoldedName(kv.first) == "originalfilename" && FoldedName(kv.second) == "setup-loader.exe") return {};
    return strings;
}

// What a loader not running as administrator means for the entry, behind "a
// loader not running as administrator cannot start it".
std::string LoaderWords(const Elevation& loader) {
    if (loader.kind == Elevation::ADMINISTRATORS)
        return "this setup's loader runs as administrator only for an administrator (it asks for "
               "highestAvailable in its manifest)";
    return "this setup's loader runs as the user who starts it (it " + loader.why + ")";
}

// The imports of `program` that neither the setup nor Windows carries, and the
// carried DLLs of another machine, following the carried DLLs' own imports.
void CheckImports(const WindowsEntry& program, const std::map<std::string, const WindowsEntry*>& byName,
                  std::vector<std::string>* warnings) {
    struct Want {
        std::string dll, via;
        bool delayed;
    };
    std::deque<Want> queue;
    for (const std::string& d : program.imported) queue.push_back({d, "", false});
    for (const std::string& d : program.delayed) queue.push_back({d, "", true});
    std::set<std::string> seen;
    while (!queue.empty()) {
        const Want w = queue.front();
        queue.pop_front();
        const std::string key = DllKey(w.dll);
        if (!seen.insert(key).second) continue;
        const auto carried = byName.find(key);
        const std::string imports = w.via.empty() ? (w.delayed ? " delay-loads " : " imports ")
                                                  : " needs ";
        const std::string through = w.via.empty() ? "" : " (imported by the setup's " + Quoted(w.via) + ")";
        if (carried != byName.end()) {
            const WindowsEntry& dll = *carried->second;
            if (!dll.pe) {
                warnings->push_back(program.label + imports + Quoted(w.dll) + through +
                                    ", and the setup carries a file of that name that is no Windows DLL: Windows "
                                    "refuses to start the program");
                continue;
            }
            if (dll.machine != program.machine) {
                warnings->push_back(program.label + imports + Quoted(w.dll) + through +
                                    ", and the setup carries it as a DLL for " + MachineWords(dll.machine) +
                                    ", but the program is one for " + MachineWords(program.machine) +
                                    ": Windows refuses to start it (carry the DLL built for " +
                                    MachineWords(program.machine) + ")");
                continue;
            }
            for (const std::string& d : dll.imported) queue.push_back({d, dll.name, w.delayed});
            for (const std::string& d : dll.delayed) queue.push_back({d, dll.name, true});
            continue;
        }
        if (IsWindowsDll(w.dll)) continue;
        const std::string outcome =
            w.delayed ? "Windows starts the program, but it fails where it first calls into that DLL"
                      : "Windows refuses to start the program (\"The code execution cannot proceed because " + w.dll +
                            " was not found\"), and the loader passes over it";
        warnings->push_back(program.label + imports + Quoted(w.dll) + through +
                            ", which neither the setup nor Windows carries: " + outcome + "; " +
                            MissingDllMend(w.dll));
    }
}

}  // namespace

bool MayBePe(const uint8_t* data, size_t size) { return size >= 2 && data[0] == 'M' && data[1] == 'Z'; }

WindowsEntry ReadWindowsEntry(const std::string& name, const std::string& label, bool run, const Bytes& content) {
    WindowsEntry e;
    e.name = name;
    e.label = label;
    e.run = run;
    const pe::View view = pe::ReadView(content.data(), content.size());
    if (!view.headers.fileHeader) return e;
    e.pe = true;
    e.machine = view.headers.machine;
    e.dll = (view.headers.characteristics & pe::FILE_DLL) != 0;
    const pe::ImportedDlls imports = pe::ReadImportedDlls(view);
    e.imported = imports.imported;
    e.delayed = imports.delayed;
    if (run && !e.dll) {
        std::string problem;
        const VersionStrings strings = pe::ReadVersionInfoStrings(view, &problem);
        const pe::ManifestLevel manifest = pe::ReadManifestLevel(view);
        // A manifest Windows cannot read keeps the program from starting at all
        // (StartProblem says so); it asks for nothing here.
        if (manifest.problem.empty())
            e.elevation = ProgramElevation(name, e.machine == pe::MACHINE_I386, manifest, strings);
    }
    return e;
}

WindowsEntry ReadPlannedWindowsEntry(const Entry& e) {
    Bytes content;
    const std::unique_ptr<EntryReader> reader = e.open ? e.open() : nullptr;
    const size_t limit = (size_t)std::min<uint64_t>(e.size, START_CHECK_BYTES);
    while (reader && content.size() < limit) {
        const size_t at = content.size();
        content.resize(std::min<size_t>(limit, at + (1 << 20)));
        const int64_t got = reader->Read(content.data() + at, content.size() - at);
        content.resize(at + (size_t)std::max<int64_t>(got, 0));
        if (got <= 0 || (at == 0 && content.size() >= 2 && !MayBePe(content.data(), content.size())))
            break;
    }
    return ReadWindowsEntry(e.name, "the entry " + Quoted(e.name), e.run, content);
}

std::vector<std::string> WindowsSetupWarnings(const StartPlatform& platform, const Bytes& loaderBytes,
                                              const std::string& setupName, const std::vector<WindowsEntry>& entries,
                                              const FieldNamer& name) {
    std::vector<std::string> warnings;
    if (!platform.IsWindows()) return warnings;
    const pe::View view = pe::ReadView(loaderBytes.data(), loaderBytes.size());
    std::string problem;
    const VersionStrings strings = PublishersStrings(pe::ReadVersionInfoStrings(view, &problem));
    const pe::ManifestLevel manifest = pe::ReadManifestLevel(view);
    const Elevation loader =
        ProgramElevation(setupName, view.headers.machine == pe::MACHINE_I386, manifest, strings);

    // The mends: the execution level that the setup's loader should ask for.
    const FieldMend requireAdministrator{"execution_level", "requireAdministrator"};
    const FieldMend asInvoker{"execution_level", "asInvoker"};

    std::map<std::string, const WindowsEntry*> byName;
    for (const WindowsEntry& e : entries) byName.emplace(DllKey(e.name), &e);

    const WindowsEntry* needsAdmin = nullptr;
    for (const WindowsEntry& e : entries) {
        if (!e.run || !e.pe || e.dll) continue;
        const Elevation& need = e.elevation;
        if (need.kind != Elevation::AS_INVOKER && !needsAdmin) needsAdmin = &e;
        const bool refused = (need.kind == Elevation::ALWAYS && loader.kind != Elevation::ALWAYS) ||
                             (need.kind == Elevation::ADMINISTRATORS && loader.kind == Elevation::AS_INVOKER);
        if (refused) {
            const std::string runs = need.kind == Elevation::ALWAYS ? " runs only as administrator ("
                                                                     : " runs as administrator for an administrator (";
            warnings.push_back(e.label + runs + "it " + need.why +
                               "), and a loader not running as administrator cannot start it (Windows refuses with "
                               "ERROR_ELEVATION_REQUIRED): " + LoaderWords(loader) +
                               "; make the setup with " + requireAdministrator.Words(name));
        }
        CheckImports(e, byName, &warnings);
    }
    if (loader.byDetection) {
        const std::string mend =
            needsAdmin ? "make it with " + requireAdministrator.Words(name) + ", which " + needsAdmin->label +
                             " needs, so that the setup asks for it itself"
                       : "make it with " + asInvoker.Words(name) + ", as none of its programs needs administrator";
        warnings.push_back("the setup is a 32-bit program that " + loader.why +
                           ", so Windows asks every user to let it run as administrator; " + mend);
    }
    return warnings;
}

}  // namespace pack
