// SPDX-License-Identifier: Zlib
// Whether Windows runs a program as administrator; see elevation.h.
#include "elevation.h"

#include "messages.h"
#include "names.h"
#include "../pe/manifest.h"

namespace pack {

namespace {

const char* const kKeywords[] = {"install", "setup", "update"};
const char* const kVersionFields[] = {"CompanyName", "ProductName",  "FileDescription", "OriginalFilename",
                                      "InternalName", "Vendor", "ExportName"};

const char* KeywordIn(const std::string& text) {
    const std::string folded = FoldedName(text);
    for (const char* k : kKeywords)
        if (folded.find(k) != std::string::npos) return k;
    return nullptr;
}

// The keywords of installer detection as Microsoft documents them ("install",
// "setup", "update"), found in any case in the file name or in the version
// information's CompanyName, ProductName, FileDescription, OriginalFilename,
// InternalName (and Vendor, ExportName where a program has them). Its other rules
// (other keywords, string tables, byte sequences) are not documented and not
// known here.
struct InstallerMatch {
    std::string keyword;  // "" when nothing matched
    std::string where;    // "its file name \"update.exe\"", "its version information's FileDescription \"Acme Setup\""
    bool Found() const { return !keyword.empty(); }
};

InstallerMatch DetectInstaller(const std::string& fileName, const VersionStrings& strings) {
    InstallerMatch m;
    if (const char* k = KeywordIn(fileName)) {
        m.keyword = k;
        m.where = "its file name " + Quoted(fileName);
        return m;
    }
    for (const char* field : kVersionFields)
        for (const auto& kv : strings)
            if (FoldedName(kv.first) == FoldedName(field))
                if (const char* k = KeywordIn(kv.second)) {
                    m.keyword = k;
                    m.where = "its version information's " + kv.first + " " + Quoted(kv.second);
                    return m;
                }
    return m;
}

}  // namespace

Elevation ProgramElevation(const std::string& fileName, bool is32, const pe::ManifestLevel& manifest,
                           const VersionStrings& strings) {
    Elevation e;
    const std::string level = pe::CanonicalExecutionLevel(manifest.level);
    if (level == "requireAdministrator") {
        e.kind = Elevation::ALWAYS;
        e.why = "asks for requireAdministrator in its manifest";
    } else if (level == "highestAvailable") {
        e.kind = Elevation::ADMINISTRATORS;
        e.why = "asks for highestAvailable in its manifest";
    } else if (level == "asInvoker") {
        e.why = "asks for asInvoker in its manifest";
    } else if (!is32) {
        e.why = "has no execution level, and Windows takes no 64-bit program for an installer";
    } else {
        const InstallerMatch m = DetectInstaller(fileName, strings);
        if (m.Found()) {
            e.kind = Elevation::ALWAYS;
            e.byDetection = true;
            e.why = "has no execution level, and Windows' installer detection takes it for an installer (" +
                    Quoted(m.keyword) + " in " + m.where + ")";
        } else {
            e.why = "has no execution level, and neither its name nor its version information makes Windows take "
                    "it for an installer";
        }
    }
    return e;
}

}  // namespace pack
