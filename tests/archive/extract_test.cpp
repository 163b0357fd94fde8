// Unpacking: events, files left behind, failures at every step.
#include "../testkit/testkit.h"
#include "../../platform/fault.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace testkit;

namespace {

const Bytes kStub = BytesOf("MZ-test-stub");

pack::Bytes MakeSetup(const std::vector<pack::Entry>& entries, const std::string& password = "") {
    pack::Bytes out;
    std::string error;
    EXPECT_TRUE(pack::BuildSetup(kStub, entries, password, &out, &error)) << error;
    return out;
}

pack::Entry Stored(const std::string& name, const Bytes& data, bool run = false) {
    return pack::ExactEntry(name, data, METHOD_STORED, 0, run);
}

// Deflated at level 9, whatever that costs.
pack::Entry Zlib(const std::string& name, const Bytes& data, bool run = false) {
    return pack::ExactEntry(name, data, METHOD_DEFLATE, 9, run);
}

// A crafted archive from raw records and data blocks.
pack::Bytes Crafted(const std::vector<ArchiveEntry>& records, const std::vector<Bytes>& data,
                    int32_t count = -1) {
    pack::Bytes file = kStub;
    while (file.size() % 4) file.push_back(0);
    ArchiveHeader h;
    memset(&h, 0, sizeof h);
    h.nCount = count >= 0 ? count : (int32_t)records.size();
    pack::AppendArchive(&file, h, records, data);
    return file;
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
    Run(MakeSetup({Stored("a.txt", a), Stored("b.bin", b, true), Stored("c.txt", c)}));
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
    Run(MakeSetup({Zlib("text.txt", text), Zlib("noise.bin", noise), Zlib("empty.txt", {}),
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
    const Bytes z = pack::Deflate(text.data(), text.size(), 9);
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
    Run(MakeSetup({Stored("same.txt", BytesOf("first")), Stored("same.txt", BytesOf("2nd"))}));
    const std::vector<Event> want = {FileEvent(dest_, "same.txt"), FileEvent(dest_, "same.txt")};
    EXPECT_EQ(EventRecorder::events, want);
    EXPECT_EQ(ReadBytes(dest_ + "/same.txt"), BytesOf("2nd"));
}

// A file already at an entry's name is replaced whole, nothing of its old, longer
// content left; when it cannot be replaced it stays as it was, unreported, and the
// extraction stops there.
TEST_F(Extract, NameAlreadyInUseIsReplacedWhole) {
    const Bytes text = MakeData(3000, 3, true);
    const pack::Bytes setup = MakeSetup({Stored("old.txt", BytesOf("new")), Zlib("z.txt", text)});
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
    WriteBytes(dir_ / "setup.bin", MakeSetup({Stored("f.txt", BytesOf("data"))}));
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
    WriteBytes(dir_ / "setup.bin", MakeSetup({Stored("f.txt", BytesOf("data"))}));
    WriteBytes(dir_ / "afile", BytesOf("keep"));
    ASSERT_TRUE(ExtractFile(dir_ / "setup.bin", dir_ / "afile"));
    EXPECT_TRUE(EventRecorder::events.empty());
    EXPECT_EQ(ReadBytes(dir_ / "afile"), BytesOf("keep"));
}

TEST_F(Extract, NullArchiveOrDestinationDoesNothing) {
    WriteBytes(dir_ / "setup.bin", MakeSetup({Stored("f.txt", BytesOf("data"))}));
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
    WriteBytes(dir_ / "setup.bin", MakeSetup({Stored("f.txt", BytesOf("data"))}));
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
    const pack::Bytes setup = MakeSetup({Stored("sub\\in.txt", BytesOf("in")), Stored("sub/b.txt", BytesOf("b"))});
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
// creations 1 a, 2 b. A file that does not come out whole is left empty.
TEST_F(Extract, FailureTable) {
    const Bytes a = MakeData(1000, 7, false);
    const Bytes b = MakeData(600000, 8, false);
    const pack::Bytes setup = MakeSetup({Stored("a.bin", a), Zlib("b.bin", b, true)});
    struct Row {
        const char* what;
        FaultOp op;
        unsigned nth;
        FaultMode mode;
        int events;          // EXTRACT_FILE events raised
        long long sizeA;     // -1: no file
        long long sizeB;
    };
    const long long A = (long long)a.size();
    const std::vector<Row> rows = {
        {"table not allocated", FAULT_ALLOC, 1, FAULT_FAIL, 0, -1, -1},
        {"working block not allocated", FAULT_ALLOC, 2, FAULT_FAIL, 1, 0, -1},
        {"header unread", FAULT_READFILE, 1, FAULT_FAIL, 0, -1, -1},
        {"record of a unread", FAULT_READFILE, 2, FAULT_FAIL, 0, -1, -1},
        // The file position behind a failed read is unknown, so a's data cannot be
        // found either: nothing is unpacked rather than a with the wrong bytes.
        {"record of b unread", FAULT_READFILE, 3, FAULT_FAIL, 0, -1, -1},
        {"data of a unread", FAULT_READFILE, 4, FAULT_FAIL, 1, 0, -1},
        {"data of a short", FAULT_READFILE, 4, FAULT_SHORT, 1, 0, -1},
        {"first piece of b short", FAULT_READFILE, 5, FAULT_SHORT, 2, A, 0},
        {"late piece of b fails after windows were written", FAULT_READFILE, 13, FAULT_FAIL, 2, A, 0},
        {"last piece of b short", FAULT_READFILE, 14, FAULT_SHORT, 2, A, 0},
        {"write of a fails", FAULT_WRITEFILE, 1, FAULT_FAIL, 1, 0, -1},
        {"first window of b fails", FAULT_WRITEFILE, 2, FAULT_FAIL, 2, A, 0},
        {"middle window of b fails", FAULT_WRITEFILE, 3, FAULT_FAIL, 2, A, 0},
        {"last window of b short", FAULT_WRITEFILE, 4, FAULT_SHORT, 2, A, 0},
        {"a cannot be created", FAULT_CREATEFILE, 1, FAULT_FAIL, 0, -1, -1},
        {"b cannot be created", FAULT_CREATEFILE, 2, FAULT_FAIL, 1, A, -1},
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
        ExtractArchive(arch, dest_.c_str());
        const bool injected = FaultInjected();
        FaultReset();
        CloseArchive(arch);
        EXPECT_TRUE(injected) << r.what;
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
    Bytes z = pack::Deflate(noise.data(), noise.size(), 9);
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
    Run(MakeSetup({Stored("s.bin", stored), Zlib("t.txt", text), Zlib("n.bin", noise),
                   Stored("tail.txt", BytesOf("tail"))}));
    EXPECT_EQ(ReadBytes(dest_ + "/s.bin"), stored);
    EXPECT_EQ(ReadBytes(dest_ + "/t.txt"), text);
    EXPECT_EQ(ReadBytes(dest_ + "/n.bin"), noise);
    EXPECT_EQ(ReadBytes(dest_ + "/tail.txt"), BytesOf("tail"));
}

TEST_F(Extract, MissingDestinationThatCannotBeMade) {
    WriteBytes(dir_ / "setup.bin", MakeSetup({Stored("f.txt", BytesOf("data"))}));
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
