// SPDX-License-Identifier: Zlib
// Compressing entries on several threads into zlib streams of pieces (stream.h),
// with output bytes that do not depend on how many: each entry read, its pieces
// compressed, the results written in order, and stored as it is instead where
// deflating does not pay.
//
// One thread reads the entries in order, a pool of threads compresses their pieces,
// and the calling thread hands the results to the sink strictly in order, over a
// ring of piece buffers (ring.h: two per thread and a few more) that bounds the
// memory: no entry, and no entry's compressed form, is ever held whole.
#pragma once

#include "../entry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pack {

// The most threads a caller may ask for.
const int MAX_THREADS = 256;

// Receives the entries' data in entry order, on the thread that called
// CompressEntries. A method that returns false stops the run with *error as the
// reason; an exception it throws stops the run and passes through.
class EntrySink {
public:
    virtual ~EntrySink() = default;
    // The next bytes of the current entry's data.
    virtual bool Write(const uint8_t* data, size_t size, std::string* error) = 0;
    // Drops what was written of the current entry: it is to be stored, and its
    // bytes as they are follow.
    virtual bool Restart(std::string* error) = 0;
    // Entry `index` is complete: deflated or stored, `storedSize` bytes written.
    virtual bool EntryDone(size_t index, bool deflated, uint64_t storedSize, std::string* error) = 0;
    // `bytes` more of the input are done (the fallback to storing counts the rest of
    // its entry at once).
    virtual void Advance(uint64_t bytes) { (void)bytes; }
};

// Compresses the entries on `threads` (1 to MAX_THREADS) threads, each deflated entry
// into the bytes ZlibStreamOfPieces makes of its input. An entry whose stream would
// be as large as its input, or larger, is stored instead, as are empty entries
// (TriesDeflate, DeflatePays); its bytes are then read once more. The sink gets the
// same calls and bytes whatever `threads` is.
//
// Fails (false, every thread ended) when `threads` or an entry's level is out of
// range, a thread cannot be started, an entry cannot be opened or read ("cannot read
// LABEL"), holds more or fewer bytes than its size ("LABEL changed while it was
// read") or cannot be compressed, with *error saying so; and when the sink refuses,
// with *error as the sink left it (the caller words a refusal that gave no reason).
bool CompressEntries(const std::vector<Entry>& entries, int threads, EntrySink* sink, std::string* error);

}  // namespace pack
