// SPDX-License-Identifier: Zlib
// The clean-up after the last program: deletions that fail for a while are tried
// again within one bound for the whole clean-up, and nothing waits when every
// deletion succeeds at once.
#include "../testkit/testkit.h"
#include "../../loader/globals.h"
#include "../../platform/fault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sys/stat.h>

using namespace testkit;

namespace {

struct Outcome {
    std::vector<std::string> left;  // what stays in the directory
    bool dirGone;
    unsigned sleeps;
    unsigned deleteCalls;
    unsigned removeCalls;
    double seconds;
};

// Unpacks three recorded files into a fresh directory, breaks the calls as the
// case says, and runs the clean-up.
Outcome CleanUp(const std::function<void(const std::string& dir)>& arm, bool recordMissing = false) {
    ScratchDir scratch;
    const std::string dir = scratch / "TMP1.tmp";
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
    const long blocks = PlatformLiveBlocks();
    for (const char* name : {"a.txt", "b.exe", "c.bin"}) {
        WriteBytes(dir + "/" + name, BytesOf(name));
        OnExtractEvent(EXTRACT_FILE, (dir + "\\" + name).c_str(), 0);
    }
    if (recordMissing) OnExtractEvent(EXTRACT_FILE, (dir + "\\gone.txt").c_str(), 0);
    const unsigned sleeps = PlatformSleepCount();
    arm(dir);
    const auto start = std::chrono::steady_clock::now();
    DeleteUnpackedFiles(dir.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Outcome out;
    out.deleteCalls = FaultCalls(FAULT_DELETEFILE);
    out.removeCalls = FaultCalls(FAULT_REMOVEDIRECTORY);
    FaultReset();
    ReleaseFileLists();
    g_nDeleteCount = 0;  // the loader never resets it: it ends after the clean-up
    EXPECT_EQ(PlatformLiveBlocks(), blocks) << "every path copy is freed";
    out.sleeps = PlatformSleepCount() - sleeps;
    out.seconds = seconds;
    out.dirGone = !PathExists(dir);
    if (!out.dirGone) out.left = ListDir(dir);
    std::sort(out.left.begin(), out.left.end());
    return out;
}

const std::vector<std::string> kAll = {"a.txt", "b.exe", "c.bin"};

}  // namespace

TEST(CleanUp, EveryDeletionSucceedingAtOnceWaitsForNothing) {
    const Outcome o = CleanUp([](const std::string&) { FaultReset(); });
    EXPECT_TRUE(o.dirGone);
    EXPECT_EQ(o.sleeps, 0u);
    EXPECT_EQ(o.deleteCalls, 3u);
    EXPECT_EQ(o.removeCalls, 1u);
}

TEST(CleanUp, AFileAlreadyGoneCountsAsDeleted) {
    const Outcome o = CleanUp([](const std::string& dir) {
        FaultReset();
        ASSERT_EQ(unlink((dir + "/b.exe").c_str()), 0);  // removed by the program itself
    }, true);
    EXPECT_TRUE(o.dirGone);
    EXPECT_EQ(o.sleeps, 0u) << "a file that is not there is not waited for";
    EXPECT_EQ(o.deleteCalls, 4u);
}

// Failures that pass: retried until they succeed, within one bound.
TEST(CleanUp, HeldFilesAndDirectoryAreTriedAgainUntilTheyGo) {
    struct Row {
        const char* what;
        FaultOp op;
        unsigned nth, count, error;
        unsigned minDeletes, minRemoves;
    };
    const std::vector<Row> rows = {
        {"the second file held a while", FAULT_DELETEFILE, 2, 5, ERROR_SHARING_VIOLATION, 3 + 5, 1},
        {"every file denied twice", FAULT_DELETEFILE, 1, 6, ERROR_ACCESS_DENIED, 3 + 6, 1},
        {"a deleted file not gone yet", FAULT_REMOVEDIRECTORY, 1, 4, ERROR_DIR_NOT_EMPTY, 3, 5},
        {"the directory held a while", FAULT_REMOVEDIRECTORY, 1, 3, ERROR_SHARING_VIOLATION, 3, 4},
    };
    for (const Row& r : rows) {
        const Outcome o = CleanUp([&](const std::string&) { FaultArmRun(r.op, r.nth, r.count, r.error); });
        EXPECT_TRUE(o.dirGone) << r.what << ": left " << testing::PrintToString(o.left);
        EXPECT_GE(o.sleeps, 1u) << r.what;
        EXPECT_GE(o.deleteCalls, r.minDeletes) << r.what;
        EXPECT_EQ(o.removeCalls, r.minRemoves) << r.what << ": the directory comes once no file is waited for";
        EXPECT_LT(o.seconds, 2.0) << r.what;
    }
}

// Failures that last: the whole clean-up still ends at about the bound (2 s), and
// what is held stays.
TEST(CleanUp, WhatStaysHeldStaysAndTheWaitIsBounded) {
    struct Row {
        const char* what;
        FaultOp op;
        unsigned nth, error;
        std::vector<std::string> left;
    };
    const std::vector<Row> rows = {
        {"every file held for ever", FAULT_DELETEFILE, 1, ERROR_SHARING_VIOLATION, kAll},
        {"every file from the second on", FAULT_DELETEFILE, 2, ERROR_ACCESS_DENIED, {"b.exe", "c.bin"}},
        {"the directory never empty", FAULT_REMOVEDIRECTORY, 1, ERROR_DIR_NOT_EMPTY, {}},
    };
    for (const Row& r : rows) {
        const Outcome o = CleanUp([&](const std::string&) { FaultArmRun(r.op, r.nth, FAULT_FOR_EVER, r.error); });
        EXPECT_FALSE(o.dirGone) << r.what;
        EXPECT_EQ(o.left, r.left) << r.what;
        EXPECT_GE(o.seconds, 1.9) << r.what << ": gave up before the bound";
        EXPECT_LT(o.seconds, 3.0) << r.what << ": waited past the bound";
        EXPECT_GE(o.sleeps, 10u) << r.what;
    }
}

// Failures that cannot pass are not waited for: the file stays at once, and the
// directory, which then cannot become empty, is not waited for either.
TEST(CleanUp, FailuresThatCannotPassAreNotRetried) {
    const Outcome file = CleanUp([](const std::string&) {
        FaultArmRun(FAULT_DELETEFILE, 2, FAULT_FOR_EVER, ERROR_INVALID_PARAMETER);
    });
    EXPECT_EQ(file.left, std::vector<std::string>({"b.exe", "c.bin"}));
    EXPECT_EQ(file.sleeps, 0u);
    EXPECT_EQ(file.deleteCalls, 3u);
    EXPECT_EQ(file.removeCalls, 1u);

    const Outcome dir = CleanUp([](const std::string&) {
        FaultArmRun(FAULT_REMOVEDIRECTORY, 1, FAULT_FOR_EVER, ERROR_INVALID_PARAMETER);
    });
    EXPECT_FALSE(dir.dirGone);
    EXPECT_TRUE(dir.left.empty());
    EXPECT_EQ(dir.sleeps, 0u);
    EXPECT_EQ(dir.removeCalls, 1u);

    // One file stays for good, the others go: the directory is tried once.
    const Outcome one = CleanUp([](const std::string&) {
        FaultArmRun(FAULT_DELETEFILE, 1, 1, ERROR_INVALID_PARAMETER);
    });
    EXPECT_EQ(one.left, std::vector<std::string>({"a.txt"}));
    EXPECT_EQ(one.sleeps, 0u);
    EXPECT_EQ(one.removeCalls, 1u);
}
