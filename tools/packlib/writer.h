// SPDX-License-Identifier: Zlib
// Laying out setup archives: the stub, the marker, the header, the directory and
// the entries' data, by the loader's placement rules.
#pragma once

#include "../../archive/archive.h"
#include "deflate/entries.h"
#include "entry.h"
#include "progress.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace pack {

// Checks a stub: after padding to a multiple of 4 it must hold no marker pair at
// an offset that is a multiple of 4, and must not end in the marker value. On
// success returns the padded stub; else sets *error. `nameAt`, given for a stub the
// packer rewrote (a branded loader), names the part of it that holds the bytes
// [offset, offset + size); the error then says which part holds the marker.
bool PrepareStub(const Bytes& stub, Bytes* padded, std::string* error,
                 const std::function<std::string(uint64_t offset, uint64_t size)>& nameAt = nullptr);

// The enciphered password field (all zeros for an empty password: none), or false
// with *error set when the password cannot be stored (PasswordProblem for
// PASSWORD_STORED: longer than 39 bytes, a NUL byte, a field that would begin
// with zero).
bool MakePasswordField(const std::string& password, ArchiveHeader* header, std::string* error);

// Appends the marker pair and the header.
void AppendArchiveHead(Bytes* file, const ArchiveHeader& header);
// Appends the directory records.
void AppendDirectory(Bytes* file, const std::vector<ArchiveEntry>& records);

// A record with the name and sizes set, method and run flag as given.
ArchiveEntry MakeRecord(const std::string& name, uint32_t uncompressed, uint32_t stored,
                        int32_t method, bool run);

// Writes a setup into a seekable stream without holding any entry whole: the stub,
// marker and header first, room for the directory, then the entries' data as it is
// compressed (on several threads, see deflate/entries.h), and the directory last.
// Lays out the same bytes whatever the number of threads.
//
// The caller cuts the file to Size() once Finish succeeds.
class SetupWriter {
public:
    explicit SetupWriter(std::ostream* out) : out_(out) {}

    // `paddedStub` as PrepareStub returns it; `header` with its password field set;
    // `count` entries will follow.
    bool Begin(const Bytes& paddedStub, const ArchiveHeader& header, int32_t count,
               std::string* error);

    // The next entries, compressed on `threads` threads (1 to MAX_THREADS). Each
    // must have exactly its `size` bytes. `progress` (may be empty) is told the
    // input bytes done of these entries' sizes, on the calling thread; an exception
    // it throws stops the work and passes through.
    bool AddEntries(const std::vector<Entry>& entries, int threads, const ProgressFn& progress,
                    std::string* error);

    // Writes the directory. Fails unless exactly `count` entries were added.
    bool Finish(std::string* error);

    uint64_t Size() const { return end_; }
    const std::vector<ArchiveEntry>& Records() const { return records_; }

    // The largest setup: every data offset must fit in 32 bits.
    static const uint64_t MAX_SETUP_SIZE = 0xFFFFFFFFull;

private:
    bool WriteAt(uint64_t offset, const void* data, size_t size, std::string* error);

    std::ostream* out_;
    uint64_t directoryAt_ = 0;
    uint64_t end_ = 0;
    int32_t count_ = 0;
    std::vector<ArchiveEntry> records_;
};

}  // namespace pack
