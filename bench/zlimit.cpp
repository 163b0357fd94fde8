// SPDX-License-Identifier: Zlib
// The limits a setup's whole cycle is measured against, and the cost of finding
// the archive:
//
//   zlimit inflate SETUP [RUNS]
//                          zlib inflating every entry of SETUP in memory, (a) into
//                          a buffer per file, (b) streamed through a fixed buffer;
//                          stored entries are copied. Prints each of RUNS (5)
//                          runs and the median of each kind.
//   zlimit open SETUP      OpenArchive on SETUP: median time of 200 calls.
#include "../archive/archive.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using Clock = std::chrono::steady_clock;

// Times work on one setup file and prints medians. To measure inflating, main loads the file into
// a byte vector, Parse lists its entries as pointers into that vector, and InflateWhole and
// InflateStreamed take turns over the same list, so reading the file stays outside the measured
// spans. Both return a sum of sampled output bytes, which main prints at the end, so the work
// feeds a visible result. The open mode needs none of this and times OpenArchive itself.
double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Sorts its own copy, so the caller's times keep their run order. An even count gives the upper of
// the two middle values: of four times, the third smallest.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Entry {
    ArchiveEntry record;
    // Points into the file bytes given to Parse, so that vector must outlive the entry.
    const unsigned char* data;
};

std::vector<Entry> Parse(const std::vector<unsigned char>& file) {
    std::vector<Entry> out;
    const int64_t marker = FindMarker(file.data(), file.size());
    if (marker < 0) return out;
    const uint64_t markerAt = (uint64_t)marker;
    ArchiveHeader h;
    DecodeHeader(&file[HeaderAt(markerAt)], &h);
    // Each entry's start is the sum of the stored sizes before it; nDataOffset is not used. With
    // the marker at 1000 and two entries, data begins at 1008 + 48 + 560 = 1616, and a first entry
    // of 100 stored bytes puts the second at 1716.
    uint64_t data = DataAt(markerAt, (uint64_t)h.nCount);
    for (int32_t i = 0; i < h.nCount; ++i) {
        Entry e;
        DecodeEntry(&file[RecordAt(markerAt, (uint64_t)i)], &e.record);
        e.data = &file[data];
        data += e.record.nStoredSize;
        out.push_back(e);
    }
    return out;
}

size_t InflateWhole(const std::vector<Entry>& entries) {
    size_t total = 0;
    for (const Entry& e : entries) {
        const ArchiveEntry& r = e.record;
        const uint32_t size = r.nMethod == METHOD_STORED ? r.nStoredSize : r.nUncompressedSize;
        // malloc(0) may return null, so an empty entry still asks for one byte.
        unsigned char* out = (unsigned char*)malloc(size ? size : 1);
        if (r.nMethod == METHOD_STORED) {
            memcpy(out, e.data, size);
        } else {
            uLongf n = size;
            uncompress(out, &n, e.data, r.nStoredSize);
        }
        total += out[size ? size - 1 : 0];
        free(out);
    }
    return total;
}

size_t InflateStreamed(const std::vector<Entry>& entries) {
    static unsigned char window[256 * 1024];
    size_t total = 0;
    for (const Entry& e : entries) {
        const ArchiveEntry& r = e.record;
        if (r.nMethod == METHOD_STORED) {
            // The last piece is what remains: 600000 stored bytes pass as 262144, 262144 and
            // 75712.
            for (uint32_t at = 0; at < r.nStoredSize; at += sizeof window) {
                const uint32_t n = std::min<uint32_t>(sizeof window, r.nStoredSize - at);
                memcpy(window, e.data + at, n);
                total += window[0];
            }
            continue;
        }
        z_stream s;
        // Null zalloc, zfree and opaque make zlib use its own allocator.
        memset(&s, 0, sizeof s);
        inflateInit(&s);
        s.next_in = (Bytef*)e.data;
        s.avail_in = r.nStoredSize;
        int rc;
        // The input is handed over whole, and each round overwrites the window from its start.
        // Z_OK means more may follow; Z_STREAM_END ends the loop, and so does an error, such as
        // Z_BUF_ERROR when no progress is possible.
        do {
            s.next_out = window;
            s.avail_out = sizeof window;
            rc = inflate(&s, Z_NO_FLUSH);
            total += window[0];
        } while (rc == Z_OK);
        inflateEnd(&s);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: zlimit inflate|open SETUP [RUNS]\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "open") {
        std::vector<double> times;
        for (int i = 0; i < 200; ++i) {
            const auto t0 = Clock::now();
            CSetupArchive* a = OpenArchive(argv[2]);
            const auto t1 = Clock::now();
            if (!a) {
                fprintf(stderr, "no archive in %s\n", argv[2]);
                return 1;
            }
            // Closing falls after t1, so its cost is not counted.
            CloseArchive(a);
            times.push_back(Seconds(t0, t1));
        }
        std::sort(times.begin(), times.end());
        printf("open_ms %.4f\n", times[times.size() / 2] * 1000);
        return 0;
    }
    std::ifstream f(argv[2], std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::vector<Entry> entries = Parse(file);
    const int runs = argc > 3 ? atoi(argv[3]) : 5;
    std::vector<double> whole, streamed;
    size_t sink = 0;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        sink += InflateWhole(entries);
        auto t1 = Clock::now();
        sink += InflateStreamed(entries);
        auto t2 = Clock::now();
        whole.push_back(Seconds(t0, t1));
        streamed.push_back(Seconds(t1, t2));
        printf("run %.4f %.4f\n", whole.back(), streamed.back());
    }
    printf("whole_s %.4f\nstreamed_s %.4f\n# %zu\n", Median(whole), Median(streamed), sink);
    return 0;
}
