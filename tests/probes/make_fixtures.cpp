// SPDX-License-Identifier: Zlib
// make_fixtures OUTDIR [NAME...]: writes the setup files that archive_probe is run
// on, each with the probe's arguments and the report expected from it:
//
//   NAME.setup      the loader file: a stub with an archive appended (or not)
//   NAME.args       the probe's command ("open" or "extract"), then the password
//                   to answer with, if any: one per line
//   NAME.expected   the report the probe must print
//
// When NAMEs are given they must be exactly the fixtures written here, so that a
// fixture that no test runs (or a test without its fixture) cannot go unnoticed.
#include "report.h"
#include "../testkit/fixtures.h"
#include "../../tools/packlib/writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using fixtures::Exact;
using fixtures::MakeData;

using pack::Bytes;

const uint32_t M = ARCHIVE_MARKER;

struct Fixture {
    std::string name;
    Bytes file;
    std::vector<std::string> args;  // after FILE (and DEST): see the file comment
    std::string expected;
};

// ---- Data ---------------------------------------------------------------------------

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes out;
    for (uint32_t w : words) {
        unsigned char b[4];
        WriteLE32(b, w);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A stand-in for the loader image: no marker pair, not ending in the marker value.
Bytes Stub() {
    Bytes stub = Cat(Str("MZ"), MakeData(1534, 7, false));
    Bytes padded;
    std::string error;
    if (!pack::PrepareStub(stub, &padded, &error)) {
        fprintf(stderr, "make_fixtures: bad stub: %s\n", error.c_str());
        exit(1);
    }
    return padded;
}

Bytes Setup(const std::vector<pack::Entry>& entries, const std::string& password = "") {
    return fixtures::MakeSetup(Stub(), entries, password);
}

// ---- Expected reports ---------------------------------------------------------------

struct Ev {
    int32_t event;
    const char* name;  // below the destination, or null
    int32_t run;
};

struct OutFile {
    std::string name;
    Bytes data;
};

std::string Expect(const std::vector<Ev>& events, std::vector<OutFile> files) {
    std::string out;
    for (const Ev& e : events) out += probe::EventLine(e.event, e.name, e.run);
    out += probe::DestinationLine();
    std::sort(files.begin(), files.end(),
              [](const OutFile& a, const OutFile& b) { return a.name < b.name; });
    for (const OutFile& f : files)
        out += probe::FileLine(f.name, f.data.size(), probe::Fnv1a64(f.data.data(), f.data.size()));
    return out;
}

Fixture OpenCase(const std::string& name, Bytes file, long long position) {
    return {name, std::move(file), {"open"},
            position < 0 ? probe::NoArchiveLine() : probe::PositionLine((uint64_t)position)};
}

// ---- The fixtures -------------------------------------------------------------------

void MarkerFixtures(std::vector<Fixture>* out) {
    const Bytes partial = {0x78, 0x56, 0x34};  // the marker's first three bytes
    out->push_back(OpenCase("marker_none", Cat(Str("MZ.."), Words({1, 2, 3, M, 4, 5})), -1));
    out->push_back(OpenCase("marker_pair_at_0", Words({M, M, 0, 0, 0}), 8));
    // The pair two bytes off the word grid is no marker, not even with an aligned
    // marker value after it.
    out->push_back(OpenCase("marker_misaligned", Cat(Str("ab"), Cat(Words({M, M}), Str("cd"))), -1));
    out->push_back(OpenCase("marker_misaligned_then_aligned",
                            Cat(Cat(Str("ab"), Words({M, M})), Cat(Str("cd"), Words({0, M, M, 9}))), 24));
    out->push_back(OpenCase("marker_three_words", Words({7, M, M, M, 5}), 12));
    out->push_back(OpenCase("marker_two_pairs", Words({9, M, M, 1, M, M, 2}), 12));
    out->push_back(OpenCase("marker_odd_length", Cat(Words({3, M, M}), Str("xyz")), 12));
    out->push_back(OpenCase("marker_odd_tail", Cat(Words({3, 5, M}), partial), -1));

    // Far into the file: many reads before the marker shows.
    Bytes deep = MakeData(256 * 1024, 11, false);
    for (size_t i = 0; i + 4 <= deep.size(); i += 4)
        if (ReadLE32(&deep[i]) == M) deep[i] ^= 1;
    out->push_back(OpenCase("marker_deep", Cat(deep, Words({M, M, 1, 2})), 256 * 1024 + 8));
}

void ExtractFixtures(std::vector<Fixture>* out) {
    const std::vector<std::string> plain = {"extract"};

    {
        const Bytes readme = Str("Read me first.\r\n"), text = MakeData(5000, 1, true), exe = MakeData(3000, 2, false),
                    notes = MakeData(700, 3, true);
        out->push_back({"ext_stored_and_zlib",
                        Setup({Exact("readme.txt", readme, METHOD_STORED),
                               Exact("data.txt", text, METHOD_DEFLATE),
                               Exact("setup.exe", exe, METHOD_STORED, true),
                               Exact("Read Me (1).txt", notes, METHOD_DEFLATE, true)}),
                        plain,
                        Expect({{1, "readme.txt", 0}, {1, "data.txt", 0}, {1, "setup.exe", 1},
                                {1, "Read Me (1).txt", 1}},
                               {{"readme.txt", readme}, {"data.txt", text}, {"setup.exe", exe},
                                {"Read Me (1).txt", notes}})});
    }
    {
        // No folder is ever made for an entry: "sub\third.txt" cannot be created,
        // and the extraction ends there.
        const Bytes a = Str("first"), b = MakeData(900, 4, true);
        out->push_back({"ext_subfolder_stops",
                        Setup({Exact("first.txt", a, METHOD_STORED), Exact("second.txt", b, METHOD_DEFLATE),
                               Exact("sub\\third.txt", Str("third"), METHOD_STORED),
                               Exact("fourth.txt", Str("fourth"), METHOD_STORED)}),
                        plain,
                        Expect({{1, "first.txt", 0}, {1, "second.txt", 0}},
                               {{"first.txt", a}, {"second.txt", b}})});
    }
    {
        // Method 2 in the middle: its file is made, reported and left empty.
        const Bytes a = Str("complete"), b = Str("never written"), c = Str("never read");
        ArchiveHeader header;
        memset(&header, 0, sizeof header);
        header.nCount = 3;
        Bytes file = Stub();
        fixtures::AppendArchive(&file, header,
                            {pack::MakeRecord("a.txt", (uint32_t)a.size(), (uint32_t)a.size(), METHOD_STORED, false),
                             pack::MakeRecord("b.txt", (uint32_t)b.size(), (uint32_t)b.size(), 2, false),
                             pack::MakeRecord("c.txt", (uint32_t)c.size(), (uint32_t)c.size(), METHOD_STORED, false)},
                            {a, b, c});
        out->push_back({"ext_method2_middle", file, plain,
                        Expect({{1, "a.txt", 0}, {1, "b.txt", 0}}, {{"a.txt", a}, {"b.txt", {}}})});
    }
    {
        // A protected archive, answered without regard to the case of 'A'-'Z';
        // answered wrongly; not answered at all.
        const Bytes one = MakeData(3000, 5, true), two = Str("two");
        const Bytes file = Setup({Exact("one.txt", one, METHOD_DEFLATE), Exact("two.txt", two, METHOD_STORED, true)},
                                 "Open Sesame 7");
        out->push_back({"ext_protected_right", file, {"extract", "oPEN sESAME 7"},
                        Expect({{2, nullptr, 0}, {1, "one.txt", 0}, {1, "two.txt", 1}},
                               {{"one.txt", one}, {"two.txt", two}})});
        out->push_back({"ext_protected_wrong", file, {"extract", "Open Sesame 8"},
                        Expect({{2, nullptr, 0}, {3, nullptr, 0}}, {})});
        out->push_back({"ext_protected_unanswered", file, plain,
                        Expect({{2, nullptr, 0}, {3, nullptr, 0}}, {})});
    }
    {
        const Bytes after = Str("x");
        out->push_back({"ext_empty_entries",
                        Setup({Exact("empty-stored.txt", {}, METHOD_STORED),
                               Exact("empty-zlib.txt", {}, METHOD_DEFLATE),
                               Exact("after.txt", after, METHOD_STORED)}),
                        plain,
                        Expect({{1, "empty-stored.txt", 0}, {1, "empty-zlib.txt", 0}, {1, "after.txt", 0}},
                               {{"empty-stored.txt", {}}, {"empty-zlib.txt", {}}, {"after.txt", after}})});
    }
    {
        // Streams of more than 64 KiB in and out: the inflater gets its input in pieces.
        const Bytes text = MakeData(300 * 1024, 6, true), noise = MakeData(200 * 1024, 8, false);
        out->push_back({"ext_large_zlib",
                        Setup({Exact("big-text.txt", text, METHOD_DEFLATE),
                               Exact("big-noise.bin", noise, METHOD_DEFLATE)}),
                        plain,
                        Expect({{1, "big-text.txt", 0}, {1, "big-noise.bin", 0}},
                               {{"big-text.txt", text}, {"big-noise.bin", noise}})});
    }
    {
        // The later of two entries of one name replaces the earlier file.
        const Bytes second = Str("second, longer");
        out->push_back({"ext_duplicate_names",
                        Setup({Exact("same.txt", Str("first one, the longest of the two"), METHOD_STORED),
                               Exact("same.txt", second, METHOD_DEFLATE)}),
                        plain,
                        Expect({{1, "same.txt", 0}, {1, "same.txt", 0}}, {{"same.txt", second}})});
    }
    {
        // The archive ends inside the last entry's data: its file stays empty.
        const Bytes one = MakeData(1000, 9, true);
        Bytes file = Setup({Exact("one.txt", one, METHOD_STORED), Exact("two.bin", MakeData(5000, 10, false), METHOD_STORED)});
        file.resize(file.size() - 2000);
        out->push_back({"ext_truncated", file, plain,
                        Expect({{1, "one.txt", 0}, {1, "two.bin", 0}}, {{"one.txt", one}, {"two.bin", {}}})});
    }
    {
        // No entries: the destination is made, nothing else.
        ArchiveHeader header;
        memset(&header, 0, sizeof header);
        Bytes file = Stub();
        fixtures::AppendArchive(&file, header, {}, {Str("data that no record describes")});
        out->push_back({"ext_zero_count", file, plain, Expect({}, {})});
    }
    {
        // A name that leads out of the destination fails like one that cannot be made.
        const Bytes ok = Str("ok");
        out->push_back({"ext_unsafe_name",
                        Setup({Exact("ok.txt", ok, METHOD_STORED), Exact("..\\escape.txt", Str("out"), METHOD_STORED),
                               Exact("later.txt", Str("later"), METHOD_STORED)}),
                        plain, Expect({{1, "ok.txt", 0}}, {{"ok.txt", ok}})});
    }
    {
        // Names with bytes of 0x80 and more reach the file system unchanged (in the
        // ANSI code page on Windows) and come back the same.
        const Bytes a = Str("accent"), b = Str("euro sign");
        out->push_back({"ext_high_byte_names",
                        Setup({Exact("caf\xe9.txt", a, METHOD_STORED), Exact("\x80-\xff.txt", b, METHOD_DEFLATE)}),
                        plain,
                        Expect({{1, "caf\xe9.txt", 0}, {1, "\x80-\xff.txt", 0}},
                               {{"caf\xe9.txt", a}, {"\x80-\xff.txt", b}})});
    }
    {
        // The record's size decides: a stream that holds more gives the first bytes;
        // one that holds less leaves the file empty and ends the extraction.
        const Bytes data = MakeData(100, 12, true);
        const Bytes z = pack::ZlibStreamOfPieces(data.data(), data.size(), 9);
        ArchiveHeader header;
        memset(&header, 0, sizeof header);
        header.nCount = 3;
        Bytes file = Stub();
        fixtures::AppendArchive(&file, header,
                            {pack::MakeRecord("long.txt", 60, (uint32_t)z.size(), METHOD_DEFLATE, false),
                             pack::MakeRecord("short.txt", 150, (uint32_t)z.size(), METHOD_DEFLATE, false),
                             pack::MakeRecord("never.txt", 1, 1, METHOD_STORED, false)},
                            {z, z, Str("n")});
        out->push_back({"ext_inflate_sizes", file, plain,
                        Expect({{1, "long.txt", 0}, {1, "short.txt", 0}},
                               {{"long.txt", Bytes(data.begin(), data.begin() + 60)}, {"short.txt", {}}})});
    }
}

bool SaveFile(const std::string& path, const void* data, size_t size) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write((const char*)data, (std::streamsize)size);
    return (bool)f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: make_fixtures OUTDIR [NAME...]\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::vector<Fixture> fixtures;
    MarkerFixtures(&fixtures);
    ExtractFixtures(&fixtures);

    std::set<std::string> made;
    for (const Fixture& f : fixtures) {
        if (!made.insert(f.name).second) {
            fprintf(stderr, "make_fixtures: %s is made twice\n", f.name.c_str());
            return 1;
        }
        std::string args;
        for (const std::string& a : f.args) args += a + "\n";
        const std::string base = dir + "/" + f.name;
        if (!SaveFile(base + ".setup", f.file.data(), f.file.size()) ||
            !SaveFile(base + ".args", args.data(), args.size()) ||
            !SaveFile(base + ".expected", f.expected.data(), f.expected.size())) {
            fprintf(stderr, "make_fixtures: cannot write %s.*\n", base.c_str());
            return 1;
        }
    }

    if (argc > 2) {
        const std::set<std::string> wanted(argv + 2, argv + argc);
        bool same = true;
        for (const std::string& n : made)
            if (!wanted.count(n)) {
                fprintf(stderr, "make_fixtures: fixture %s has no test\n", n.c_str());
                same = false;
            }
        for (const std::string& n : wanted)
            if (!made.count(n)) {
                fprintf(stderr, "make_fixtures: no fixture %s\n", n.c_str());
                same = false;
            }
        if (!same) return 1;
    }
    printf("%zu fixtures in %s\n", fixtures.size(), dir.c_str());
    return 0;
}
