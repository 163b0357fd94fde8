// SPDX-License-Identifier: Zlib
// The temporary directory: CreateDirectoryTree's walk and the fresh-directory rule.
#include "../testkit/testkit.h"
#include "../../loader/globals.h"
#include "../../platform/fault.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace testkit;

namespace {

// Runs CreateDirectoryTree with the current folder set to `cwd`; returns its
// result and how many directories it tried to create.
std::pair<int, unsigned> Tree(const std::string& cwd, const std::string& path) {
    char saved[4096];
    if (!getcwd(saved, sizeof saved)) return {-1, 0};
    if (chdir(cwd.c_str()) != 0) return {-1, 0};
    FaultReset();
    const int result = CreateDirectoryTree(path.c_str());
    const unsigned attempts = FaultCalls(FAULT_CREATEDIRECTORY);
    if (chdir(saved) != 0) return {-1, 0};
    return {result, attempts};
}

bool IsDir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST(CreateDirectoryTree, Walk) {
    ScratchDir d;
    WriteBytes(d / "file", BytesOf("x"));
    ASSERT_EQ(mkdir((d / "have").c_str(), 0700), 0);
    const std::string D = d.path();
    struct Row {
        std::string path;
        int result;
        unsigned attempts;
        std::string made;  // a folder that must exist afterwards ("" for none)
    };
    const std::vector<Row> rows = {
        // Missing levels are made from the top down, then the last one.
        {D + "\\a\\b\\c", 1, 0, D + "/a/b/c"},
        // A slash does not separate: only the final attempt, which fails here.
        {D + "/x/y/z", 0, 1, ""},
        {"have", 1, 1, D + "/have"},        // exists already: every attempt fails, result 1
        {"file", 1, 1, ""},                 // a file counts as present
        {"file\\sub", 0, 2, ""},            // cannot be made under a file
        {"t1\\", 1, 2, D + "/t1"},          // trailing backslash: the path without it, then with it
        {"C:\\c1\\c2", 1, 2, D + "/C:/c1/c2"},  // no attempt on the drive's root
        {"q", 1, 1, D + "/q"},              // one character: not walked
        {"", 0, 1, ""},
    };
    for (const Row& r : rows) {
        if (r.path.rfind("C:", 0) == 0) ASSERT_EQ(mkdir((D + "/C:").c_str(), 0700), 0);
        const auto got = Tree(D, r.path);
        EXPECT_EQ(got.first, r.result) << r.path;
        // Walk attempts: every backslash (not after a colon) before the end, plus the final one.
        if (r.attempts) {
            unsigned want = 1;
            for (size_t i = 1; i < r.path.size(); ++i)
                if (r.path[i] == '\\' && r.path[i - 1] != ':') ++want;
            EXPECT_EQ(got.second, want) << r.path;
        }
        if (!r.made.empty()) EXPECT_TRUE(IsDir(r.made)) << r.made;
    }
    EXPECT_FALSE(PathExists(D + "/x"));
}

TEST(CreateDirectoryTree, CallersStringIsNotChanged) {
    ScratchDir d;
    char path[MAX_PATH];
    lstrcpyA(path, (d.path() + "\\p\\q").c_str());
    const std::string before = path;
    EXPECT_EQ(CreateDirectoryTree(path), 1);
    EXPECT_EQ(before, path);
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("TMPDIR");
        saved_ = old ? old : "";
        had_ = old != nullptr;
        setenv("TMPDIR", base_.path().c_str(), 1);
    }
    void TearDown() override {
        FaultReset();
        if (had_) setenv("TMPDIR", saved_.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    ScratchDir base_;
    std::string saved_;
    bool had_ = false;
};

TEST_F(TempDir, FreshPrivateDirectoryUnderTheTemporaryFolder) {
    char dir[MAX_PATH];
    ASSERT_EQ(CreateLoaderTempDir(dir), 1);
    const std::string s = dir;
    EXPECT_EQ(s.rfind(base_.path() + "/TMP", 0), 0u) << s;
    EXPECT_EQ(s.substr(s.size() - 4), ".tmp");
    struct stat st;
    ASSERT_EQ(stat(dir, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "private to the user";
    EXPECT_EQ(ListDir(base_.path()).size(), 1u) << "the reserving file became the folder";
}

// A name that someone else holds when the directory is made is never used: the
// reserving file stays (its removal failed), and a fresh name is taken.
TEST_F(TempDir, NameTakenByAnotherIsNeverUsed) {
    char dir[MAX_PATH];
    FaultArm(FAULT_DELETEFILE, 1);
    ASSERT_EQ(CreateLoaderTempDir(dir), 1);
    ASSERT_TRUE(FaultInjected());
    FaultReset();
    EXPECT_TRUE(IsDir(dir));
    const auto names = ListDir(base_.path());
    ASSERT_EQ(names.size(), 2u);
    int files = 0;
    for (const std::string& n : names) files += IsDir(base_ / n) ? 0 : 1;
    EXPECT_EQ(files, 1) << "the other name was left to its holder";
}

TEST_F(TempDir, FailuresGiveNoDirectoryAndADefinedName) {
    // What the message will name: the name tried, else the folder, else nothing.
    const std::string folder = base_.path() + "/";
    struct Row {
        FaultOp op;
        const char* named;  // "folder", "name" or ""
    };
    for (const Row r : {Row{FAULT_GETTEMPPATH, ""}, Row{FAULT_GETTEMPFILENAME, "folder"},
                        Row{FAULT_CREATEDIRECTORY, "name"}}) {
        char dir[MAX_PATH];
        memset(dir, 'Z', sizeof dir);
        FaultArm(r.op, 1);
        EXPECT_EQ(CreateLoaderTempDir(dir), 0) << FaultOpName(r.op);
        FaultReset();
        ASSERT_LT(strlen(dir), (size_t)MAX_PATH) << "always terminated";
        const std::string got = dir;
        if (std::string(r.named) == "folder") EXPECT_EQ(got, folder);
        else if (std::string(r.named) == "name") EXPECT_EQ(got.rfind(folder + "TMP", 0), 0u) << got;
        else EXPECT_EQ(got, "");
    }
    // A temporary folder that does not exist is passed over on Linux: the
    // directory comes in the next folder where programs can run (/tmp here).
    const std::string missing = base_.path() + "/missing";
    setenv("TMPDIR", missing.c_str(), 1);
    char dir[MAX_PATH];
    EXPECT_EQ(CreateLoaderTempDir(dir), 1);
    EXPECT_EQ(std::string(dir).rfind("/tmp/TMP", 0), 0u) << dir;
    rmdir(dir);
}
