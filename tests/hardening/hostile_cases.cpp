// SPDX-License-Identifier: Zlib
// The hostile archives and how to run one, on the loader's archive code. The
// native tests run them in process (hostile_test.cpp); hostile_fixtures.cpp writes
// them as archive_probe fixtures for the Windows builds under Wine.
#include "hostile_cases.h"
#include "../../crypto/crypto.h"

#include "../probes/report.h"
#include "../testkit/fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace fs = std::filesystem;

namespace hostile {

namespace {

const Bytes kStub = {'M', 'Z', '-', 'h', 'o', 's', 't', 'i', 'l', 'e', '-', 's', 't', 'u', 'b', 0};
const char kPassword[] = "Hostile-Pass1";

Bytes Zeros(size_t size) { return Bytes(size, 0); }

Bytes Slice(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + (long)std::min(n, b.size())); }

using fixtures::Exact;
using fixtures::MakeData;

Bytes Build(const std::vector<pack::Entry>& entries, const std::string& password = "") {
    return fixtures::MakeSetup(kStub, entries, password);
}

ArchiveHeader Header(int32_t count) {
    ArchiveHeader h;
    std::memset(&h, 0, sizeof h);
    h.nCount = count;
    return h;
}

// The stub, then an archive of records and data exactly as given.
Bytes Crafted(const ArchiveHeader& header, const std::vector<ArchiveEntry>& records,
              const std::vector<Bytes>& data) {
    Bytes file = kStub;
    fixtures::AppendArchive(&file, header, records, data);
    return file;
}

ArchiveEntry Record(const std::string& name, uint32_t unpacked, uint32_t stored, int32_t method = METHOD_STORED,
                    bool run = false) {
    return pack::MakeRecord(name, unpacked, stored, method, run);
}

ExpectedEvent File(const std::string& name, int32_t run = 0) { return {EXTRACT_FILE, name, run}; }
const ExpectedEvent kAsk = {EXTRACT_ASK_PASSWORD, "", 0};
const ExpectedEvent kBad = {EXTRACT_BAD_PASSWORD, "", 0};

std::string Relative(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// ---- running a case -----------------------------------------------------------------

struct Recorder {
    CSetupArchive* archive = nullptr;
    const char* answer = nullptr;
    std::string prefix;
    std::string events;
};
Recorder* g_recorder;

void OnEvent(int32_t nEvent, const char* pszPath, int32_t bRun) {
    Recorder& r = *g_recorder;
    if (!pszPath) {
        r.events += probe::EventLine(nEvent, nullptr, bRun);
    } else {
        const std::string path = pszPath;
        const std::string shown = path.compare(0, r.prefix.size(), r.prefix) == 0
                                      ? Relative(path.substr(r.prefix.size()))
                                      : "!" + path;  // not below the destination
        r.events += probe::EventLine(nEvent, shown.c_str(), bRun);
    }
    if (nEvent == EXTRACT_ASK_PASSWORD && r.answer) SetArchivePassword(r.archive, r.answer);
}

Bytes ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Listing lines keyed by their path, in the probe's order.
std::string Listing(std::vector<std::pair<std::string, std::string>> entries) {
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const auto& e : entries) out += e.second;
    return out;
}

}  // namespace

std::string Expected(const Case& c) {
    std::string out;
    for (const ExpectedEvent& e : c.events) {
        const std::string rel = Relative(e.name);
        out += probe::EventLine(e.event, e.event == EXTRACT_FILE ? rel.c_str() : nullptr, e.run);
    }
    if (!c.opens) return out + probe::NoArchiveLine();
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& d : c.folders) entries.push_back({d, probe::DirLine(d)});
    for (const ExpectedFile& f : c.files)
        entries.push_back({f.name, probe::FileLine(f.name, f.content.size(),
                                                    probe::Fnv1a64(f.content.data(), f.content.size()))});
    return out + probe::DestinationLine() + Listing(entries);
}

std::string Run(const Case& c, const std::string& root) {
    const fs::path rootPath = fs::u8path(root);
    const fs::path input = rootPath / "setup.bin";
    const fs::path above = rootPath / "d1" / "d2" / "d3";
    const fs::path dest = above / "out";
    fs::create_directories(above);
    {
        std::ofstream f(input, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(c.file.data()), (std::streamsize)c.file.size());
    }
    for (const std::string& d : c.folders) fs::create_directories(dest / fs::u8path(d));

    Recorder r;
    r.answer = c.answer;
    r.prefix = dest.string() + "\\";
    g_recorder = &r;
    CSetupArchive* archive = OpenArchive(input.string().c_str());
    if (archive) {
        r.archive = archive;
        SetArchiveCallback(archive, OnEvent);
        ExtractArchive(archive, dest.string().c_str());
        CloseArchive(archive);
    }
    g_recorder = nullptr;
    std::string out = r.events;
    if (!archive) out += probe::NoArchiveLine();
    else out += fs::is_directory(dest) ? probe::DestinationLine() : probe::NoDestinationLine();

    // Everything under the root: the input and the folders down to the destination
    // are expected, what is in the destination is listed, anything else is outside.
    std::vector<std::pair<std::string, std::string>> entries;
    std::string outside;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(rootPath, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        const std::string rel = p.lexically_relative(rootPath).generic_string();
        if (rel == "setup.bin" || rel == "d1" || rel == "d1/d2" || rel == "d1/d2/d3" || rel == "d1/d2/d3/out")
            continue;
        const std::string inDest = p.lexically_relative(dest).generic_string();
        if (rel.compare(0, 13, "d1/d2/d3/out/") != 0) {
            outside += "outside " + rel + "\n";
        } else if (it->is_directory(ec)) {
            entries.push_back({inDest, probe::DirLine(inDest)});
        } else {
            const Bytes content = ReadAll(p);
            entries.push_back({inDest, probe::FileLine(inDest, content.size(),
                                                       probe::Fnv1a64(content.data(), content.size()))});
        }
    }
    if (archive) out += Listing(entries);
    return out + outside;
}

// ---- the table --------------------------------------------------------------------

std::vector<Case> Cases() {
    std::vector<Case> cases;
    auto add = [&](Case c) { cases.push_back(std::move(c)); };

    // Three entries: stored, zlib (several windows once inflated), stored and run.
    const Bytes a = MakeData(200, 1, true);
    const Bytes b = MakeData(600 * 1024, 2, true);
    const Bytes c3 = MakeData(100, 3, true);
    const Bytes whole = Build({Exact("a.txt", a, METHOD_STORED), Exact("b.txt", b, METHOD_DEFLATE),
                               Exact("c.txt", c3, METHOD_STORED, true)});
    const size_t marker = kStub.size(), header = (size_t)HeaderAt(marker), records = (size_t)DirectoryAt(marker);
    const size_t data = (size_t)DataAt(marker, 3);
    const size_t zb = whole.size() - data - a.size() - c3.size();
    const std::vector<ExpectedEvent> all3 = {File("a.txt"), File("b.txt"), File("c.txt", 1)};

    add({"whole", whole, nullptr, {}, true, all3, {{"a.txt", a}, {"b.txt", b}, {"c.txt", c3}}});
    {
        Bytes trailing = whole;
        const Bytes more = Build({Exact("second.txt", a, METHOD_STORED)});
        trailing.insert(trailing.end(), more.begin(), more.end());
        add({"whole-then-another-archive", trailing, nullptr, {}, true, all3,
             {{"a.txt", a}, {"b.txt", b}, {"c.txt", c3}}});
    }

    // Cut short at every boundary, and inside each part.
    struct Cut {
        const char* name;
        size_t length;
        bool opens;
        std::vector<ExpectedEvent> events;
        std::vector<ExpectedFile> files;
    };
    const std::vector<Cut> cuts = {
        {"cut-in-stub", 10, false, {}, {}},
        {"cut-in-marker", marker + 4, false, {}, {}},
        {"cut-after-marker", header, true, {}, {}},
        // nCount is read; every record reads as zeros and its empty name fails.
        {"cut-in-header", header + 20, true, {}, {}},
        {"cut-after-header", records, true, {}, {}},
        // A record cut inside its name: the name read so far, sizes zero, so an
        // empty file that counts as whole; the zero record behind it stops.
        {"cut-in-name-of-record-0", records + 3, true, {File("a.t")}, {{"a.t", {}}}},
        // The sizes are read, the data is not there: the file is left empty.
        {"cut-in-record-0-after-its-sizes", records + 268, true, {File("a.txt")}, {{"a.txt", {}}}},
        {"cut-after-record-0", records + ARCHIVE_ENTRY_SIZE, true, {File("a.txt")}, {{"a.txt", {}}}},
        {"cut-in-record-1", records + ARCHIVE_ENTRY_SIZE + 100, true, {File("a.txt")}, {{"a.txt", {}}}},
        {"cut-in-record-2", records + 2 * ARCHIVE_ENTRY_SIZE + 279, true, {File("a.txt")}, {{"a.txt", {}}}},
        {"cut-after-directory", data, true, {File("a.txt")}, {{"a.txt", {}}}},
        {"cut-in-data-0", data + 100, true, {File("a.txt")}, {{"a.txt", {}}}},
        {"cut-after-data-0", data + a.size(), true, {File("a.txt"), File("b.txt")}, {{"a.txt", a}, {"b.txt", {}}}},
        {"cut-in-data-1", data + a.size() + zb / 2, true, {File("a.txt"), File("b.txt")}, {{"a.txt", a}, {"b.txt", {}}}},
        {"cut-in-data-1-last-byte", data + a.size() + zb - 1, true, {File("a.txt"), File("b.txt")},
         {{"a.txt", a}, {"b.txt", {}}}},
        {"cut-after-data-1", data + a.size() + zb, true, all3, {{"a.txt", a}, {"b.txt", b}, {"c.txt", {}}}},
        {"cut-in-data-2", whole.size() - 1, true, all3, {{"a.txt", a}, {"b.txt", b}, {"c.txt", {}}}},
    };
    for (const Cut& cut : cuts) add({cut.name, Slice(whole, cut.length), nullptr, {}, cut.opens, cut.events, cut.files});

    // nCount out of range, or beyond the records that are there.
    const ArchiveEntry empty = Record("e.txt", 0, 0);
    for (int32_t count : {0, -1, INT32_MIN})
        add({"count-" + std::to_string(count), Crafted(Header(count), {empty}, {}), nullptr, {}, true, {}, {}});
    // 280 x count does not fit in 32 bits: no table, although a good record follows.
    add({"count-int32-max", Crafted(Header(INT32_MAX), {empty}, {}), nullptr, {}, true, {}, {}});
    add({"count-table-over-4gib", Crafted(Header(15339169), {empty}, {}), nullptr, {}, true, {}, {}});
    // A table that would just fit 4 GiB, and a million records: only the records the
    // file holds are read; the zero one behind them stops.
    add({"count-table-just-under-4gib", Crafted(Header(15339168), {empty}, {}), nullptr, {}, true, {File("e.txt")},
         {{"e.txt", {}}}});
    add({"count-a-million", Crafted(Header(1000000), {empty}, {}), nullptr, {}, true, {File("e.txt")}, {{"e.txt", {}}}});
    // More records than the table's first size: it grows as they are read.
    {
        std::vector<ArchiveEntry> records;
        std::vector<ExpectedEvent> events;
        std::vector<ExpectedFile> files;
        for (int i = 0; i < 150; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%03d", i);
            records.push_back(Record(name, 0, 0));
            events.push_back(File(name));
            files.push_back({name, {}});
        }
        add({"count-150-records", Crafted(Header(150), records, {}), nullptr, {}, true, events, files});
    }
    // Records run past the file: record 1 is read from a's data, which leaves none.
    add({"count-past-the-records", Crafted(Header(2), {Record("a.txt", 200, 200)}, {a}), nullptr, {}, true,
         {File("a.txt")}, {{"a.txt", {}}}});
    // Three marker words: the third is nCount (0x12345678 records, too many), and the
    // password field starts with the real header's nCount (1): a password "\x01",
    // which no answer matches.
    {
        Bytes three = kStub;
        const unsigned char word[4] = {0x78, 0x56, 0x34, 0x12};
        three.insert(three.end(), word, word + 4);
        const Bytes rest = Build({Exact("x.txt", a, METHOD_STORED)});
        three.insert(three.end(), rest.begin() + (long)kStub.size(), rest.end());
        add({"marker-three-words", three, nullptr, {}, true, {kAsk, kBad}, {}});
        Bytes shifted = {'M', 'Z'};
        shifted.insert(shifted.end(), rest.begin() + (long)kStub.size(), rest.end());
        add({"marker-off-the-grid", shifted, nullptr, {}, false, {}, {}});
    }

    // Sizes near 4 GiB in a tiny file; entries stream, so memory stays small.
    const Bytes small = pack::ZlibStreamOfPieces(a.data(), a.size(), 9);
    const Bytes zeros = Zeros(3u << 20);
    const Bytes manyZeros = pack::ZlibStreamOfPieces(zeros.data(), zeros.size(), 9);
    add({"stored-size-4gib", Crafted(Header(2), {Record("a.txt", 200, 200), Record("big", 0, 0xFFFFFFF0u)}, {a, MakeData(16, 4, true)}),
         nullptr, {}, true, {File("a.txt"), File("big")}, {{"a.txt", a}, {"big", {}}}});
    add({"zlib-stored-size-4gib",
         Crafted(Header(1), {Record("big", 200, 0xFFFFFFF0u, METHOD_DEFLATE)}, {small}), nullptr, {}, true,
         {File("big")}, {{"big", {}}}});
    add({"unpacked-size-4gib", Crafted(Header(1), {Record("bomb", 0xFFFFFFF0u, (uint32_t)small.size(), METHOD_DEFLATE)}, {small}),
         nullptr, {}, true, {File("bomb")}, {{"bomb", {}}}});
    // 3 MiB really come out of the stream before it ends short of the 4 GiB recorded.
    add({"unpacked-size-4gib-3mib-stream",
         Crafted(Header(1), {Record("bomb", 0xFFFFFFF0u, (uint32_t)manyZeros.size(), METHOD_DEFLATE)}, {manyZeros}),
         nullptr, {}, true, {File("bomb")}, {{"bomb", {}}}});
    add({"unpacked-size-shorter-than-stream",
         Crafted(Header(1), {Record("cut", 100, (uint32_t)small.size(), METHOD_DEFLATE)}, {small}), nullptr, {}, true,
         {File("cut")}, {{"cut", Slice(a, 100)}}});
    add({"unpacked-size-longer-than-stream",
         Crafted(Header(1), {Record("long", 201, (uint32_t)small.size(), METHOD_DEFLATE)}, {small}), nullptr, {}, true,
         {File("long")}, {{"long", {}}}});
    add({"method-2-in-the-middle",
         Crafted(Header(3), {Record("a.txt", 200, 200), Record("m2", 4, 4, 2), Record("c.txt", 100, 100)},
                 {a, MakeData(4, 5, true), c3}),
         nullptr, {}, true, {File("a.txt"), File("m2")}, {{"a.txt", a}, {"m2", {}}}});
    add({"zlib-garbage", Crafted(Header(1), {Record("junk", 64, 64, METHOD_DEFLATE)}, {MakeData(64, 6, true)}), nullptr, {}, true,
         {File("junk")}, {{"junk", {}}}});

    // Names: without terminator, and every way of climbing out of the destination,
    // written with '\' and with '/'. Each stands between two good entries.
    const Bytes first = MakeData(10, 7, true), after = MakeData(5, 8, true);
    auto nameCase = [&](const std::string& id, const ArchiveEntry& bad) {
        add({id, Crafted(Header(3), {Record("first.txt", 10, 10), bad, Record("after.txt", 5, 5)}, {first, MakeData(3, 9, true), after}),
             nullptr, {}, true, {File("first.txt")}, {{"first.txt", first}}});
    };
    {
        ArchiveEntry full = Record("", 3, 3);
        std::memset(full.szName, 'n', sizeof full.szName);
        nameCase("name-without-terminator", full);
        nameCase("name-empty", Record("", 3, 3));
        nameCase("name-too-long-for-the-path", Record(std::string(240, 'l'), 3, 3));
    }
    const std::vector<std::string> climbing = {
        "..\\up.txt", "..\\..\\up.txt", "..\\..\\..\\..\\up.txt", "sub\\..\\..\\up.txt", "..", ".", ".\\up.txt",
        "...\\up.txt", "up.txt\\..", "\\up.txt", "\\\\server\\share\\up.txt", "\\\\?\\C:\\up.txt",
        "\\\\.\\up.txt", "C:\\up.txt", "C:up.txt", "up.txt:stream", "up.txt\\", "sub\\\\up.txt",
        "CON", "con.txt", "NUL", "aux .txt", "COM1", "lpt9.log", "up.", "up ", "up.txt.\\x",
    };
    for (size_t i = 0; i < climbing.size(); ++i) {
        std::string slash = climbing[i];
        std::replace(slash.begin(), slash.end(), '\\', '/');
        const std::string id = std::string(i < 10 ? "name-0" : "name-") + std::to_string(i);
        nameCase(id + "-backslash", Record(climbing[i], 3, 3));
        if (slash != climbing[i]) nameCase(id + "-slash", Record(slash, 3, 3));
    }
    // An inner separator is fine where that folder exists.
    for (const char* inner : {"sub\\in.txt", "sub/in.txt"}) {
        add({std::string("name-inner-") + (inner[3] == '/' ? "slash" : "backslash"),
             Crafted(Header(1), {Record(inner, 3, 3)}, {MakeData(3, 10, true)}), nullptr, {"sub"}, true, {File(inner)},
             {{"sub/in.txt", MakeData(3, 10, true)}}});
    }

    // The password field.
    const std::vector<pack::Entry> guarded = {Exact("g.txt", a, METHOD_DEFLATE), Exact("run.exe", c3, METHOD_STORED, true)};
    const Bytes guardedFile = Build(guarded, kPassword);
    const std::vector<ExpectedFile> guardedFiles = {{"g.txt", a}, {"run.exe", c3}};
    add({"password-right-other-case", guardedFile, "hOSTILE-pASS1", {}, true, {kAsk, File("g.txt"), File("run.exe", 1)},
         guardedFiles});
    add({"password-wrong", guardedFile, "Hostile-Pass2", {}, true, {kAsk, kBad}, {}});
    add({"password-not-given", guardedFile, nullptr, {}, true, {kAsk, kBad}, {}});
    add({"password-prefix-only", guardedFile, "Hostile", {}, true, {kAsk, kBad}, {}});
    {
        ArchiveHeader h = Header(1);
        std::string error;
        pack::MakePasswordField(kPassword, &h, &error);
        const std::vector<ArchiveEntry> one = {Record("p.txt", 200, 200)};
        // Not deciphered: compared as stored, which the typed password is not.
        for (int32_t length : {-5, 0, INT32_MIN}) {
            ArchiveHeader odd = h;
            odd.nPasswordLength = length;
            add({"password-length-" + std::to_string(length), Crafted(odd, one, {a}), kPassword, {}, true,
                 {kAsk, kBad}, {}});
        }
        // Deciphered over the whole field (never past it): the zeros behind the
        // password turn into other bytes, so the typed password falls short.
        for (int32_t length : {40, 41, INT32_MAX}) {
            ArchiveHeader odd = h;
            odd.nPasswordLength = length;
            add({"password-length-" + std::to_string(length), Crafted(odd, one, {a}), kPassword, {}, true,
                 {kAsk, kBad}, {}});
        }
        // A field with no terminator: 40 bytes that no typed text (39 at most) matches.
        ArchiveHeader full = h;
        std::memset(full.szPassword, 'p', sizeof full.szPassword);
        full.nPasswordLength = 0;
        add({"password-field-without-terminator", Crafted(full, one, {a}), "ppppppppppppppppppppppppppppppppppppppppp",
             {}, true, {kAsk, kBad}, {}});
        // A field that begins with zero is no password, whatever follows.
        ArchiveHeader zeroFirst = h;
        zeroFirst.szPassword[0] = 0;
        add({"password-field-zero-first", Crafted(zeroFirst, one, {a}), nullptr, {}, true, {File("p.txt")},
             {{"p.txt", a}}});
        // Protected, no entries: the password is asked all the same.
        ArchiveHeader none = h;
        none.nCount = 0;
        add({"password-no-entries", Crafted(none, {}, {}), kPassword, {}, true, {kAsk}, {}});
    }
    return cases;
}

}  // namespace hostile
