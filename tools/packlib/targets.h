// SPDX-License-Identifier: Zlib
// The targets a setup can be made for, and the file names of their loaders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

struct TargetInfo {
    std::string name;         // as --target takes it
    std::string suffix;       // of its loader's file name: ".exe" or ""
    std::string description;  // the kind of program its loader is: "Linux x86-64"
    uint32_t elfMachine;      // e_machine of its Linux loader, 0 when not one machine's
};

// Every target, in the order the help names them.
const std::vector<TargetInfo>& Targets();
bool IsTarget(const std::string& name);
// native, linux-x64, linux-arm64: loaders that carry no Windows resources.
bool IsLinuxTarget(const std::string& name);
// "native, linux-x64, ...", for messages.
std::string TargetNames();
// `native` as the target it stands for: the static Linux loader for the processor
// the packer was built for ("linux-x64" or "linux-arm64"); any other name as it is.
std::string ResolveTarget(const std::string& name);
std::string TargetDescription(const std::string& name);
// setup-loader-<target>, with .exe for win32 and win64.
std::string LoaderFileName(const std::string& target);

}  // namespace pack
