// SPDX-License-Identifier: Zlib
// Entry names as the loader takes them; see names.h.
#include "names.h"

#include <cstring>

namespace pack {

// The length is bounded by the field, since a damaged record may fill szName without a terminator.
std::string EntryName(const ArchiveEntry& e) { return std::string(e.szName, strnlen(e.szName, sizeof e.szName)); }

bool HoldsFolderSeparator(const std::string& name) { return name.find_first_of("\\/") != std::string::npos; }

std::string FoldedName(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) c = FoldLetter(c);
    return folded;
}

size_t FoldedNames::Find(const std::string& name) const {
    const auto found = byFolded_.find(FoldedName(name));
    return found == byFolded_.end() ? NONE : found->second;
}

size_t FoldedNames::Add(const std::string& name, size_t index) {
    // emplace leaves an existing key alone: after "Setup.exe" as 0, adding "SETUP.EXE" as 3
    // returns 0, and Find keeps giving 0 for both.
    const auto added = byFolded_.emplace(FoldedName(name), index);
    return added.second ? NONE : added.first->second;
}

}  // namespace pack
