// SPDX-License-Identifier: Zlib
// What the fuzz targets share: a private working folder, the input written as a
// file, the password answered on the archive's behalf, and a failure that stops
// the fuzzer with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// The password of the protected seeds (fuzz/make_corpus.cpp writes them with it).
extern const char kSeedPassword[];

// The answer given when the archive asks for its password. It depends on the input
// only, so that a saved crash replays the same way: by the input's length modulo
// 3, the seed password typed in other letter case (it matches), a wrong one, or no
// answer at all (the dialog cancelled). Null for no answer.
const char* PasswordFor(size_t size);

// A folder of this process's own, made on first use under $FUZZ_SCRATCH, $TMPDIR
// or /tmp and removed with everything in it when the process ends.
const std::string& WorkDir();

// Writes `size` bytes to `path`; false when that fails.
bool WriteFile(const std::string& path, const uint8_t* data, size_t size);

// Reports a broken rule on stderr and aborts, which the fuzzer records as a crash.
[[noreturn]] void Fail(const std::string& what);

// Fail(what) unless `ok`.
inline void Require(bool ok, const std::string& what) {
    if (!ok) Fail(what);
}

// Names directly inside a folder, sorted, without "." and "..".
bool ListNames(const std::string& dir, std::string* joined);

}  // namespace fuzz
