// SPDX-License-Identifier: Zlib
// The lines that archive_probe prints, shared with the fixture generator, which
// writes the output it expects from the probe in the same form.
//
// Every line ends in '\n' alone, on every platform, so that the reports of the
// native and the Windows probe can be compared byte for byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace probe {

// FNV-1a, 64 bits: a file's fingerprint in the listing.
const uint64_t kFnvOffset = 0xcbf29ce484222325ull;
const uint64_t kFnvPrime = 0x100000001b3ull;

inline uint64_t Fnv1a64(const unsigned char* data, size_t size, uint64_t hash = kFnvOffset) {
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= kFnvPrime;
    }
    return hash;
}

// Numbers are formatted here rather than by printf, whose C runtimes differ.
inline std::string Decimal(uint64_t v) {
    std::string digits;
    do {
        digits.insert(digits.begin(), (char)('0' + v % 10));
        v /= 10;
    } while (v);
    return digits;
}

inline std::string Hex64(uint64_t v) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[i] = kDigits[v & 15];
    return out;
}

// `open`: where the archive begins (the position right behind the marker).
inline std::string PositionLine(uint64_t position) { return Decimal(position) + "\n"; }
// `open` and `extract`: no archive was found.
inline std::string NoArchiveLine() { return "none\n"; }

// One extraction event. `relative` is the path below the destination with '/'
// between folders, or null for an event without a path.
inline std::string EventLine(int32_t event, const char* relative, int32_t run) {
    return "event " + (event < 0 ? "-" + Decimal((uint64_t)-(int64_t)event) : Decimal((uint64_t)event)) +
           " " + (relative ? relative : "-") + " run " +
           (run < 0 ? "-" + Decimal((uint64_t)-(int64_t)run) : Decimal((uint64_t)run)) + "\n";
}

// The destination after the extraction: a line that it exists, then one line per
// folder or file below it, sorted by path.
inline std::string FileLine(const std::string& relative, uint64_t size, uint64_t hash) {
    return "file " + relative + " " + Decimal(size) + " " + Hex64(hash) + "\n";
}
inline std::string DirLine(const std::string& relative) { return "dir " + relative + "\n"; }
// The listing begins with one of these two lines.
inline std::string DestinationLine() { return "destination\n"; }
inline std::string NoDestinationLine() { return "no destination\n"; }

}  // namespace probe
