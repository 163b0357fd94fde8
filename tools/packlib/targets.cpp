// SPDX-License-Identifier: Zlib
// The targets; see targets.h.
#include "targets.h"

#include "../pe/headers.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace pack {

namespace {

// Set by the build: the Linux target of the processor the packer is built for.
const char* const OWN_LINUX_TARGET = SETUP_PACK_LINUX_TARGET;

}  // namespace

const char* const NATIVE = "native";

bool TargetInfo::IsWindows() const { return std::string(system) == "windows"; }

const std::vector<TargetInfo>& Targets() {
    static const std::vector<TargetInfo> targets{
        {"linux-x64", "linux", "x86-64", 0, 62, "", "Linux x86-64"},
        {"linux-arm64", "linux", "arm64", 0, 183, "", "Linux arm64"},
        {"win64", "windows", "x86-64", pe::MACHINE_AMD64, 0, ".exe", "64-bit Windows"},
        {"win32", "windows", "x86", pe::MACHINE_I386, 0, ".exe", "32-bit Windows"},
    };
    return targets;
}

const TargetInfo* FindTarget(const std::string& name) {
    const std::string resolved = ResolveTarget(name);
    for (const TargetInfo& t : Targets())
        if (resolved == t.name) return &t;
    return nullptr;
}

bool IsTarget(const std::string& name) { return FindTarget(name) != nullptr; }

bool IsLinuxTarget(const std::string& name) {
    const TargetInfo* t = FindTarget(name);
    return t && !t->IsWindows();
}

std::string TargetNames() {
    std::string names = NATIVE;
    for (const TargetInfo& t : Targets()) names += std::string(", ") + t.name;
    return names;
}

std::string WindowsTargetNames(const std::string& joiner) {
    std::vector<std::string> windows;
    for (const TargetInfo& t : Targets())
        if (t.IsWindows()) windows.push_back(t.name);
    std::sort(windows.begin(), windows.end());
    std::string names;
    for (const std::string& name : windows) names += (names.empty() ? "" : joiner) + name;
    return names;
}

std::string ResolveTarget(const std::string& name) { return name == NATIVE ? OWN_LINUX_TARGET : name; }

std::string TargetDescription(const std::string& name) {
    const TargetInfo* t = FindTarget(name);
    return t ? t->description : name;
}

std::string LoaderFileName(const std::string& target) {
    const TargetInfo* t = FindTarget(target);
    return "setup-loader-" + ResolveTarget(target) + (t ? t->suffix : "");
}

LoaderPlaces LoaderLookup(const std::string& target, const std::string& packerDir, const std::string& ownTarget,
                          const std::string& ownSuffix) {
    LoaderPlaces lookup;
    const fs::path dir(packerDir);
    // A Windows packer's own loader, built with it. A Linux packer has none of its
    // own: the loader built beside it in a native build links that machine's C
    // library, for the tests, and is never looked up.
    if (target == ownTarget && !IsLinuxTarget(target)) {
        lookup.names.push_back("setup-loader" + ownSuffix);
        lookup.places.push_back((dir / lookup.names.back()).string());  // beside it only
    }
    const std::string name = LoaderFileName(target);
    lookup.names.push_back(name);
    lookup.places.push_back((dir / name).string());
    lookup.places.push_back((dir / "stubs" / name).string());
    // An installed packer (PREFIX/bin) keeps its loaders in PREFIX/lib/setup-pack.
    // The packer's path has its links resolved, so ".." is the folder above it.
    lookup.places.push_back((dir / ".." / "lib" / "setup-pack" / name).lexically_normal().string());
    return lookup;
}

std::string LoaderBuiltByWords(const std::string& target) {
    const TargetInfo* t = FindTarget(target);
    if (!t) return "";
    return std::string("the ") + t->name + " preset builds it (scripts/build.sh builds every loader)";
}

}  // namespace pack
