// SPDX-License-Identifier: Zlib
// The hostile archives of hostile_cases.cpp, each run in-process: its report must
// be the one the table states, with nothing outside the destination, no handle or
// block left behind, and memory that stays small however large the numbers in
// the file (the entries stream through a fixed working block).
#include "hostile_cases.h"
#include "../testkit/testkit.h"
#include "../../platform/fault.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(HostileArchives, EachGivesTheEventsAndFilesItsRowStates) {
    const std::vector<hostile::Case> cases = hostile::Cases();
    ASSERT_GT(cases.size(), 60u);
    std::set<std::string> names;
    for (const hostile::Case& c : cases) {
        EXPECT_TRUE(names.insert(c.name).second) << "two rows named " << c.name;
        testkit::ScratchDir dir;
        const unsigned handles = PlatformOpenHandles();
        const long blocks = PlatformLiveBlocks();
        EXPECT_EQ(hostile::Run(c, dir.path()), hostile::Expected(c)) << "row " << c.name;
        EXPECT_EQ(PlatformOpenHandles(), handles) << "row " << c.name << ": a handle was left open";
        EXPECT_EQ(PlatformLiveBlocks(), blocks) << "row " << c.name << ": a block was not freed";
    }
}

// The report must notice what it is there to notice: a file beside the
// destination, and a row whose outcome differs.
TEST(HostileArchives, ReportSeesStrayFilesAndDifferences) {
    const std::vector<hostile::Case> cases = hostile::Cases();
    const hostile::Case& whole = cases.front();
    testkit::ScratchDir dir;
    testkit::WriteBytes(dir / "stray.txt", testkit::BytesOf("x"));
    const std::string report = hostile::Run(whole, dir.path());
    EXPECT_NE(report.find("outside stray.txt\n"), std::string::npos) << report;
    hostile::Case changed = whole;
    changed.files.back().content.push_back('!');
    EXPECT_NE(hostile::Expected(changed), hostile::Expected(whole));
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Each row in a child process of its own, whose peak resident memory the kernel
// reports at its end: it may grow by little more than the working block.
TEST(HostileArchives, MemoryStaysSmall) {
    const long kAllowedKiB = 48 * 1024;
    for (const hostile::Case& c : hostile::Cases()) {
        testkit::ScratchDir dir;
        const long before = ResidentKiB();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            hostile::Run(c, dir.path());
            _exit(0);
        }
        int status = 0;
        struct rusage usage;
        ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "row " << c.name << " ended badly";
        EXPECT_LT(usage.ru_maxrss - before, kAllowedKiB)
            << "row " << c.name << ": peak " << usage.ru_maxrss << " KiB, " << before << " KiB before";
    }
}

}  // namespace
