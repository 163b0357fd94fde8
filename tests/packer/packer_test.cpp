// SPDX-License-Identifier: Zlib
// The packer in-process: its writer against the in-memory layout, and verify's
// verdict against what the loader's own ExtractArchive really does.
#include "../testkit/testkit.h"
#include "../../tools/setup-pack/packer.h"
#include "../../platform/fault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sys/stat.h>

using namespace testkit;
namespace fs = std::filesystem;

namespace {

// The first bytes of an x86-64 ELF program (class 64, little-endian, ET_EXEC, the
// machine `native` stands for here), which create takes for a loader. 32 bytes: the
// marker follows aligned.
Bytes ElfStub(const std::string& text) {
    Bytes b = BytesOf(text);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(ident), std::end(ident), b.begin());
    b[16] = 2;   // e_type: ET_EXEC
    b[17] = 0;
    b[18] = 62;  // e_machine: x86-64
    b[19] = 0;
    return b;
}
const Bytes kStub = ElfStub("STUB-IMAGE-FOR-TESTS-0123456789A");

// Whether the loader's extraction, run for real, unpacks every entry the archive
// lists: its outcome says so. What it left behind must agree: one EXTRACT_FILE per
// entry done, one more for an entry that stopped it after its file was made, and
// that file left empty.
bool LoaderUnpacksAll(const std::string& file, const std::string& dest, const char* password) {
    CSetupArchive* a = OpenArchive(file.c_str());
    if (!a) return false;  // no archive found
    EventRecorder::Reset(a, password);
    SetArchiveCallback(a, EventRecorder::Callback);
    ExtractOutcome o;
    ExtractArchiveOutcome(a, dest.c_str(), &o);
    CloseArchive(a);
    std::vector<Event> files;
    for (const Event& e : EventRecorder::events)
        if (e.event == EXTRACT_FILE) files.push_back(e);
    const bool fileMade = o.nStop >= STOP_MEMORY;  // the output exists, left empty
    EXPECT_EQ(files.size(), (size_t)o.nDone + (fileMade ? 1 : 0)) << "stop " << o.nStop;
    if (fileMade && !files.empty()) {
        std::string path = files.back().path;
        for (char& c : path)
            if (c == '\\') c = '/';
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_size, 0) << path;
    }
    if (o.nStop == STOP_NONE) EXPECT_EQ(o.nDone, std::max<int32_t>(o.nCount, 0));
    return o.nStop == STOP_NONE;
}

// Verify's verdict next to the loader's, for one file.
struct Verdicts {
    bool loader;
    pack::ArchiveReport report;
};

Verdicts Judge(const ScratchDir& dir, const std::string& file, const char* password) {
    static int serial = 0;
    const std::string dest = dir / ("out" + std::to_string(++serial));
    Verdicts v;
    v.loader = LoaderUnpacksAll(file, dest, password);
    v.report = pack::VerifyArchive(file, password, (int)dest.size() + 1);
    fs::remove_all(dest);
    return v;
}

std::string FirstProblem(const pack::ArchiveReport& r) {
    return r.problems.empty() ? "" : r.problems.front().message;
}

// A good setup made by the packer itself: a deflated, a stored, an empty and a run
// entry, protected by a password.
struct GoodSetup {
    std::string path;
    Bytes bytes;
    uint64_t markerAt;
};

GoodSetup MakeGoodSetup(const ScratchDir& dir, const std::string& password) {
    WriteBytes(dir / "stub.bin", kStub);
    pack::CreateOptions o;
    o.stub = dir / "stub.bin";
    o.output = dir / "good.exe";
    if (!password.empty()) o.password = password;
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"readme.txt", MakeData(1500, 1, true)},
        {"noise.bin", MakeData(200, 2, false)},
        {"empty.dat", {}},
        {"setup.exe", MakeData(300, 3, true)},
    };
    for (const auto& f : files) {
        WriteBytes(dir / f.first, f.second);
        o.files.push_back(dir / f.first);
    }
    o.run = {"setup.exe"};
    cli::SystemHost host;
    pack::RunCreate(o, &host);
    GoodSetup g;
    g.path = o.output;
    g.bytes = ReadBytes(g.path);
    g.markerAt = (uint64_t)FindMarker(g.bytes.data(), g.bytes.size());
    return g;
}

}  // namespace

// Every corrupted copy: verify predicts exactly whether the loader unpacks every
// entry, and never passes a copy that the loader would not fully unpack.
TEST(VerifyAgainstLoader, FlipsAndCuts) {
    ScratchDir dir;
    const char* password = "Open Sesame";
    const GoodSetup good = MakeGoodSetup(dir, password);
    {
        const Verdicts v = Judge(dir, good.path, password);
        ASSERT_TRUE(v.loader);
        ASSERT_TRUE(v.report.ok()) << FirstProblem(v.report);
    }

    struct Mutation {
        std::string what;
        Bytes bytes;
    };
    std::vector<Mutation> mutations;
    // Every byte from the stub's last word to the end, with two masks: one that
    // nudges a value, one that turns a byte upside down.
    for (uint64_t at = good.markerAt - 4; at < good.bytes.size(); ++at) {
        for (uint8_t mask : {0x01, 0xFF}) {
            Bytes b = good.bytes;
            b[at] ^= mask;
            mutations.push_back({"byte " + std::to_string(at) + " ^ " + std::to_string(mask), b});
        }
    }
    // Every length from inside the marker to one byte short.
    for (uint64_t len = good.markerAt + 4; len < good.bytes.size(); ++len)
        mutations.push_back({"cut to " + std::to_string(len),
                             Bytes(good.bytes.begin(), good.bytes.begin() + (std::ptrdiff_t)len)});

    int loaderFailures = 0, caughtBeyondLoader = 0;
    const std::string file = dir / "bad.exe";
    for (const Mutation& m : mutations) {
        WriteBytes(file, m.bytes);
        const Verdicts v = Judge(dir, file, password);
        EXPECT_EQ(v.report.loaderUnpacksAll, v.loader) << m.what << ": " << FirstProblem(v.report);
        if (!v.loader) {
            ++loaderFailures;
            EXPECT_FALSE(v.report.ok()) << m.what;
        } else if (!v.report.ok()) {
            ++caughtBeyondLoader;
        }
    }
    // The mutations reach both sides of the verdict.
    EXPECT_GT(loaderFailures, 0);
    EXPECT_GT(caughtBeyondLoader, 0);
}

TEST(VerifyAgainstLoader, Passwords) {
    ScratchDir dir;
    const GoodSetup good = MakeGoodSetup(dir, "Open Sesame");
    struct Case {
        const char* typed;
        bool unpacks;
    } cases[] = {
        {nullptr, false}, {"", false}, {"open sesam", false}, {"Open Sesame!", false},
        {"Open Sesame", true}, {"OPEN sesame", true},
    };
    for (const Case& c : cases) {
        const Verdicts v = Judge(dir, good.path, c.typed);
        EXPECT_EQ(v.loader, c.unpacks) << (c.typed ? c.typed : "(none)");
        EXPECT_EQ(v.report.loaderUnpacksAll, c.unpacks) << (c.typed ? c.typed : "(none)");
        EXPECT_EQ(v.report.ok(), c.unpacks) << (c.typed ? c.typed : "(none)");
    }
}

// Crafted archives, one fault each: what verify says, and that its verdict on the
// loader matches the loader.
TEST(VerifyAgainstLoader, CraftedFaults) {
    const Bytes text = MakeData(2000, 7, true);
    const Bytes z = pack::ZlibStreamOfPieces(text.data(), text.size(), 9);
    const Bytes two = BytesOf("two");
    ArchiveHeader plain;
    std::memset(&plain, 0, sizeof plain);

    struct Case {
        const char* what;
        std::function<void(std::vector<ArchiveEntry>&, std::vector<Bytes>&, ArchiveHeader&)> change;
        bool fillOffsets;
        bool loaderUnpacksAll;
        const char* problem;  // in the first problem; "" for none
    };
    const std::vector<Case> cases = {
        {"as written", [](auto&, auto&, auto&) {}, true, true, ""},
        {"wrong data offset", [](auto& r, auto&, auto&) { r[1].nDataOffset += 1; }, true, true, "puts its data at"},
        {"names differ in case only", [](auto& r, auto&, auto&) { std::strcpy(r[1].szName, "A.TXT"); }, true, true,
         "same name as entry 0"},
        {"stored entry with another unpacked size", [](auto& r, auto&, auto&) { r[1].nUncompressedSize = 4; },
         true, true, "stored, 3 bytes"},
        {"zlib check value damaged", [](auto&, auto& d, auto&) { d[0].back() ^= 1; }, true, true, "check value"},
        {"stream longer than recorded", [](auto& r, auto&, auto&) { r[0].nUncompressedSize -= 10; }, true, true,
         "the loader would keep only"},
        {"bytes behind the stream",
         [](auto& r, auto& d, auto&) {
             d[0].push_back(0);
             r[0].nStoredSize += 1;
         },
         true, true, "follow the end of its zlib stream"},
        {"no entries", [](auto& r, auto& d, auto& h) { r.clear(); d.clear(); h.nCount = 0; }, true, true,
         "no entries"},
        {"name with a folder", [](auto& r, auto&, auto&) { std::strcpy(r[1].szName, "sub\\b.txt"); }, true, false,
         "folder separator"},
        {"name '..'", [](auto& r, auto&, auto&) { std::strcpy(r[0].szName, ".."); }, true, false,
         "refuses this name"},
        {"method 2", [](auto& r, auto&, auto&) { r[1].nMethod = 2; }, true, false, "unknown method 2"},
        {"data past the end", [](auto& r, auto&, auto&) { r[1].nStoredSize = 100; }, true, false,
         "runs past the end of the file"},
        {"empty deflated entry cut short",
         [](auto& r, auto&, auto&) {
             r[1].nMethod = METHOD_DEFLATE;
             r[1].nUncompressedSize = 0;
             r[1].nStoredSize = 50;
         },
         true, false, "runs past the end of the file"},
        {"unpacked size out of reach", [](auto& r, auto&, auto&) { r[0].nUncompressedSize = 0xF0000000u; }, true,
         false, "cannot inflate"},
        {"stream shorter than recorded", [](auto& r, auto&, auto&) { r[0].nUncompressedSize += 1; }, true, false,
         "inflates to 2000 bytes"},
        {"directory past the end", [](auto&, auto&, auto& h) { h.nCount = 9; }, true, false,
         "directory of 9 records runs past"},
    };
    ScratchDir dir;
    const std::string file = dir / "crafted.exe";
    for (const Case& c : cases) {
        std::vector<ArchiveEntry> records = {
            pack::MakeRecord("a.txt", (uint32_t)text.size(), (uint32_t)z.size(), METHOD_DEFLATE, false),
            pack::MakeRecord("b.txt", 3, 3, METHOD_STORED, true),
        };
        std::vector<Bytes> data = {z, two};
        ArchiveHeader header = plain;
        header.nCount = 2;
        // Offsets as a writer fills them, before the fault goes in.
        uint64_t at = DataAt(kStub.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            records[i].nDataOffset = (uint32_t)at;
            at += records[i].nStoredSize;
        }
        c.change(records, data, header);
        Bytes bytes = kStub;
        fixtures::AppendArchive(&bytes, header, records, data, false);
        WriteBytes(file, bytes);
        const Verdicts v = Judge(dir, file, nullptr);
        EXPECT_EQ(v.loader, c.loaderUnpacksAll) << c.what;
        EXPECT_EQ(v.report.loaderUnpacksAll, c.loaderUnpacksAll) << c.what;
        EXPECT_EQ(v.report.ok(), std::string(c.problem).empty()) << c.what << ": " << FirstProblem(v.report);
        EXPECT_NE(FirstProblem(v.report).find(c.problem), std::string::npos)
            << c.what << ": " << FirstProblem(v.report);
    }
    // Without any marker there is no archive at all.
    WriteBytes(file, kStub);
    const Verdicts none = Judge(dir, file, nullptr);
    EXPECT_FALSE(none.loader);
    EXPECT_FALSE(none.report.loaderUnpacksAll);
    EXPECT_NE(FirstProblem(none.report).find("no setup archive"), std::string::npos);
}

// The setup `create` must make of `files`, laid out here from the format alone: the
// stub, the marker pair, the header, the records, then each entry's data, deflated
// in the block form when that makes it smaller and stored otherwise.
Bytes LaidOutByHand(const Bytes& stub, const std::vector<std::pair<std::string, Bytes>>& files, int level,
                    const std::string& password, const std::string& run) {
    ArchiveHeader header;
    std::memset(&header, 0, sizeof header);
    std::string error;
    EXPECT_TRUE(pack::MakePasswordField(password, &header, &error)) << error;
    header.nCount = (int32_t)files.size();
    Bytes out = stub;
    unsigned char raw[ARCHIVE_HEADER_SIZE];
    WriteLE32(raw, ARCHIVE_MARKER);
    out.insert(out.end(), raw, raw + 4);
    out.insert(out.end(), raw, raw + 4);
    EncodeHeader(&header, raw);
    out.insert(out.end(), raw, raw + ARCHIVE_HEADER_SIZE);
    uint64_t at = out.size() + (uint64_t)ARCHIVE_ENTRY_SIZE * files.size();
    Bytes data;
    for (const auto& f : files) {
        const Bytes z = level > 0 && !f.second.empty()
                            ? pack::ZlibStreamOfPieces(f.second.data(), f.second.size(), level)
                            : Bytes();
        const bool deflated = !z.empty() && z.size() < f.second.size();
        const Bytes& stored = deflated ? z : f.second;
        ArchiveEntry e;
        std::memset(&e, 0, sizeof e);
        std::memcpy(e.szName, f.first.data(), f.first.size());
        e.nUncompressedSize = (uint32_t)f.second.size();
        e.nStoredSize = (uint32_t)stored.size();
        e.nDataOffset = (uint32_t)at;
        e.nMethod = deflated ? METHOD_DEFLATE : METHOD_STORED;
        e.bRun = f.first == run ? 1 : 0;
        unsigned char record[ARCHIVE_ENTRY_SIZE];
        EncodeEntry(&e, record);
        out.insert(out.end(), record, record + ARCHIVE_ENTRY_SIZE);
        data.insert(data.end(), stored.begin(), stored.end());
        at += stored.size();
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The streaming writer lays out the setup the format prescribes, across the
// compression block size, with the fallback to storing, at every level kind and
// whatever the number of threads; the in-memory setup is the same bytes.
TEST(CreateLayout, MatchesInMemoryWriter) {
    ScratchDir dir;
    WriteBytes(dir / "stub.bin", kStub);
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"big.txt", MakeData(pack::PIECE_SIZE * 2 + 777, 11, true)},
        {"tiny.txt", BytesOf("x")},
        {"empty", {}},
        {"noise.bin", MakeData(pack::PIECE_SIZE + 5, 12, false)},  // last: stored after trying
    };
    for (const auto& f : files) WriteBytes(dir / f.first, f.second);
    struct Case {
        int level;
        std::string password;
        int threads;
    } cases[] = {{9, "", 1}, {9, "", 3}, {1, "", 2}, {0, "", 2}, {6, "Pass Word 1", 4}};
    for (const Case& c : cases) {
        pack::CreateOptions o;
        o.stub = dir / "stub.bin";
        o.output = dir / "made.exe";
        o.level = c.level;
        o.threads = c.threads;
        if (!c.password.empty()) o.password = c.password;
        o.run = {"TINY.TXT"};
        std::vector<pack::Entry> entries;
        for (const auto& f : files) {
            o.files.push_back(dir / f.first);
            entries.push_back(fixtures::MemoryEntry(f.first, f.second, c.level, f.first == "tiny.txt"));
        }
        cli::SystemHost host;
        const pack::CreateResult made = pack::RunCreate(o, &host);
        const Bytes expected = LaidOutByHand(kStub, files, c.level, c.password, "tiny.txt");
        const Bytes actual = ReadBytes(o.output);
        EXPECT_EQ(actual.size(), made.size) << "level " << c.level;
        EXPECT_TRUE(actual == expected) << "level " << c.level << ", " << c.threads << " threads: " << actual.size()
                                        << " bytes, expected " << expected.size();
        Bytes inMemory;
        std::string error;
        ASSERT_TRUE(fixtures::BuildSetup(kStub, entries, c.password, &inMemory, &error)) << error;
        EXPECT_TRUE(inMemory == expected) << "level " << c.level << ": in memory";
        EXPECT_EQ(made.records[0].nMethod, c.level == 0 ? METHOD_STORED : METHOD_DEFLATE);
        EXPECT_EQ(made.records[3].nMethod, METHOD_STORED);
        EXPECT_EQ(ListDir(dir.path()).size(), files.size() + 2) << "a temporary file stayed behind";
    }
}

// A host that keeps what create asks of it: the system as a scratch folder, the user
// interface as lists; with Progress() as create's progress, it keeps the reports and
// tells of an interrupt once `interruptAfter` bytes are done.
class RecordingHost : public pack::CreateHost {
public:
    RecordingHost(const std::string& dir, const std::string& ownTarget) : dir_(dir), ownTarget_(ownTarget) {}
    std::string OwnTarget() const override { return ownTarget_; }
    std::string PackerPath() const override { return dir_ + "/bin/setup-pack"; }
    const char* ExecutableSuffix() const override { return ""; }
    std::string CreateTempBeside(const std::string& target) override {
        temp = target + ".host-temp";
        WriteBytes(temp, {});
        return temp;
    }
    void ReplaceFile(const std::string& from, const std::string& to) override {
        calls.push_back("replace " + from + " " + to);
        fs::rename(from, to);
    }
    void MakeExecutable(const std::string& path) override { calls.push_back("executable " + path); }
    void RemoveOnInterrupt(const char* path) override { calls.push_back(std::string("guard ") + (path ? path : "-")); }
    bool Interrupted() override { return done >= interruptAfter; }
    void Warn(const std::string& message) override { warnings.push_back(message); }
    pack::ProgressFn Progress() {
        return [this](uint64_t d, uint64_t t) {
            EXPECT_GE(d, done) << "progress went back";
            if (total != UINT64_MAX) EXPECT_EQ(t, total) << "the total changed";
            done = d;
            total = t;
            ++reports;
        };
    }

    std::string temp;
    std::vector<std::string> calls;
    std::vector<std::string> warnings;
    uint64_t total = UINT64_MAX;
    uint64_t done = 0;
    uint64_t interruptAfter = UINT64_MAX;
    int reports = 0;

private:
    std::string dir_;
    std::string ownTarget_;
};

// Everything create needs of the system and of the user goes through its host: the
// loader beside the host's packer, the temporary file, the move into place, the
// warnings, the progress and the interrupt, which stops the run and leaves nothing.
TEST(CreateHost, SystemAndUserGoThroughTheHost) {
    ScratchDir dir;
    fs::create_directories(dir / "bin");
    // `native` is the static loader of this processor beside the packer; the
    // setup-loader there (a native build's, linked to this machine's C library) is
    // never taken.
    WriteBytes(dir / "bin/setup-loader-linux-x64", ElfStub("ELF-native-loader-for-tests-0123"));
    WriteBytes(dir / "bin/setup-loader", kStub);
    const Bytes a = MakeData(pack::PIECE_SIZE + 100, 1, true), b = BytesOf("#!/bin/sh\necho run me\n");
    WriteBytes(dir / "a.txt", a);
    WriteBytes(dir / "b.exe", b);
    pack::CreateOptions o;
    o.output = dir / "made";
    o.files = {dir / "a.txt", dir / "b.exe"};
    o.run = {"b.exe", "a.txt"};  // they run in archive order: a warning
    o.threads = 2;
    {
        RecordingHost host(dir.path(), "native");
        const pack::CreateResult made = pack::RunCreate(o, &host, host.Progress());
        EXPECT_EQ(made.stub, dir / "bin/setup-loader-linux-x64");
        // The order, and a.txt, which is no program the Linux loader can start.
        ASSERT_EQ(host.warnings.size(), 2u);
        EXPECT_NE(host.warnings[0].find("archive order"), std::string::npos) << host.warnings[0];
        EXPECT_NE(host.warnings[1].find("\"a.txt\" is marked to run, but it is neither a Linux program"),
                  std::string::npos)
            << host.warnings[1];
        EXPECT_EQ(host.total, a.size() + b.size());
        EXPECT_EQ(host.done, host.total);
        EXPECT_GE(host.reports, 2);  // the text is more than one piece
        const std::vector<std::string> calls = {"guard " + host.temp, "executable " + host.temp,
                                                "replace " + host.temp + " " + o.output, "guard -"};
        EXPECT_EQ(host.calls, calls);
        EXPECT_EQ(ReadBytes(o.output).size(), made.size);
        EXPECT_FALSE(fs::exists(host.temp));
    }
    fs::remove(o.output);
    {
        RecordingHost host(dir.path(), "native");
        host.interruptAfter = 1;
        try {
            pack::RunCreate(o, &host, host.Progress());
            ADD_FAILURE() << "an interrupted run made a setup";
        } catch (const pack::Failure& e) {
            EXPECT_STREQ(e.what(), "interrupted");
        }
        EXPECT_EQ(host.reports, 1);  // stopped at the first report
        EXPECT_FALSE(fs::exists(o.output));
        EXPECT_FALSE(fs::exists(host.temp));
        ASSERT_FALSE(host.calls.empty());
        EXPECT_EQ(host.calls.back(), "guard -");
    }
    // Branding is for Windows loaders: whether the default loader is one is the host's word.
    pack::CreateRequest request = pack::RequestOf(o);
    request.icon = dir / "x.ico";
    pack::CreateOptions checked;
    EXPECT_THROW(cli::CheckCreateCommand(request, RecordingHost(dir.path(), "native"), &checked), pack::UsageError);
    EXPECT_NO_THROW(cli::CheckCreateCommand(request, RecordingHost(dir.path(), "win64"), &checked));
}

TEST(CreateRules, NamesAndPasswords) {
    struct NameCase {
        std::string name;
        bool ok;
    };
    const std::vector<NameCase> names = {
        {"setup.exe", true},
        {std::string(259, 'n'), true},
        {std::string(260, 'n'), false},
        {"", false},
        {"a\\b.txt", false},
        {"a/b.txt", false},
        {"c:evil.exe", false},
        {"..", false},
        {"nul.txt", false},
        {"trailing.", false},
        {"tab\there", false},
        {"what?.txt", false},
        {"caf\xe9.txt", true},
    };
    for (const NameCase& c : names)
        EXPECT_EQ(pack::EntryNameProblem(c.name).empty(), c.ok) << c.name << ": " << pack::EntryNameProblem(c.name);

    struct PasswordCase {
        std::string password;
        bool ok;
    };
    const std::vector<PasswordCase> passwords = {
        {"a", true},
        {std::string(39, 'p'), true},
        {std::string(40, 'p'), false},
        {"", false},
        {"new\nline", false},
        {"del\x7f", false},
        {"caf\xc3\xa9", false},
        {" spaces and ~!@# ", true},
    };
    for (const PasswordCase& c : passwords)
        EXPECT_EQ(pack::PasswordProblem(c.password).empty(), c.ok) << c.password;

    // The packer's words are the loader's, with the particulars added.
    EXPECT_EQ(pack::EntryNameProblem("tab\there"),
              std::string("would be refused by the loader: ") + EntryNameRefusalText(NAME_CONTROL) + " (0x09)");
    EXPECT_EQ(pack::EntryNameProblem("what?.txt"),
              std::string("would be refused by the loader: ") + EntryNameRefusalText(NAME_FORBIDDEN) + " ('?')");
    EXPECT_EQ(pack::EntryNameProblem("LPT1.txt"),
              std::string("would be refused by the loader: ") + EntryNameRefusalText(NAME_DEVICE));
    EXPECT_EQ(pack::PasswordProblem("caf\xc3\xa9"),
              std::string(PasswordRefusalText(PASSWORD_NOT_ASCII)) + " (0xC3 at byte 4)");
    EXPECT_EQ(pack::PasswordProblem(std::string(41, 'p')),
              std::string(PasswordRefusalText(PASSWORD_TOO_LONG)) + "; this one has 41");
    // A typed password is what the loader's box could take: empty or any bytes but NUL.
    for (const std::string& typed : {std::string(), std::string("caf\xc3\xa9"), std::string("new\nline")})
        EXPECT_EQ(pack::PasswordProblem(typed, PASSWORD_TYPED), "") << typed;
    EXPECT_NE(pack::PasswordProblem(std::string(40, 'p'), PASSWORD_TYPED), "");
    EXPECT_NE(pack::PasswordProblem(std::string("a\0b", 3), PASSWORD_TYPED), "");

    EXPECT_EQ(pack::FoldedName("Setup.EXE"), pack::FoldedName("setup.exe"));
    EXPECT_NE(pack::FoldedName("caf\xc9"), pack::FoldedName("caf\xe9"));  // only A-Z fold
}

// When the system refuses an entry's file (it cannot be made, or cannot be written
// whole), extract leaves what the loader's extraction leaves and names that entry.
TEST(ExtractTo, SystemRefusalNamesTheEntry) {
    ScratchDir dir;
    const GoodSetup g = MakeGoodSetup(dir, "");
    const Bytes readme = ReadBytes(dir / "readme.txt");
    FaultReset();
    EXPECT_EQ(pack::ExtractTo(g.path, dir / "whole", nullptr).files.size(), 4u);
    const unsigned opens = FaultCalls(FAULT_CREATEFILE);  // the setup's, then one per entry
    ASSERT_GT(opens, 4u);
    struct Case {
        FaultOp op;
        unsigned nth;
        std::string says;
        size_t made;
        bool lastEmpty;
    } cases[] = {
        {FAULT_CREATEFILE, opens, "at entry 3 \"setup.exe\": its file could not be created", 3, false},
        {FAULT_WRITEFILE, 1, "at entry 0 \"readme.txt\": its file could not be written", 1, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string dest = dir / ("out" + std::to_string(++n));
        std::string message;
        FaultArm(c.op, c.nth);
        try {
            pack::ExtractTo(g.path, dest, nullptr);
        } catch (const pack::Failure& e) {
            message = e.what();
        }
        FaultReset();
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        const std::string left = std::to_string(c.made) + (c.made == 1 ? " file" : " files") +
                                 (c.lastEmpty ? ", the last one empty)" : ")");
        EXPECT_NE(message.find(left), std::string::npos) << message;
        EXPECT_EQ(ListDir(dest).size(), c.made) << message;
        EXPECT_EQ(ReadBytes(dest + "/readme.txt"), c.lastEmpty ? Bytes() : readme);
    }
}
