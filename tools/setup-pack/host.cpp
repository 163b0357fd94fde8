// SPDX-License-Identifier: Zlib
// What creating a setup asks of the system and of the user, for the command line.
#include "packer.h"
#include "sys.h"

namespace cli {

namespace {

// Set by the build: the target whose loader the packer takes by default.
const char* const OWN_TARGET = SETUP_PACK_OWN_TARGET;

}  // namespace

SystemHost::SystemHost(bool strict) : strict_(strict) {}
SystemHost::~SystemHost() = default;

std::string SystemHost::OwnTarget() const { return OWN_TARGET; }
std::string SystemHost::PackerPath() const { return sys::ExecutablePath(); }
const char* SystemHost::ExecutableSuffix() const { return sys::ExecutableSuffix(); }
std::string SystemHost::CreateTempBeside(const std::string& target) { return sys::CreateTempBeside(target); }
void SystemHost::ReplaceFile(const std::string& from, const std::string& to) { sys::ReplaceFile(from, to); }
void SystemHost::MakeExecutable(const std::string& path) { sys::MakeExecutable(path); }
void SystemHost::RemoveOnInterrupt(const char* path) { sys::RemoveOnInterrupt(path); }
bool SystemHost::Interrupted() { return sys::Interrupted(); }
void SystemHost::Warn(const std::string& message) {
    if (strict_) throw pack::Failure(message + " (refused by --strict)");
    warnings_.push_back(message);
}

// A mend names the option that gives the field, as the user types it:
// "--execution-level requireAdministrator".
std::string SystemHost::FieldName(const std::string& field) const { return OptionName(field); }

void SystemHost::TellWarnings() {
    for (const std::string& message : warnings_) cli::Warn(message);
    warnings_.clear();
}

}  // namespace cli
