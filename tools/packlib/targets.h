// SPDX-License-Identifier: Zlib
// The one table of the targets a setup can be made for: each target's system,
// processor and machine numbers, its loader's file names and where the packer looks
// for them. Each loader is built by the CMake preset of its target's name, which
// `targets --json` gives as built_by. Every part of the packer (the look-up, the
// check of a request, the help, `setup-pack targets`, and through `targets --json`
// the CMake package) takes what a target is from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

struct TargetInfo {
    const char* name;         // as --target takes it
    const char* system;       // "linux" or "windows"
    const char* processor;    // "x86-64", "arm64", "x86"
    uint16_t peMachine;       // IMAGE_FILE_MACHINE_* of its Windows loader; 0 for Linux
    uint32_t elfMachine;      // e_machine of its Linux loader; 0 for Windows
    const char* suffix;       // of its loader's and its setup's file names: ".exe" or ""
    const char* description;  // the kind of program its loader is: "Linux x86-64"

    bool IsWindows() const;
};

// `native`: not a target of its own, but the static Linux loader of the processor
// the packer was built for.
extern const char* const NATIVE;

// Every target, in the order the help names them (after `native`).
const std::vector<TargetInfo>& Targets();
// The target of that name, `native` resolved; nullptr for none.
const TargetInfo* FindTarget(const std::string& name);
bool IsTarget(const std::string& name);
// native, linux-x64, linux-arm64: loaders that carry no Windows resources.
bool IsLinuxTarget(const std::string& name);
// "native, linux-x64, ...", for messages.
std::string TargetNames();
// The Windows targets in the order of their names, `joiner` between them: "win32, win64".
std::string WindowsTargetNames(const std::string& joiner);
// `native` as the target it stands for: the static Linux loader for the processor
// the packer was built for ("linux-x64" or "linux-arm64"); any other name as it is.
std::string ResolveTarget(const std::string& name);
std::string TargetDescription(const std::string& name);
// setup-loader-<target>, with the target's suffix (.exe for win32 and win64).
std::string LoaderFileName(const std::string& target);

// Where the packer at `packerDir` looks for the loader of `target` (`native`
// resolved), in order, for a packer whose own target is `ownTarget` and whose
// executables end in `ownSuffix`:
//   1. for a Windows packer's own target only: setup-loader.exe, built with it;
//   2. setup-loader-<target>, with .exe for win32 and win64;
//   3. stubs/setup-loader-<target>, likewise;
//   4. ../lib/setup-pack/setup-loader-<target>, likewise (an installed packer).
// A Linux packer never takes the setup-loader beside it: a native build's links
// that machine's C library.
struct LoaderPlaces {
    std::vector<std::string> names;   // the file names looked for
    std::vector<std::string> places;  // every path looked at, in order
};
LoaderPlaces LoaderLookup(const std::string& target, const std::string& packerDir, const std::string& ownTarget,
                          const std::string& ownSuffix);

// What a packer that finds no loader for `target` says of it, after the places:
// "the win64 preset builds it (scripts/build.sh builds every loader)".
std::string LoaderBuiltByWords(const std::string& target);

}  // namespace pack
