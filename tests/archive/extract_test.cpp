// SPDX-License-Identifier: Zlib
// Unpacking: events, files left behind, failures at every step.
#include "../testkit/fixtures.h"
#include "../testkit/testkit.h"
#include "../../platform/fault.h"

#include <gtest/gtest.h>

#include <set>
#include <zlib.h>
#include <sys/stat.h>

using namespace testkit;
using fixtures::Deflated;
using fixtures::MakeSetup;
using fixtures::Stored;

namespace {

const Bytes kStub = BytesOf("MZ-test-stub");

// A crafted archive from raw records and data blocks.
pack::Bytes Crafted(const std::vector<ArchiveEntry>& records, const std::vector<Bytes>& data,
                    int32_t count = -1) {
    pack::Bytes file = kStub;
    while (file.size() % 4) file.push_back(0);
    ArchiveHeader h;
    memset(&h, 0, sizeof h);
    h.nCount = count >= 0 ? count : (int32_t)records.size();
    fixtures::AppendArchive(&file, h, records, data);
    return file;
}

// The name in record `index` of the archive in `setup`.
std::string NameAt(const pack::Bytes& setup, int32_t index) {
    const int64_t marker = FindMarker(setup.data(), setup.size());
    if (marker < 0) return "";
    const size_t at = (size_t)RecordAt((uint64_t)marker, (uint64_t)index);
    if (at + ARCHIVE_ENTRY_SIZE > setup.size()) return "";
    ArchiveEntry e;
    DecodeEntry(&setup[at], &e);
    return std::string(e.szName, strnlen(e.szName, sizeof e.szName));
}

Event FileEvent(const std::string& dest, const std::string& name, int32_t run = 0) {
    return Event{EXTRACT_FILE, dest + "\\" + name, false, run};
}

long long SizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

class Extract : public ::testing::Test {
protected:
    void SetUp() override {
        handles_ = PlatformOpenHandles();
        blocks_ = PlatformLiveBlocks();
    }
    void TearDown() override {
        FaultReset();
        EXPECT_EQ(PlatformOpenHandles(), handles_) << "a handle was left open";
        EXPECT_EQ(PlatformLiveBlocks(), blocks_) << "a block was not freed";
    }
    // Writes `setup` and unpacks it into <scratch>/out.
    void Run(const pack::Bytes& setup, const char* password = nullptr) {
        WriteBytes(dir_ / "setup.bin", setup);
        dest_ = dir_ / ("out" + std::to_string(++runs_));
        ASSERT_TRUE(ExtractFile(dir_ / "setup.bin", dest_, password));
    }
    ScratchDir dir_;
    std::string dest_;
    int runs_ = 0;
    unsigned handles_ = 0;
    long blocks_ = 0;
};

}  // namespace

TEST_F(Extract, ThreeStoredEntriesInOrderEachReportedBeforeItsData) {
    const Bytes a = BytesOf("alpha"), b = MakeData(3000, 3, false), c = BytesOf("");
    Run(MakeSetup(kStub, {Stored("a.txt", a), Stored("b.bin", b, true), Stored("c.txt", c)}));
    const std::vector<Event> want = {FileEvent(dest_, "a.txt"), FileEvent(dest_, "b.bin", 1),
                                     FileEvent(dest_, "c.txt")};
    EXPECT_EQ(EventRecorder::events, want) << Describe(EventRecorder::events);
    for (const Event& e : EventRecorder::events) EXPECT_EQ(e.sizeAtEvent, 0) << e.path;
    EXPECT_EQ(ReadBytes(dest_ + "/a.txt"), a);
    EXPECT_EQ(ReadBytes(dest_ + "/b.bin"), b);
    EXPECT_EQ(ReadBytes(dest_ + "/c.txt"), c);
}

TEST_F(Extract, ZlibEntriesShortLongAndEmpty) {
    const Bytes text = MakeData(20000, 4, true);
    const Bytes noise = MakeData(200000, 5, false);  // stream larger than one piece
    Run(MakeSetup(kStub, {Deflated("text.txt", text), Deflated("noise.bin", noise), Deflated("empty.txt", {}),
               Stored("empty.bin", {})}));
    EXPECT_EQ(EventRecorder::events.size(), 4u);
    EXPECT_EQ(ReadBytes(dest_ + "/text.txt"), text);
    EXPECT_EQ(ReadBytes(dest_ + "/noise.bin"), noise);
    EXPECT_EQ(SizeOf(dest_ + "/empty.txt"), 0);
    EXPECT_EQ(SizeOf(dest_ + "/empty.bin"), 0);
}

// A method-1 entry whose recorded size is 0 is an empty file whatever its data.
TEST_F(Extract, ZlibEntryOfSizeZeroIgnoresItsData) {
    ArchiveEntry e = pack::MakeRecord("zero.txt", 0, 7, METHOD_DEFLATE, false);
    ArchiveEntry next = pack::MakeRecord("next.txt", 2, 2, METHOD_STORED, false);
    Run(Crafted({e, next}, {BytesOf("garbage"), BytesOf("ok")}));
    EXPECT_EQ(SizeOf(dest_ + "/zero.txt"), 0);
    EXPECT_EQ(ReadBytes(dest_ + "/next.txt"), BytesOf("ok"));
}

TEST_F(Extract, RecordedSizeAgainstTheStream) {
    const Bytes text = MakeData(5000, 6, true);
    const Bytes z = pack::ZlibStreamOfPieces(text.data(), text.size(), 9);
    // More than the stream gives: left empty, the extraction stops.
    {
        ArchiveEntry big = pack::MakeRecord("big.txt", 5001, (uint32_t)z.size(), METHOD_DEFLATE, false);
        ArchiveEntry after = pack::MakeRecord("after.txt", 1, 1, METHOD_STORED, false);
        Run(Crafted({big, after}, {z, BytesOf("x")}));
        EXPECT_EQ(EventRecorder::events.size(), 1u) << Describe(EventRecorder::events);
        EXPECT_EQ(SizeOf(dest_ + "/big.txt"), 0);
        EXPECT_FALSE(PathExists(dest_ + "/after.txt"));
    }
    // Less than the stream holds: the first bytes, complete, and it goes on.
    {
        ArchiveEntry small = pack::MakeRecord("small.txt", 100, (uint32_t)z.size(), METHOD_DEFLATE, false);
        ArchiveEntry after = pack::MakeRecord("after.txt", 1, 1, METHOD_STORED, false);
        Run(Crafted({small, after}, {z, BytesOf("y")}));
        EXPECT_EQ(ReadBytes(dest_ + "/small.txt"), Bytes(text.begin(), text.begin() + 100));
        EXPECT_EQ(ReadBytes(dest_ + "/after.txt"), BytesOf("y"));
    }
}

TEST_F(Extract, UnknownMethodInTheMiddleStopsThere) {
    ArchiveEntry first = pack::MakeRecord("1.txt", 3, 3, METHOD_STORED, false);
    ArchiveEntry second = pack::MakeRecord("2.txt", 3, 3, 2, true);
    ArchiveEntry third = pack::MakeRecord("3.txt", 3, 3, METHOD_STORED, false);
    Run(Crafted({first, second, third}, {BytesOf("one"), BytesOf("two"), BytesOf("thr")}));
    const std::vector<Event> want = {FileEvent(dest_, "1.txt"), FileEvent(dest_, "2.txt", 1)};
    EXPECT_EQ(EventRecorder::events, want) << Describe(EventRecorder::events);
    EXPECT_EQ(ReadBytes(dest_ + "/1.txt"), BytesOf("one"));
    EXPECT_EQ(SizeOf(dest_ + "/2.txt"), 0);
    EXPECT_FALSE(PathExists(dest_ + "/3.txt"));
}

TEST_F(Extract, DuplicateNamesReplaceAndReportTwice) {
    Run(MakeSetup(kStub, {Stored("same.txt", BytesOf("first")), Stored("same.txt", BytesOf("2nd"))}));
    const std::vector<Event> want = {FileEvent(dest_, "same.txt"), FileEvent(dest_, "same.txt")};
    EXPECT_EQ(EventRecorder::events, want);
    EXPECT_EQ(ReadBytes(dest_ + "/same.txt"), BytesOf("2nd"));
}

// A file already at an entry's name is replaced whole, nothing of its old, longer
// content left; when it cannot be replaced it stays as it was, unreported, and the
// extraction stops there.
TEST_F(Extract, NameAlreadyInUseIsReplacedWhole) {
    const Bytes text = MakeData(3000, 3, true);
    const pack::Bytes setup = MakeSetup(kStub, {Stored("old.txt", BytesOf("new")), Deflated("z.txt", text)});
    const Bytes before(5000, 'x');
    for (const bool failReplace : {false, true}) {
        dest_ = dir_ / (failReplace ? "taken-fail" : "taken");
        ASSERT_EQ(mkdir(dest_.c_str(), 0700), 0);
        WriteBytes(dest_ + "/old.txt", before);
        WriteBytes(dir_ / "setup.bin", setup);
        CSetupArchive* arch = OpenArchive((dir_ / "setup.bin").c_str());
        ASSERT_NE(arch, nullptr);
        EventRecorder::Reset(arch);
        SetArchiveCallback(arch, EventRecorder::Callback);
        // The first attempt finds the name in use; the second replaces the file.
        if (failReplace) FaultArm(FAULT_CREATEFILE, 2, FAULT_FAIL);
        ExtractArchive(arch, dest_.c_str());
        const bool injected = FaultInjected();
        FaultReset();
        CloseArchive(arch);
        if (failReplace) {
            EXPECT_TRUE(injected);
            EXPECT_TRUE(EventRecorder::events.empty()) << Describe(EventRecorder::events);
            EXPECT_EQ(ReadBytes(dest_ + "/old.txt"), before);
            EXPECT_FALSE(PathExists(dest_ + "/z.txt"));
        } else {
            const std::vector<Event> want = {FileEvent(dest_, "old.txt"), FileEvent(dest_, "z.txt")};
            EXPECT_EQ(EventRecorder::events, want);
            EXPECT_EQ(ReadBytes(dest_ + "/old.txt"), BytesOf("new"));
            EXPECT_EQ(ReadBytes(dest_ + "/z.txt"), text);
        }
    }
}

TEST_F(Extract, NoEntries) {
    for (int32_t count : {0, -1, INT32_MIN}) {
        Run(Crafted({}, {}, count));
        EXPECT_TRUE(EventRecorder::events.empty()) << count;
        EXPECT_TRUE(ListDir(dest_).empty()) << count;
    }
}

// The destination: one trailing separator removed; only a missing last level made.
TEST_F(Extract, DestinationForms) {
    WriteBytes(dir_ / "setup.bin", MakeSetup(kStub, {Stored("f.txt", BytesOf("data"))}));
    struct Row {
        std::string given;
        std::string reported;  // the path of the one event; "" when nothing may be unpacked
        std::string onDisk;
    };
    const std::string d = dir_.path();
    const std::vector<Row> rows = {
        {d + "/plain", d + "/plain\\f.txt", d + "/plain/f.txt"},
        {d + "/slash/", d + "/slash\\f.txt", d + "/slash/f.txt"},
        {d + "\\back\\", d + "\\back\\f.txt", d + "/back/f.txt"},
        {d + "/two//", d + "/two/\\f.txt", d + "/two/f.txt"},  // only one separator goes
        {d + "/missing/child", "", d + "/missing"},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(ExtractFile(dir_ / "setup.bin", r.given));
        if (r.reported.empty()) {
            EXPECT_TRUE(EventRecorder::events.empty()) << r.given;
            EXPECT_FALSE(PathExists(r.onDisk)) << "parents are never made";
            continue;
        }
        ASSERT_EQ(EventRecorder::events.size(), 1u) << r.given;
        EXPECT_EQ(EventRecorder::events[0].path, r.reported);
        EXPECT_EQ(ReadBytes(r.onDisk), BytesOf("data")) << r.given;
    }
}

TEST_F(Extract, DestinationThatIsAFileUnpacksNothing) {
    WriteBytes(dir_ / "setup.bin", MakeSetup(kStub, {Stored("f.txt", BytesOf("data"))}));
    WriteBytes(dir_ / "afile", BytesOf("keep"));
    ASSERT_TRUE(ExtractFile(dir_ / "setup.bin", dir_ / "afile"));
    EXPECT_TRUE(EventRecorder::events.empty());
    EXPECT_EQ(ReadBytes(dir_ / "afile"), BytesOf("keep"));
}

TEST_F(Extract, NullArchiveOrDestinationDoesNothing) {
    WriteBytes(dir_ / "setup.bin", MakeSetup(kStub, {Stored("f.txt", BytesOf("data"))}));
    ExtractArchive(nullptr, (dir_ / "x").c_str());
    CSetupArchive* a = OpenArchive((dir_ / "setup.bin").c_str());
    ASSERT_NE(a, nullptr);
    ExtractArchive(a, nullptr);
    ExtractArchive(a, "");
    ExtractArchive(a, (dir_ / "x").c_str());  // still at the header: works
    CloseArchive(a);
    EXPECT_EQ(ReadBytes(dir_ / "x/f.txt"), BytesOf("data"));
}

TEST_F(Extract, WithoutCallbackStillUnpacks) {
    WriteBytes(dir_ / "setup.bin", MakeSetup(kStub, {Stored("f.txt", BytesOf("data"))}));
    CSetupArchive* a = OpenArchive((dir_ / "setup.bin").c_str());
    ASSERT_NE(a, nullptr);
    ExtractArchive(a, (dir_ / "x").c_str());
    CloseArchive(a);
    EXPECT_EQ(ReadBytes(dir_ / "x/f.txt"), BytesOf("data"));
}

// Names that could write outside the destination, or that Windows would turn
// into another file, fail like a file that cannot be created: no file, no event,
// and the extraction stops.
TEST_F(Extract, HostileNamesAreRefused) {
    const std::string noTerminator(260, 'x');
    const std::vector<std::string> names = {
        "", "/abs.txt", "\\abs.txt", "C:x.txt", "C:\\x.txt", "\\\\server\\share\\x.txt",
        "..", "../up.txt", "..\\up.txt", "a\\..\\..\\up.txt", "a/../b.txt", ".", ".\\x.txt",
        "x.txt:stream", "ctl\x01.txt", "tab\t.txt", "trail.", "trail ", "dir.\\x.txt",
        "CON", "con.txt", "NUL", "Aux.log", "PRN", "COM1", "com9.dat", "LPT1.txt", "con .txt",
        "a\\\\b.txt", "a//b.txt", "wild*.txt", "q?.txt", "pipe|.txt", "lt<.txt", "quote\".txt",
        std::string(250, 'p'),  // the output path would not fit in 260 characters
    };
    for (const std::string& name : names) {
        ArchiveEntry ok = pack::MakeRecord("ok.txt", 2, 2, METHOD_STORED, false);
        ArchiveEntry bad = pack::MakeRecord("", 3, 3, METHOD_STORED, true);
        memcpy(bad.szName, name.data(), std::min(name.size(), sizeof bad.szName));
        ArchiveEntry after = pack::MakeRecord("after.txt", 1, 1, METHOD_STORED, false);
        Run(Crafted({ok, bad, after}, {BytesOf("ok"), BytesOf("bad"), BytesOf("a")}));
        const std::vector<Event> want = {FileEvent(dest_, "ok.txt")};
        EXPECT_EQ(EventRecorder::events, want) << "name: " << name;
        EXPECT_EQ(ListDir(dest_), std::vector<std::string>{"ok.txt"}) << "name: " << name;
        // Nothing was written beside the destination either.
        for (const std::string& f : ListDir(dir_.path()))
            EXPECT_TRUE(f == "setup.bin" || f.rfind("out", 0) == 0) << name << ": " << f;
    }
    // A name filling its whole field has no terminator.
    ArchiveEntry full = pack::MakeRecord("", 1, 1, METHOD_STORED, false);
    memcpy(full.szName, noTerminator.data(), 260);
    Run(Crafted({full}, {BytesOf("z")}));
    EXPECT_TRUE(EventRecorder::events.empty());
    EXPECT_TRUE(ListDir(dest_).empty());
}

TEST_F(Extract, InnerSeparatorNeedsAnExistingFolder) {
    const pack::Bytes setup = MakeSetup(kStub, {Stored("sub\\in.txt", BytesOf("in")), Stored("sub/b.txt", BytesOf("b"))});
    Run(setup);
    EXPECT_TRUE(EventRecorder::events.empty()) << "no folder is made for a name";
    const std::string next = dir_ / ("out" + std::to_string(runs_ + 1));
    ASSERT_EQ(mkdir(next.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((next + "/sub").c_str(), 0700), 0);
    Run(setup);
    ASSERT_EQ(dest_, next);
    EXPECT_EQ(EventRecorder::events.size(), 2u);
    EXPECT_EQ(ReadBytes(dest_ + "/sub/in.txt"), BytesOf("in"));
    EXPECT_EQ(ReadBytes(dest_ + "/sub/b.txt"), BytesOf("b"));
}

// Every failure the extraction knows, made to happen for real. The fixture has a
// small stored entry, then a zlib entry of noise large enough to pass through
// several input pieces (64 KiB) and output windows (256 KiB). Counted from
// ExtractArchive on: allocations 1 table, 2 working block; reads 1 header, 2-3
// records, 4 data of a, 5-14 pieces of b; writes 1 a, 2-4 windows of b;
// creations 1 a, 2 b. A file that does not come out whole is left empty. The
// outcome names the entry that stopped it and why.
TEST_F(Extract, FailureTable) {
    const Bytes a = MakeData(1000, 7, false);
    const Bytes b = MakeData(600000, 8, false);
    const pack::Bytes setup = MakeSetup(kStub, {Stored("a.bin", a), Deflated("b.bin", b, true)});
    struct Row {
        const char* what;
        FaultOp op;
        unsigned nth;
        FaultMode mode;
        int events;          // EXTRACT_FILE events raised
        long long sizeA;     // -1: no file
        long long sizeB;
        int32_t stop;        // the outcome: why it stopped,
        int32_t done;        // and the entries done before
    };
    const long long A = (long long)a.size();
    const std::vector<Row> rows = {
        {"table not allocated", FAULT_ALLOC, 1, FAULT_FAIL, 0, -1, -1, STOP_DIRECTORY, 0},
        {"working block not allocated", FAULT_ALLOC, 2, FAULT_FAIL, 1, 0, -1, STOP_MEMORY, 0},
        // A header read from nothing counts no entries: there is nothing to stop.
        {"header unread", FAULT_READFILE, 1, FAULT_FAIL, 0, -1, -1, STOP_NONE, 0},
        {"record of a unread", FAULT_READFILE, 2, FAULT_FAIL, 0, -1, -1, STOP_DIRECTORY, 0},
        // The file position behind a failed read is unknown, so a's data cannot be
        // found either: nothing is unpacked rather than a with the wrong bytes.
        {"record of b unread", FAULT_READFILE, 3, FAULT_FAIL, 0, -1, -1, STOP_DIRECTORY, 0},
        {"data of a unread", FAULT_READFILE, 4, FAULT_FAIL, 1, 0, -1, STOP_SHORT_DATA, 0},
        {"data of a short", FAULT_READFILE, 4, FAULT_SHORT, 1, 0, -1, STOP_SHORT_DATA, 0},
        {"first piece of b short", FAULT_READFILE, 5, FAULT_SHORT, 2, A, 0, STOP_SHORT_DATA, 1},
        {"late piece of b fails after windows were written", FAULT_READFILE, 13, FAULT_FAIL, 2, A, 0,
         STOP_SHORT_DATA, 1},
        {"last piece of b short", FAULT_READFILE, 14, FAULT_SHORT, 2, A, 0, STOP_SHORT_DATA, 1},
        {"write of a fails", FAULT_WRITEFILE, 1, FAULT_FAIL, 1, 0, -1, STOP_WRITE, 0},
        {"first window of b fails", FAULT_WRITEFILE, 2, FAULT_FAIL, 2, A, 0, STOP_WRITE, 1},
        {"middle window of b fails", FAULT_WRITEFILE, 3, FAULT_FAIL, 2, A, 0, STOP_WRITE, 1},
        {"last window of b short", FAULT_WRITEFILE, 4, FAULT_SHORT, 2, A, 0, STOP_WRITE, 1},
        {"a cannot be created", FAULT_CREATEFILE, 1, FAULT_FAIL, 0, -1, -1, STOP_CREATE, 0},
        {"b cannot be created", FAULT_CREATEFILE, 2, FAULT_FAIL, 1, A, -1, STOP_CREATE, 1},
    };
    for (const Row& r : rows) {
        WriteBytes(dir_ / "setup.bin", setup);
        dest_ = dir_ / (std::string("out-") + FaultOpName(r.op) + std::to_string(r.nth) +
                        (r.mode == FAULT_SHORT ? "s" : ""));
        ASSERT_EQ(mkdir(dest_.c_str(), 0700), 0);
        CSetupArchive* arch = OpenArchive((dir_ / "setup.bin").c_str());
        ASSERT_NE(arch, nullptr);
        EventRecorder::Reset(arch);
        SetArchiveCallback(arch, EventRecorder::Callback);
        FaultArm(r.op, r.nth, r.mode);
        ExtractOutcome o;
        ExtractArchiveOutcome(arch, dest_.c_str(), &o);
        const bool injected = FaultInjected();
        FaultReset();
        CloseArchive(arch);
        EXPECT_TRUE(injected) << r.what;
        EXPECT_EQ(o.nStop, r.stop) << r.what;
        EXPECT_EQ(o.nDone, r.done) << r.what;
        if (r.stop != STOP_NONE && r.stop != STOP_DIRECTORY)
            EXPECT_STREQ(o.entry.szName, r.done == 0 ? "a.bin" : "b.bin") << r.what;
        EXPECT_EQ((int)EventRecorder::events.size(), r.events) << r.what << ": " << Describe(EventRecorder::events);
        EXPECT_EQ(SizeOf(dest_ + "/a.bin"), r.sizeA) << r.what;
        EXPECT_EQ(SizeOf(dest_ + "/b.bin"), r.sizeB) << r.what;
        // Every file that exists was reported.
        EXPECT_EQ(ListDir(dest_).size(), EventRecorder::events.size()) << r.what;
    }
    // Without a fault the same fixture comes out whole, through the same counts.
    Run(setup);
    EXPECT_EQ(ReadBytes(dest_ + "/b.bin"), b);
}

// A stream whose fault lies in its last piece: every window before it was written,
// yet the file is left empty and the extraction stops.
TEST_F(Extract, StreamBrokenInItsLastPiece) {
    const Bytes noise = MakeData(700000, 9, false);
    Bytes z = pack::ZlibStreamOfPieces(noise.data(), noise.size(), 9);
    ASSERT_GT(z.size(), 10 * 65536u);
    z.resize(z.size() - 500);  // the stream ends before its last block is complete
    ArchiveEntry broken = pack::MakeRecord("broken.bin", (uint32_t)noise.size(), (uint32_t)z.size(),
                                           METHOD_DEFLATE, true);
    ArchiveEntry after = pack::MakeRecord("after.txt", 1, 1, METHOD_STORED, false);
    Run(Crafted({broken, after}, {z, BytesOf("x")}));
    EXPECT_EQ(EventRecorder::events.size(), 1u);
    EXPECT_EQ(SizeOf(dest_ + "/broken.bin"), 0);
    EXPECT_FALSE(PathExists(dest_ + "/after.txt"));
}

// Entries larger than a piece, of each method, followed by another entry: the
// data of each is found right behind the one before.
TEST_F(Extract, EntriesLargerThanAPiece) {
    const Bytes stored = MakeData(EXTRACT_WORK_SIZE * 2 + 123, 10, false);
    const Bytes text = MakeData(3 * EXTRACT_WINDOW + 7, 11, true);
    const Bytes noise = MakeData(5 * 65536 + 3, 12, false);
    Run(MakeSetup(kStub, {Stored("s.bin", stored), Deflated("t.txt", text), Deflated("n.bin", noise),
                   Stored("tail.txt", BytesOf("tail"))}));
    EXPECT_EQ(ReadBytes(dest_ + "/s.bin"), stored);
    EXPECT_EQ(ReadBytes(dest_ + "/t.txt"), text);
    EXPECT_EQ(ReadBytes(dest_ + "/n.bin"), noise);
    EXPECT_EQ(ReadBytes(dest_ + "/tail.txt"), BytesOf("tail"));
}

TEST_F(Extract, MissingDestinationThatCannotBeMade) {
    WriteBytes(dir_ / "setup.bin", MakeSetup(kStub, {Stored("f.txt", BytesOf("data"))}));
    for (FaultOp op : {FAULT_CREATEDIRECTORY, FAULT_GETFILEATTRIBUTES}) {
        CSetupArchive* arch = OpenArchive((dir_ / "setup.bin").c_str());
        ASSERT_NE(arch, nullptr);
        EventRecorder::Reset(arch);
        SetArchiveCallback(arch, EventRecorder::Callback);
        FaultArm(op, op == FAULT_GETFILEATTRIBUTES ? 2 : 1);
        ExtractArchive(arch, (dir_ / "new").c_str());
        EXPECT_TRUE(FaultInjected()) << FaultOpName(op);
        FaultReset();
        CloseArchive(arch);
        EXPECT_TRUE(EventRecorder::events.empty()) << FaultOpName(op);
    }
}

// The stops that the archive itself decides, each in its outcome: how far the
// extraction got, the entry that stopped it and why.
TEST_F(Extract, OutcomeOfEachStop) {
    const Bytes text = MakeData(5000, 6, true);
    const Bytes z = pack::ZlibStreamOfPieces(text.data(), text.size(), 9);
    const ArchiveEntry one = pack::MakeRecord("1.txt", 3, 3, METHOD_STORED, false);
    auto second = [&](const char* name, uint32_t unpacked, int32_t method) {
        return pack::MakeRecord(name, unpacked, (uint32_t)z.size(), method, false);
    };
    const std::string longName(250, 'n');
    pack::Bytes cut = Crafted({one, second("z.txt", (uint32_t)text.size(), METHOD_DEFLATE)}, {BytesOf("one"), z});
    cut.resize(cut.size() - 10);
    struct Case {
        const char* what;
        pack::Bytes setup;
        const char* password;  // typed when asked
        bool callback;
        int32_t stop;
        int32_t done;
        int32_t refusal;    // STOP_NAME
        uint32_t produced;  // STOP_STREAM
    };
    const std::vector<Case> cases = {
        {"whole", Crafted({one, second("z.txt", (uint32_t)text.size(), METHOD_DEFLATE)}, {BytesOf("one"), z}),
         nullptr, true, STOP_NONE, 2, 0, 0},
        {"no entries", Crafted({}, {}), nullptr, true, STOP_NONE, 0, 0, 0},
        {"refused name", Crafted({one, second("..", 1, METHOD_STORED)}, {BytesOf("one"), z}), nullptr, true,
         STOP_NAME, 1, NAME_DOT_STEP, 0},
        {"folder missing", Crafted({one, second("sub\\z.txt", 1, METHOD_STORED)}, {BytesOf("one"), z}), nullptr,
         true, STOP_CREATE, 1, 0, 0},
        {"path too long", Crafted({one, second(longName.c_str(), 1, METHOD_STORED)}, {BytesOf("one"), z}),
         nullptr, true, STOP_PATH, 1, 0, 0},
        {"method 2", Crafted({one, second("z.txt", 1, 2)}, {BytesOf("one"), z}), nullptr, true, STOP_METHOD, 1, 0,
         0},
        {"stream shorter than recorded",
         Crafted({one, second("z.txt", (uint32_t)text.size() + 1, METHOD_DEFLATE)}, {BytesOf("one"), z}), nullptr,
         true, STOP_STREAM, 1, 0, (uint32_t)text.size()},
        {"data cut short", cut, nullptr, true, STOP_SHORT_DATA, 1, 0, 0},
        {"too many records to hold", Crafted({}, {}, 20000000), nullptr, true, STOP_DIRECTORY, 0, 0, 0},
        {"right password", MakeSetup(kStub, {Stored("a.txt", BytesOf("a"))}, "Secret"), "SECRET", true, STOP_NONE, 1, 0,
         0},
        {"wrong password", MakeSetup(kStub, {Stored("a.txt", BytesOf("a"))}, "Secret"), "nope", true, STOP_PASSWORD, 0, 0,
         0},
        {"protected, nobody to ask", MakeSetup(kStub, {Stored("a.txt", BytesOf("a"))}, "Secret"), "Secret", false,
         STOP_NO_CALLBACK, 0, 0, 0},
    };
    for (const Case& c : cases) {
        WriteBytes(dir_ / "setup.bin", c.setup);
        dest_ = dir_ / ("out" + std::to_string(++runs_));
        CSetupArchive* arch = OpenArchive((dir_ / "setup.bin").c_str());
        ASSERT_NE(arch, nullptr) << c.what;
        EventRecorder::Reset(arch, c.password);
        if (c.callback) SetArchiveCallback(arch, EventRecorder::Callback);
        ExtractOutcome o;
        ExtractArchiveOutcome(arch, dest_.c_str(), &o);
        CloseArchive(arch);
        EXPECT_EQ(o.nStop, c.stop) << c.what;
        EXPECT_EQ(o.nDone, c.done) << c.what;
        EXPECT_EQ(o.bProtected, c.password ? 1 : 0) << c.what;
        if (c.stop == STOP_NAME) EXPECT_EQ(o.nNameRefusal, c.refusal) << c.what;
        if (c.stop == STOP_STREAM) EXPECT_EQ(o.nProduced, c.produced) << c.what;
        // The record of the entry that stopped it; none for the others.
        const std::string stoppedAt(o.entry.szName, strnlen(o.entry.szName, sizeof o.entry.szName));
        EXPECT_EQ(stoppedAt, c.stop >= STOP_NAME ? NameAt(c.setup, c.done) : "") << c.what;
    }
}

namespace {

// A sink of the test's own: keeps every entry's contents in memory, and refuses
// to open or to take the data of one entry when told.
struct MemorySink {
    std::vector<Bytes> contents;    // one per entry opened
    std::vector<int32_t> whole;     // bWhole per entry closed
    std::vector<bool> streamEnded;  // per entry closed: pEnd given and its stream ended
    std::vector<uint32_t> consumed; // per entry closed: pEnd->nConsumed, or 0
    int32_t refuseOpen = -1, refuseWrite = -1, current = -1;

    static int32_t Open(void* p, int32_t index, const ArchiveEntry*) {
        MemorySink& m = *(MemorySink*)p;
        if (index == m.refuseOpen) return STOP_CREATE;
        m.current = index;
        m.contents.emplace_back();
        return STOP_NONE;
    }
    static int Write(void* p, const unsigned char* data, uint32_t length) {
        MemorySink& m = *(MemorySink*)p;
        if (m.current == m.refuseWrite) return 0;
        m.contents.back().insert(m.contents.back().end(), data, data + length);
        return 1;
    }
    static void Close(void* p, int32_t bWhole, const InflateEnd* pEnd) {
        MemorySink& m = *(MemorySink*)p;
        m.whole.push_back(bWhole);
        m.streamEnded.push_back(pEnd && pEnd->nCode == Z_STREAM_END);
        m.consumed.push_back(pEnd ? pEnd->nConsumed : 0);
    }
};

}  // namespace

// RunExtraction into a sink of one's own: the entries in order, each opened once and
// closed once, a deflate entry's close telling where its stream ended; a sink that
// refuses an entry stops the extraction there.
TEST_F(Extract, RunIntoASinkOfOnesOwn) {
    const Bytes a = MakeData(1000, 13, false);
    const Bytes text = MakeData(3 * EXTRACT_WINDOW + 7, 14, true);
    const Bytes z = pack::ZlibStreamOfPieces(text.data(), text.size(), 6);
    const Bytes c = BytesOf("tail");
    Bytes zPlus = z;  // the stream, then bytes it does not need
    for (int i = 0; i < 5; ++i) zPlus.push_back(0xA5);
    const pack::Bytes setup =
        Crafted({pack::MakeRecord("a.bin", (uint32_t)a.size(), (uint32_t)a.size(), METHOD_STORED, false),
                 pack::MakeRecord("t.txt", (uint32_t)text.size(), (uint32_t)zPlus.size(), METHOD_DEFLATE, false),
                 pack::MakeRecord("c.txt", (uint32_t)c.size(), (uint32_t)c.size(), METHOD_STORED, false)},
                {a, zPlus, c});
    WriteBytes(dir_ / "setup.bin", setup);
    struct Case {
        const char* what;
        int32_t refuseOpen, refuseWrite;
        int32_t stop, done;
        size_t opened;
    } cases[] = {
        {"all taken", -1, -1, STOP_NONE, 3, 3},
        {"second not opened", 1, -1, STOP_CREATE, 1, 1},
        {"data of the second refused", -1, 1, STOP_WRITE, 1, 2},
    };
    for (const Case& k : cases) {
        CSetupArchive* arch = OpenArchive((dir_ / "setup.bin").c_str());
        ASSERT_NE(arch, nullptr);
        MemorySink m;
        m.refuseOpen = k.refuseOpen;
        m.refuseWrite = k.refuseWrite;
        ExtractSink sink = {MemorySink::Open, MemorySink::Write, MemorySink::Close, &m};
        ExtractOutcome o;
        RunExtraction(arch, &sink, &o);
        CloseArchive(arch);
        EXPECT_EQ(o.nStop, k.stop) << k.what;
        EXPECT_EQ(o.nDone, k.done) << k.what;
        ASSERT_EQ(m.contents.size(), k.opened) << k.what;
        ASSERT_EQ(m.whole.size(), k.opened) << k.what;  // every entry opened is closed
        EXPECT_EQ(m.contents[0], a) << k.what;
        EXPECT_EQ(m.whole[0], 1) << k.what;
        EXPECT_FALSE(m.streamEnded[0]) << "a stored entry has no stream";
        if (k.opened >= 2) {
            EXPECT_EQ(m.whole[1], k.stop == STOP_NONE ? 1 : 0) << k.what;
            if (k.stop == STOP_NONE) {
                EXPECT_EQ(m.contents[1], text);
                // The stream ends 4 bytes (its check value) before the 5 it does not need.
                EXPECT_TRUE(m.streamEnded[1]);
                EXPECT_EQ(m.consumed[1], (uint32_t)z.size() - 4);
            }
        }
        if (k.opened == 3) EXPECT_EQ(m.contents[2], c);
    }
}

TEST(EntryTableTest, AllocationNeverOverflows) {
    struct Row {
        int32_t count;
        int32_t expected;
    };
    const Row rows[] = {
        {0, 0}, {-1, 0}, {INT32_MIN, 0}, {1, 1}, {1000, 1000},
        {15339870, 0},  // 280 x count does not fit in 32 bits
        {INT32_MAX, 0},
    };
    for (const Row& r : rows) {
        EntryTable t{nullptr, 0, nullptr};
        t.AllocateEntries(r.count);
        EXPECT_EQ(t.m_nCount, r.expected) << r.count;
        EXPECT_EQ(t.m_pEntries == nullptr, r.expected == 0) << r.count;
        for (int32_t i = 0; i < t.m_nCount; ++i) ASSERT_EQ(t.m_pEntries[i].szName[0], 0);
        t.Release();
        EXPECT_EQ(t.m_pEntries, nullptr);
        EXPECT_EQ(t.m_nCount, 0);
    }
    EntryTable t{nullptr, 0, nullptr};
    FaultArm(FAULT_ALLOC, 1);
    t.AllocateEntries(3);
    FaultReset();
    EXPECT_EQ(t.m_nCount, 0);
    EXPECT_EQ(t.ExtractEntry(0, nullptr, "x\\", nullptr), 0) << "index past the table";
    t.Release();
}

// The loader's name check: each refusal with the byte at fault, and one table of
// words for them (the packer's messages use the same).
TEST(EntryNames, EachRefusalWithItsByteAndWords) {
    struct Case {
        std::string name;
        int32_t refusal;
        int at;
    };
    const std::vector<Case> cases = {
        {"setup.exe", NAME_OK, 0},
        {"caf\xe9.txt", NAME_OK, 0},
        {"sub\\setup.exe", NAME_OK, 0},
        {"com0", NAME_OK, 0},
        {"console.txt", NAME_OK, 0},
        {"", NAME_EMPTY, 0},
        {std::string(ARCHIVE_NAME_FIELD, 'n'), NAME_TOO_LONG, 0},  // no terminator within the field
        {"\\abs.exe", NAME_ABSOLUTE, 0},
        {"//server/share", NAME_ABSOLUTE, 0},
        {"ta\tb", NAME_CONTROL, 2},
        {"del\x7f", NAME_CONTROL, 3},
        {"c:x.txt", NAME_COLON, 1},
        {"file.txt:stream", NAME_COLON, 8},
        {"wh?t", NAME_FORBIDDEN, 2},
        {"a|b", NAME_FORBIDDEN, 1},
        {"a\\\\b", NAME_EMPTY_STEP, 2},
        {"a/", NAME_EMPTY_STEP, 2},
        {".", NAME_DOT_STEP, 0},
        {"a/../b", NAME_DOT_STEP, 2},
        {"end.", NAME_TRAILING, 0},
        {"dir /x", NAME_TRAILING, 0},
        {"CON", NAME_DEVICE, 0},
        {"nul.txt", NAME_DEVICE, 0},
        {"aux .txt", NAME_DEVICE, 0},
        {"LPT9.log", NAME_DEVICE, 0},
        {"sub/Com1", NAME_DEVICE, 4},
    };
    for (const Case& c : cases) {
        int at = -1;
        EXPECT_EQ(EntryNameRefusal(c.name.c_str(), ARCHIVE_NAME_FIELD, &at), c.refusal) << c.name;
        EXPECT_EQ(at, c.at) << c.name;
        EXPECT_EQ(EntryNameRefusal(c.name.c_str(), ARCHIVE_NAME_FIELD, nullptr), c.refusal) << c.name;
    }
    EXPECT_STREQ(EntryNameRefusalText(NAME_OK), "");
    EXPECT_STREQ(EntryNameRefusalText(NAME_REFUSALS), "");
    EXPECT_STREQ(EntryNameRefusalText(-1), "");
    std::set<std::string> words;
    for (int32_t r = 1; r < NAME_REFUSALS; ++r) {
        const std::string w = EntryNameRefusalText(r);
        EXPECT_EQ(w.compare(0, 3, "it "), 0) << r << ": " << w;
        EXPECT_TRUE(words.insert(w).second) << "the same words twice: " << w;
    }
}
