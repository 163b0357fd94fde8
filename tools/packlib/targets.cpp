// SPDX-License-Identifier: Zlib
// The targets; see targets.h.
#include "targets.h"

namespace pack {

namespace {

// Set by the build: the Linux target of the processor the packer is built for.
const char* const OWN_LINUX_TARGET = SETUP_PACK_LINUX_TARGET;

}  // namespace

const std::vector<TargetInfo>& Targets() {
    // Built on the first call and kept until the program ends, so the reference stays valid and
    // other files' static initializers can call this too.
    static const std::vector<TargetInfo> targets{
        {"native", "", "Linux", 0},
        {"linux-x64", "", "Linux x86-64", 62},
        {"linux-arm64", "", "Linux arm64", 183},
        {"win64", ".exe", "64-bit Windows", 0},
        {"win32", ".exe", "32-bit Windows", 0},
    };
    return targets;
}

bool IsTarget(const std::string& name) {
    for (const TargetInfo& t : Targets())
        if (t.name == name) return true;
    return false;
}

// Goes by spelling, not by the table: any name that starts with "linux-" passes, even one IsTarget
// rejects.
bool IsLinuxTarget(const std::string& name) { return name == "native" || name.rfind("linux-", 0) == 0; }

std::string TargetNames() {
    std::string names;
    for (const TargetInfo& t : Targets()) names += (names.empty() ? "" : ", ") + t.name;
    return names;
}

std::string ResolveTarget(const std::string& name) { return name == "native" ? OWN_LINUX_TARGET : name; }

// A name not in the table comes back unchanged, so a message still has something to show.
std::string TargetDescription(const std::string& name) {
    for (const TargetInfo& t : Targets())
        if (t.name == name) return t.description;
    return name;
}

// "win32" gives "setup-loader-win32.exe". "native" is not resolved here and gives
// "setup-loader-native"; for the processor's own loader, pass the name through ResolveTarget
// first. An unknown target gets no suffix.
std::string LoaderFileName(const std::string& target) {
    for (const TargetInfo& t : Targets())
        if (t.name == target) return "setup-loader-" + t.name + t.suffix;
    return "setup-loader-" + target;
}

}  // namespace pack
