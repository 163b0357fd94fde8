// SPDX-License-Identifier: Zlib
// What the tests, the fuzz seeds and the probes' fixtures make their setups from:
// deterministic data, entries recorded exactly as asked, setups in memory, and
// words put into or read from a byte vector. Header-only, so that the fuzz build,
// which has no test library, uses the same definitions.
#pragma once

#include "../../archive/bytes.h"
#include "../../tools/packlib/writer.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fixtures {

using pack::Bytes;

// xorshift32: the same numbers on every run and every machine.
inline uint32_t NextRandom(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

// Deterministic data: text of a few words that deflate shrinks (`compressible`),
// or noise that it does not.
inline Bytes MakeData(size_t size, uint32_t seed, bool compressible) {
    static const char kWords[] = "setup loader archive entry stream window password ";
    Bytes out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        NextRandom(&x);
        out[i] = compressible ? (uint8_t)kWords[(i + (x % 7 == 0 ? x % 5 : 0)) % (sizeof kWords - 1)]
                              : (uint8_t)(x >> 24);
    }
    return out;
}

// An entry recorded exactly as asked: `method` whether or not deflate shrinks it,
// deflated at level 9.
inline pack::Entry Exact(const std::string& name, Bytes data, int32_t method, bool run = false) {
    return pack::ExactEntry(name, std::move(data), method, 9, run);
}
inline pack::Entry Stored(const std::string& name, Bytes data, bool run = false) {
    return Exact(name, std::move(data), METHOD_STORED, run);
}
inline pack::Entry Deflated(const std::string& name, Bytes data, bool run = false) {
    return Exact(name, std::move(data), METHOD_DEFLATE, run);
}

// A whole setup in memory: `stub` and the archive of `entries`. A fixture the
// writer refuses is a mistake in the test itself: it says why and aborts.
inline Bytes MakeSetup(const Bytes& stub, const std::vector<pack::Entry>& entries, const std::string& password = "") {
    Bytes out;
    std::string error;
    if (!pack::BuildSetup(stub, entries, password, &out, &error)) {
        std::fprintf(stderr, "fixture setup refused: %s\n", error.c_str());
        std::abort();
    }
    return out;
}

// Little-endian words within a byte vector.
inline uint32_t Get32(const Bytes& b, size_t at) { return ReadLE32(b.data() + at); }
inline void Put32(Bytes& b, size_t at, uint32_t v) { WriteLE32(b.data() + at, v); }
inline void Put16(Bytes& b, size_t at, uint16_t v) { WriteLE16(b.data() + at, v); }

}  // namespace fixtures
