// SPDX-License-Identifier: Zlib
// What Windows reads of a program before it runs it, read from its bytes as they
// are, whatever else they hold: the DLLs its import table (data directory 1) and
// its delay-load table (data directory 13) name, the level its manifest asks for,
// the strings of its version information, and whether its sections reach past the
// end of the file. Nothing here needs the program to be one that Parse (image.h)
// can rewrite; every read stays inside the bytes given and every table is read to
// a bound, so that hostile input yields a problem in words, never a crash or a
// read without end.
#pragma once

#include "headers.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pack {
namespace pe {

// At most this many DLLs are read from one table; a table that names more is
// taken for one that never ends.
const size_t MAX_IMPORTED_DLLS = 4096;
// The longest DLL name read (MAX_PATH).
const size_t MAX_DLL_NAME = 260;
// The largest manifest read.
const size_t MAX_MANIFEST_BYTES = 1024 * 1024;

// A program's headers and section table, with the addresses they map.
struct View {
    const uint8_t* data = nullptr;
    size_t size = 0;  // the bytes at `data`: the file, or its first part
    Headers headers;
    bool directoriesRead = false;  // the optional header up to its data directories
    uint64_t imageBase = 0;
    uint32_t sizeOfHeaders = 0;
    uint32_t directoryCount = 0;
    std::vector<Section> sections;  // those whose headers lie in `data`

    // The data directory `index`: its RVA and size (0, 0 when absent).
    void Directory(int index, uint32_t* rva, uint32_t* size) const;

    enum Where { OUTSIDE_IMAGE, ZERO_FILLED, IN_FILE, PAST_DATA };
    // Where the byte at `rva` lies once the image is mapped: in no section nor
    // the headers; in a section's memory beyond its raw data (zeros); in the
    // file at *offset, with *run bytes of the same section's raw data from there
    // (IN_FILE when they lie in `data`, PAST_DATA when they lie behind it).
    Where Locate(uint32_t rva, uint64_t* offset, uint64_t* run) const;
};

View ReadView(const uint8_t* data, size_t size);

// The DLLs a program names, in the order of its tables, and what stopped each
// table being read: one line ("the import table's DLL 3 is named at RVA 0x5000,
// outside the image"); "" when it was read to its end. The import table ends at
// its first descriptor without a name; the delay-load table there too, or where
// its directory's size ends it.
struct ImportedDlls {
    std::vector<std::string> imported;  // data directory 1
    std::vector<std::string> delayed;   // data directory 13
    std::string problem;                // the import table's
    std::string delayProblem;           // the delay-load table's
};
ImportedDlls ReadImportedDlls(const View& view);

// The first section whose raw data reaches past `fileSize` bytes, in words ("its
// section .text ends at byte 123904, past the end of the file (102400 bytes)"), or
// "" when every section lies within the file. A section table that is itself cut
// off is said so.
std::string SectionsPastEnd(const View& view, uint64_t fileSize);

// The execution level a manifest asks for, and whether Windows can read it.
struct ManifestLevel {
    bool present = false;    // the program carries a manifest (RT_MANIFEST 1)
    std::string level;       // requestedExecutionLevel's level, as written; "" when none
    std::string problem;     // why the manifest cannot be read: "it is not XML: ..."
};
ManifestLevel ReadManifestLevel(const View& view);

// The version information's strings (every string table of RT_VERSION), as UTF-8
// key and value; *problem says why they could not be read ("" when there is none).
std::vector<std::pair<std::string, std::string>> ReadVersionInfoStrings(const View& view, std::string* problem);

}  // namespace pe
}  // namespace pack
