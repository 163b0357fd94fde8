// SPDX-License-Identifier: Zlib
// Writes the seed corpus of the fuzz targets: setups made by the archive writer,
// every method, a protected header, many entries, hostile names and broken
// numbers. Each seed is small. Run it again after a change of the archive layout:
//
//   make_corpus fuzz/corpus/setups
//
// Both the loader's and the packer's targets read these seeds (they read loader
// files alike); every folder given gets the same ones.
#include "fuzz_common.h"

#include "../tests/testkit/fixtures.h"
#include "../tools/packlib/writer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using fixtures::Exact;
using fixtures::MakeData;

using pack::Bytes;

// Twelve bytes, already a multiple of 4, so PaddedStub adds nothing to it. A stub of another
// length is padded with zeros there, and the offsets taken from PaddedStub().size() move along.
const Bytes kStub = {'M', 'Z', 's', 'e', 'e', 'd', '-', 's', 't', 'u', 'b', 0};

struct Seed {
    // Becomes the file name in each folder given, so it must be unique and hold no path separator;
    // a second seed of the same name would overwrite the first.
    std::string name;
    Bytes bytes;
};

// Repeated text with a changed byte every 4 KiB: large, yet tiny once deflated.
Bytes Repetitive(size_t size) {
    static const char kLine[] = "the same line over and over\n";
    Bytes out(size);
    // The divisor leaves out the literal's terminating zero, so the result is pure text.
    for (size_t i = 0; i < size; ++i) out[i] = (uint8_t)kLine[i % (sizeof kLine - 1)];
    // Starts at 4096, not 0: that byte becomes 'B', the one at 8192 'C', and the letters start
    // again at 'A' after 26 steps.
    for (size_t i = 4096; i < size; i += 4096) out[i] = (uint8_t)('A' + (i / 4096) % 26);
    return out;
}

Bytes Setup(const std::vector<pack::Entry>& entries, const std::string& password = "") {
    return fixtures::MakeSetup(kStub, entries, password);
}
// The stub as it stands before the marker in a setup. Seeds() also uses its length to cut the
// archive part out of a finished setup, so it must pad just as fixtures::MakeSetup does.
Bytes PaddedStub() {
    Bytes p = kStub;
    while (p.size() % 4) p.push_back(0);
    return p;
}

// An archive from records and data as given, after the stub.
Bytes Crafted(int32_t count, const std::vector<ArchiveEntry>& records, const std::vector<Bytes>& data,
              const ArchiveHeader* header = nullptr) {
    Bytes file = PaddedStub();
    ArchiveHeader h;
    std::memset(&h, 0, sizeof h);
    if (header) h = *header;
    // Set after the copy, so `count` wins over the count in a header passed in. It is not checked
    // against records.size(), which lets the seeds below lie about it.
    h.nCount = count;
    fixtures::AppendArchive(&file, h, records, data);
    return file;
}

// Pads a setup so that its length modulo 3 is `rest`: the fuzz targets answer the
// password by the length (fuzz_common.h), and bytes after the archive are ignored.
Bytes WithLengthRest(Bytes b, size_t rest) {
    while (b.size() % 3 != rest) b.push_back(0xA5);
    // At most two bytes are added: a length of 100 leaves 1, so a wanted rest of 0 gives 102.
    return b;
}

std::vector<Seed> Seeds() {
    std::vector<Seed> s;
    const Bytes small = MakeData(300, 1, true);
    // A sound stream of the 300 bytes, shared by the two seeds below whose records give a wrong
    // unpacked size.
    const Bytes deflated = pack::ZlibStreamOfPieces(small.data(), small.size(), 9);

    s.push_back({"stored-three", Setup({Exact("a.txt", MakeData(40, 2, true), METHOD_STORED),
                                        Exact("b.bin", MakeData(64, 3, false), METHOD_STORED),
                                        Exact("empty", Bytes(), METHOD_STORED)})});
    s.push_back({"deflate-levels", Setup({Exact("one.txt", MakeData(500, 4, true), METHOD_DEFLATE),
                                          Exact("noise.bin", MakeData(200, 5, false), METHOD_DEFLATE),
                                          Exact("zero", Bytes(), METHOD_DEFLATE)})});
    {
        std::vector<pack::Entry> e = {Exact("fast.txt", MakeData(400, 6, true), METHOD_DEFLATE)};
        e[0].level = 1;
        e.push_back(Exact("setup.exe", MakeData(100, 7, true), METHOD_STORED, true));
        e.push_back(Exact("after.dat", MakeData(30, 8, false), METHOD_DEFLATE, true));
        s.push_back({"mixed-run-flags", Setup(e)});
    }
    // Bigger than the output window once inflated, small as stored.
    s.push_back({"deflate-several-windows", Setup({Exact("big.txt", Repetitive(700 * 1024), METHOD_DEFLATE)})});
    {
        std::vector<pack::Entry> many;
        // Sizes run through 0 to 49 without repeating: f0 is the only empty entry, f7 has 49
        // bytes, f8 has 6. Stored and deflated entries alternate, and only the last one has the
        // flag set.
        for (int i = 0; i < 40; ++i)
            many.push_back(Exact("f" + std::to_string(i), MakeData((size_t)(i * 7 % 50), 10 + (uint32_t)i, true),
                                 i % 2 ? METHOD_DEFLATE : METHOD_STORED, i == 39));
        s.push_back({"many-entries", Setup(many)});
    }
    const std::vector<pack::Entry> guarded = {Exact("secret.txt", MakeData(120, 11, true), METHOD_DEFLATE),
                                            Exact("run.exe", MakeData(20, 12, true), METHOD_STORED, true)};
    // One seed for each answer PasswordFor can give, so the corpus reaches all three without the
    // fuzzer having to find the right length.
    for (size_t rest = 0; rest < 3; ++rest)
        s.push_back({"protected-answer" + std::to_string(rest),
                     WithLengthRest(Setup(guarded, fuzz::kSeedPassword), rest)});
    s.push_back({"protected-no-entries", WithLengthRest(Setup({}, fuzz::kSeedPassword), 0)});
    s.push_back({"no-entries", Setup({})});

    // Hostile names, each behind a good entry, with '\' and '/'.
    const char* const hostile[] = {
        "..\\up.txt", "../up.txt", "a\\..\\..\\up.txt", "a/../../up.txt", "\\root.txt", "/root.txt",
        "\\\\server\\share\\x", "//server/share/x", "C:\\x.txt", "C:x.txt", "x.txt:stream", "CON",
        "nul.txt", "com1", "trail.", "trail ", ".", "..", "sub\\inner.txt", "sub/inner.txt", "a\\\\b",
        "tab\tname", "q?.txt", "star*.txt",
    };
    int n = 0;
    for (const char* name : hostile) {
        char id[32];
        // Numbered because the hostile names cannot serve as file names. The number is the
        // position in the list, so a name put in the middle renames the seeds after it.
        std::snprintf(id, sizeof id, "name-%02d", n++);
        s.push_back({id, Setup({Exact("first.txt", MakeData(30, 13, true), METHOD_STORED),
                                Exact(name, MakeData(30, 14, true), METHOD_STORED),
                                Exact("never.txt", MakeData(10, 15, true), METHOD_STORED)})});
    }
    {
        ArchiveEntry noEnd = pack::MakeRecord("", 5, 5, METHOD_STORED, false);
        // Fills the whole field, terminator included, so a reader has to stop at the field's size
        // instead of looking for a zero.
        std::memset(noEnd.szName, 'n', sizeof noEnd.szName);
        s.push_back({"name-unterminated", Crafted(1, {noEnd}, {MakeData(5, 16, true)})});
        ArchiveEntry longest = pack::MakeRecord(std::string(259, 'l'), 5, 5, METHOD_STORED, false);
        s.push_back({"name-259", Crafted(1, {longest}, {MakeData(5, 17, true)})});
    }

    // Broken numbers.
    const ArchiveEntry good = pack::MakeRecord("good.txt", 30, 30, METHOD_STORED, false);
    // Its 30 bytes match the record `good`, so in the seeds that use both, only the number under
    // test is wrong.
    const Bytes goodData = MakeData(30, 18, true);
    s.push_back({"count-negative", Crafted(-1, {good}, {goodData})});
    s.push_back({"count-huge", Crafted(0x7FFFFFFF, {good}, {goodData})});
    // One record is there for a count of 3, so the entry's data lies where the second record would
    // be, and the table runs past the end of the file.
    s.push_back({"count-past-end", Crafted(3, {good}, {goodData})});
    // With records of 280 bytes the table takes 4294967040 bytes, 256 short of 4 GiB; one more
    // record would overflow 32 bits.
    s.push_back({"count-table-4gib", Crafted(15339168, {good}, {goodData})});
    // The second size is 16 below 2^32, so adding it to an offset of 16 or more wraps around in 32
    // bits. Only 16 bytes of data are really there.
    s.push_back({"stored-size-near-4gib",
                 Crafted(2, {good, pack::MakeRecord("big", 0xFFFFFFF0u, 0xFFFFFFF0u, METHOD_STORED, false)},
                         {goodData, MakeData(16, 19, true)})});
    s.push_back({"unpacked-size-huge",
                 Crafted(1, {pack::MakeRecord("bomb", 0xFFFFFFF0u, (uint32_t)deflated.size(), METHOD_DEFLATE, false)},
                         {deflated})});
    // The stream inflates to 300 bytes, but the record promises 100.
    s.push_back({"unpacked-size-short",
                 Crafted(1, {pack::MakeRecord("short", 100, (uint32_t)deflated.size(), METHOD_DEFLATE, false)},
                         {deflated})});
    s.push_back({"method-unknown", Crafted(2, {good, pack::MakeRecord("m2", 4, 4, 2, false)}, {goodData, MakeData(4, 20, true)})});
    s.push_back({"deflate-garbage", Crafted(1, {pack::MakeRecord("junk", 64, 64, METHOD_DEFLATE, false)}, {MakeData(64, 21, false)})});
    {
        ArchiveHeader h;
        std::memset(&h, 0, sizeof h);
        std::string error;
        pack::MakePasswordField(fuzz::kSeedPassword, &h, &error);
        for (int32_t length : {-5, 0, 40, 0x7FFFFFFF}) {
            // A fresh copy each time, so the password field stays valid and the length alone is
            // odd.
            ArchiveHeader odd = h;
            odd.nPasswordLength = length;
            s.push_back({"password-length-" + std::to_string(length),
                         WithLengthRest(Crafted(1, {good}, {goodData}, &odd), 0)});
        }
        ArchiveHeader full = h;
        std::memset(full.szPassword, 'p', sizeof full.szPassword);  // no terminator in the field
        full.nPasswordLength = 40;
        s.push_back({"password-field-full", WithLengthRest(Crafted(1, {good}, {goodData}, &full), 0)});
    }

    // The marker: none, off the 4-byte grid, three words in a row, two archives.
    {
        Bytes none = PaddedStub();
        // A single marker word; the three bytes behind it are too few for a second, so there is no
        // pair.
        none.insert(none.end(), {0x78, 0x56, 0x34, 0x12, 1, 2, 3});
        s.push_back({"marker-none", none});
        Bytes shifted = {'M', 'Z', 0};
        const Bytes inner = Setup({Exact("x", MakeData(8, 22, true), METHOD_STORED)});
        // Drops the inner setup's stub, which puts the marker pair at offset 3 instead of on a
        // multiple of 4.
        shifted.insert(shifted.end(), inner.begin() + (long)PaddedStub().size(), inner.end());
        s.push_back({"marker-unaligned", shifted});
        Bytes three = PaddedStub();
        const unsigned char word[4] = {0x78, 0x56, 0x34, 0x12};
        // The words now stand at 12, 16 and 20. The first pair is the one at 12, so the header is
        // read from 20, where the third marker word lies.
        three.insert(three.end(), word, word + 4);
        const Bytes rest = Crafted(1, {good}, {goodData});
        three.insert(three.end(), rest.begin() + (long)PaddedStub().size(), rest.end());
        s.push_back({"marker-three-words", three});
        Bytes twice = Setup({Exact("first", MakeData(8, 23, true), METHOD_STORED)});
        const Bytes second = Setup({Exact("second", MakeData(8, 24, true), METHOD_STORED)});
        // The second setup comes with its own stub. Readers take the first marker pair, so only
        // the entry "first" counts.
        twice.insert(twice.end(), second.begin(), second.end());
        s.push_back({"marker-two-archives", twice});
    }
    // Cut short: inside the header, a record, and an entry's data.
    {
        const Bytes whole = Setup({Exact("a.txt", MakeData(200, 25, true), METHOD_STORED),
                                   Exact("b.txt", MakeData(300, 26, true), METHOD_DEFLATE)});
        // Behind the stub and the two marker words, at 20. From there come 48 bytes of header, two
        // records of 280 bytes, then the data.
        const size_t header = PaddedStub().size() + 8;
        // The cuts fall at 40 in the header, 168 in the first record, 618 ten bytes before the end
        // of the second, 728 halfway through the data of a.txt, and 5 bytes before the end of the
        // file.
        for (size_t cut : {header + 20, header + 48 + 100, header + 48 + 280 + 270, header + 48 + 560 + 100,
                           whole.size() - 5})
            s.push_back({"cut-at-" + std::to_string(cut), Bytes(whole.begin(), whole.begin() + (long)cut)});
    }
    return s;
}

}  // namespace

// Returns 2 for a missing argument and 1 at the first seed that cannot be written, leaving those
// already written. Files of the same name are replaced and others stay, so a renamed seed leaves
// its old file behind.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR...\n", argv[0]);
        return 2;
    }
    const std::vector<Seed> seeds = Seeds();
    for (int i = 1; i < argc; ++i) {
        std::filesystem::create_directories(argv[i]);
        for (const Seed& seed : seeds) {
            const std::string path = std::string(argv[i]) + "/" + seed.name;
            if (!fuzz::WriteFile(path, seed.bytes.data(), seed.bytes.size())) {
                std::fprintf(stderr, "make_corpus: cannot write %s\n", path.c_str());
                return 1;
            }
        }
        std::printf("%zu seeds in %s\n", seeds.size(), argv[i]);
    }
    return 0;
}
