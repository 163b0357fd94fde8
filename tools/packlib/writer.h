// Laying out setup archives: the stub, the marker, the header, the directory and
// the entries' data, by the loader's placement rules.
#pragma once

#include "../../archive/archive.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

using Bytes = std::vector<uint8_t>;

struct EntrySpec {
    std::string name;       // stored as given (the caller checks it)
    Bytes data;             // the file's contents
    int32_t method = METHOD_DEFLATE;
    int level = 9;          // zlib level for METHOD_DEFLATE
    bool storeIfNotSmaller = true;  // a deflated entry that does not shrink is stored
    bool run = false;
};

// Compresses `data` as one zlib stream at `level`.
Bytes Deflate(const uint8_t* data, size_t size, int level);

// Checks a stub: after padding to a multiple of 4 it must hold no marker pair at
// an offset that is a multiple of 4, and must not end in the marker value. On
// success returns the padded stub; else sets *error.
bool PrepareStub(const Bytes& stub, Bytes* padded, std::string* error);

// The offset of the first marker pair at a multiple of 4, or -1.
int64_t FindMarker(const Bytes& file);

// The enciphered password field, or false with *error set when the password
// cannot be stored (empty, longer than 39 bytes).
bool MakePasswordField(const std::string& password, ArchiveHeader* header, std::string* error);

// A whole setup: stub + archive. *error is set and false returned on a refused
// stub or password. Entries are compressed here.
bool BuildSetup(const Bytes& stub, const std::vector<EntrySpec>& entries,
                const std::string& password, Bytes* out, std::string* error);

// Lower level, for crafted archives: appends marker, header, the records as given
// (nDataOffset is filled when fillOffsets) and the raw data blocks.
void AppendArchive(Bytes* file, const ArchiveHeader& header, std::vector<ArchiveEntry> records,
                   const std::vector<Bytes>& data, bool fillOffsets = true);

// A record with the name and sizes set, method and run flag as given.
ArchiveEntry MakeRecord(const std::string& name, uint32_t uncompressed, uint32_t stored,
                        int32_t method, bool run);

}  // namespace pack
