// SPDX-License-Identifier: Zlib
// The Linux layer's semantics that the loader relies on.
#include "../testkit/testkit.h"
#include "../../platform/fault.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testkit;

// Runs the Windows-named calls for files, temporary names, mutexes, processes and injected faults
// on Linux, and compares their results with what POSIX calls and /proc show. Most tests work in a
// ScratchDir of their own. Others change state of the whole process, namely TMPDIR, the umask or
// the armed fault, and put it back at the end, since the next test would otherwise run under it.
// The mutex and process tests need real child processes, so they depend on waiting for these at
// the right point.
TEST(LinuxLayer, BackslashSeparatesLikeSlash) {
    ScratchDir dir;
    const std::string winPath = dir.path() + "\\sub";
    ASSERT_TRUE(CreateDirectoryA(winPath.c_str(), nullptr));
    // Asked with a slash for what was made with a backslash: had the layer kept the backslash as a
    // plain character, which Linux allows in names, there would be no folder \"sub\" here.
    EXPECT_EQ(GetFileAttributesA((dir / "sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    HANDLE h = CreateFileA((winPath + "\\f.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
    EXPECT_EQ(n, 3u);
    CloseHandle(h);
    EXPECT_EQ(ReadBytes(dir / "sub/f.txt"), BytesOf("abc"));
    EXPECT_EQ(GetFileAttributesA((dir / "sub/f.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFileA((winPath + "\\f.txt").c_str()));
    EXPECT_FALSE(DeleteFileA(winPath.c_str())) << "a folder is not a file";
    EXPECT_TRUE(RemoveDirectoryA(winPath.c_str()));
    EXPECT_EQ(GetFileAttributesA(winPath.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(LinuxLayer, FolderCannotBeOpenedAsFile) {
    ScratchDir dir;
    // Linux lets open() succeed on a folder for reading, so the layer has to refuse it itself, as
    // Windows does.
    EXPECT_EQ(CreateFileA(dir.path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA((dir.path() + "\\").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST(LinuxLayer, TempPathFollowsTmpdirWithTrailingSeparator) {
    ScratchDir dir;
    const char* old = getenv("TMPDIR");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    char buf[MAX_PATH];
    const DWORD n = GetTempPathA(MAX_PATH, buf);
    EXPECT_EQ(std::string(buf), dir.path() + "/");
    // On success the count leaves out the closing zero: for a folder of 7 characters, 7 plus the
    // separator makes 8.
    EXPECT_EQ(n, dir.path().size() + 1);
    char tiny[4];
    // When the buffer is too small the result is the size needed, closing zero included: the same
    // 7 characters give 9. A caller tells the two apart by comparing the result with its buffer
    // size.
    EXPECT_EQ(GetTempPathA(sizeof tiny, tiny), dir.path().size() + 2) << "size needed";
    unsetenv("TMPDIR");
    GetTempPathA(MAX_PATH, buf);
    EXPECT_STREQ(buf, "/tmp/");
    // If TMPDIR was not set before, the unsetenv above has already restored that.
    if (old) setenv("TMPDIR", saved.c_str(), 1);
}

TEST(LinuxLayer, TempFileNamesAreFreshAndReserved) {
    ScratchDir dir;
    const std::string base = dir.path() + "/";
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        char name[MAX_PATH];
        // The 0 asks the call to choose a number itself and create the file, which is what
        // reserves the name.
        const UINT u = GetTempFileNameA(base.c_str(), "TMP", 0, name);
        ASSERT_NE(u, 0u);
        const std::string s = name;
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix.
        EXPECT_EQ(s.rfind(base + "TMP", 0), 0u) << s;
        EXPECT_EQ(s.substr(s.size() - 4), ".tmp");
        EXPECT_TRUE(seen.insert(s).second) << "name handed out twice: " << s;
        EXPECT_EQ(ReadBytes(s).size(), 0u) << "an empty file reserves the name";
    }
    // A name that exists is never handed out again, even when its file is a folder.
    EXPECT_EQ(ListDir(dir.path()).size(), 50u);
}

TEST(LinuxLayer, ModuleFileNameIsOwnExecutableAndCutSafely) {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    ASSERT_GT(n, 0u);
    char real[4096];
    // readlink writes no closing zero, so one byte is kept free for the one set below.
    const ssize_t r = readlink("/proc/self/exe", real, sizeof real - 1);
    ASSERT_GT(r, 0);
    real[r] = 0;
    EXPECT_STREQ(path, real);
    char small[5];
    // A result equal to the buffer size is the sign of a cut path: 4 characters and the closing
    // zero fill the 5 bytes.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 5u);
    EXPECT_EQ(strlen(small), 4u) << "cut and terminated";
}

namespace {

// The process id keeps test runs at the same time from meeting on one name. Slashes are used since
// a backslash is refused in a mutex name.
std::string UniqueMutexName(const char* what) {
    return std::string("/tests/") + what + "/" + std::to_string(getpid());
}

}  // namespace

// The mutex is refused to a second process and dropped when its owner dies.
TEST(LinuxLayer, NamedMutexIsPerProcessAndDiesWithOwner) {
    // Made before the fork, so parent and child use the same name; computed in the child, it would
    // hold another process id.
    const std::string name = UniqueMutexName("mutex");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
        // A handle alone proves nothing, as an existing mutex gives one too. Only a last error of
        // 0 says that the child is the first owner.
        const char ok = (h && GetLastError() == 0) ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(2);
        // Holds the mutex until the parent's signal. Leaving through _exit keeps the child from
        // running the test program's own exit work.
        pause();
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early makes read return 0
    // and the test fail; otherwise read would wait for ever.
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    HANDLE second = CreateMutexA(nullptr, TRUE, name.c_str());
    EXPECT_NE(second, nullptr);
    // The second process still gets a handle, so the loader must look at the last error to learn
    // that another setup is running.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(second);

    kill(child, SIGKILL);
    // The signal takes effect at some later moment. Waiting here makes sure that the child is gone
    // before the name is tried again.
    waitpid(child, nullptr, 0);
    HANDLE after = CreateMutexA(nullptr, TRUE, name.c_str());
    EXPECT_NE(after, nullptr);
    EXPECT_EQ(GetLastError(), 0u) << "the name is free once its owner died";
    CloseHandle(after);
    close(ready[0]);
}

TEST(LinuxLayer, MutexNameWithBackslashIsRefused) {
    EXPECT_EQ(CreateMutexA(nullptr, TRUE, "C:\\setup.exe"), nullptr);
}

namespace {

// Writes a shell script and gives its owner the right to run it, without which the kernel would
// refuse to start it. Returns the path to pass to CreateProcessA.
std::string WriteScript(const ScratchDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir / name;
    WriteBytes(path, BytesOf("#!/bin/sh\n" + body));
    chmod(path.c_str(), 0700);
    return path;
}

}  // namespace

// A started program gets no arguments, is waited for, and does not inherit the
// loader's mutex.
TEST(LinuxLayer, StartedProgramGetsNoArgumentsAndIsWaitedFor) {
    ScratchDir dir;
    const std::string name = UniqueMutexName("inherit");
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    const std::string out = dir / "out.txt";
    // The script records its argument count, then how many sockets are among its open descriptors;
    // a mutex passed on would be counted there. grep fails when it counts 0, hence the \"||
    // true\". The sleep puts \"done\" late enough that a caller which did not wait would read the
    // file without it.
    const std::string script = WriteScript(
        dir, "probe.sh",
        "echo \"args=$#\" > '" + out + "'\n"
        "ls -l /proc/$$/fd | grep -c socket >> '" + out + "' || true\n"
        "sleep 0.3\necho done >> '" + out + "'\n");
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    ASSERT_TRUE(CreateProcessA(script.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ReadBytes(out), BytesOf("args=0\n0\ndone\n"));
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(mutex);
}

TEST(LinuxLayer, FileThatCannotBeStartedIsRefused) {
    ScratchDir dir;
    const std::string data = dir / "data.txt";
    WriteBytes(data, BytesOf("not a program"));
    // The right to run is given, so the refusal must come from the contents and not from the mode.
    chmod(data.c_str(), 0700);
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    EXPECT_FALSE(CreateProcessA(data.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &si, &pi));
    EXPECT_FALSE(CreateProcessA((dir / "missing").c_str(), nullptr, nullptr, nullptr, FALSE, 0,
                                nullptr, nullptr, &si, &pi));
}

// The fault switch: the n-th call of an operation fails, others pass.
TEST(LinuxLayer, FaultInjectionHitsTheChosenCall) {
    ScratchDir dir;
    const std::string f = dir / "f.bin";
    WriteBytes(f, Bytes(100, 7));
    // Opened before any fault is armed, so the counting starts with the reads.
    HANDLE h = CreateFileA(f.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    unsigned char buf[40];
    DWORD got = 0;
    FaultArm(FAULT_READFILE, 2);
    EXPECT_TRUE(ReadFile(h, buf, 10, &got, nullptr));
    EXPECT_EQ(got, 10u);
    EXPECT_FALSE(ReadFile(h, buf, 10, &got, nullptr));
    EXPECT_TRUE(FaultInjected());
    EXPECT_TRUE(ReadFile(h, buf, 10, &got, nullptr)) << "only one call fails";
    // A short fault still reports success but delivers half of what was asked: 20 of 40 bytes. At
    // least 70 of the 100 bytes are still unread, so the end of the file cannot be the cause.
    FaultArm(FAULT_READFILE, 1, FAULT_SHORT);
    EXPECT_TRUE(ReadFile(h, buf, 40, &got, nullptr));
    EXPECT_EQ(got, 20u);
    // Counts calls of every kind together: the allocation is the first, the attribute query the
    // second. LoaderFree between them does not count, as the total of 2 shows.
    FaultArm(FAULT_ANY, 2);
    void* block = LoaderAlloc(1);
    EXPECT_NE(block, nullptr) << "first call of any kind passes";
    LoaderFree(block);
    EXPECT_EQ(GetFileAttributesA(f.c_str()), INVALID_FILE_ATTRIBUTES) << "second call of any kind";
    EXPECT_EQ(FaultCalls(FAULT_ANY), 2u);
    // Disarmed before the handle is closed, and so that the tests after this one start without a
    // fault.
    FaultReset();
    CloseHandle(h);
}

// A run of calls in a row fails with the chosen last error, then calls pass again;
// a run without end fails every call.
TEST(LinuxLayer, FaultRunFailsCallsInARowWithTheChosenError) {
    ScratchDir dir;
    for (int i = 0; i < 6; ++i) WriteBytes(dir / ("f" + std::to_string(i)), BytesOf("x"));
    // Starts at the second call and lasts three: f0 is deleted, f1 to f3 fail and stay on disk, f4
    // is deleted.
    FaultArmRun(FAULT_DELETEFILE, 2, 3, ERROR_SHARING_VIOLATION);
    std::vector<std::pair<BOOL, DWORD>> got;
    for (int i = 0; i < 5; ++i) {
        const BOOL ok = DeleteFileA((dir / ("f" + std::to_string(i))).c_str());
        // The last error is read only after a failure; after a success it may be a leftover of an
        // earlier call. The 32 expected below is ERROR_SHARING_VIOLATION.
        got.push_back({ok, ok ? 0 : GetLastError()});
    }
    const std::vector<std::pair<BOOL, DWORD>> expected = {
        {TRUE, 0}, {FALSE, 32}, {FALSE, 32}, {FALSE, 32}, {TRUE, 0}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(FaultInjectedCount(), 3u);
    EXPECT_TRUE(PathExists(dir / "f1") && PathExists(dir / "f3") && !PathExists(dir / "f4"));

    FaultArmRun(FAULT_REMOVEDIRECTORY, 1, FAULT_FOR_EVER, ERROR_DIR_NOT_EMPTY);
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0700), 0);
    for (int i = 0; i < 50; ++i) {
        ASSERT_FALSE(RemoveDirectoryA((dir / "d").c_str()));
        ASSERT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    }
    // Arming starts the count anew, so the three failures of the first run are not in it.
    EXPECT_EQ(FaultInjectedCount(), 50u);
    FaultArmRun(FAULT_DELETEFILE, 1, 1, 0);  // no error chosen: the operation's own
    EXPECT_FALSE(DeleteFileA((dir / "f5").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    FaultReset();
    // Succeeds only if the fifty refused calls left the folder in place.
    EXPECT_TRUE(RemoveDirectoryA((dir / "d").c_str()));
}

namespace {

// Sets an environment variable for one scope.
class EnvSetting {
public:
    // Keeps the old value before setting the new one. Only the pointer to the name is stored, so
    // the name must outlive the object; a string literal does.
    EnvSetting(const char* name, const std::string& value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvSetting() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    // Tells a variable that was unset from one set to an empty string; the destructor removes the
    // first and restores the second.
    bool had_ = false;
    std::string old_;
};

// True for an existing folder on a file system that lets programs run. A path that cannot be
// examined counts as not runnable.
bool RunnableHere(const std::string& dir) {
    struct stat st;
    struct statvfs vfs;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && statvfs(dir.c_str(), &vfs) == 0 &&
           !(vfs.f_flag & ST_NOEXEC);
}

std::string TempPath() {
    char buf[MAX_PATH];
    const DWORD n = GetTempPathA(MAX_PATH, buf);
    // 0 is a failure, and MAX_PATH or more means that the buffer was too small, so its contents
    // are not read. The number in parentheses equals no path expected, and the failed check then
    // prints it.
    if (n == 0 || n >= MAX_PATH) return "(" + std::to_string(n) + ")";
    return std::string(buf, n);
}

}  // namespace

// $TMPDIR that is no usable folder is passed over for the next candidate, never cut;
// XDG_RUNTIME_DIR and HOME come in their places. (A noexec file system needs a
// mount of the test's own: tests/e2e/noexec_temp_test.py.)
TEST(LinuxLayer, TempPathPassesOverFoldersThatCannotServe) {
    // Most rows expect the fall back to /tmp, which the layer would pass over too if it were
    // mounted noexec.
    if (!RunnableHere("/tmp")) GTEST_SKIP() << "/tmp itself lets no program run here";
    ScratchDir dir;
    WriteBytes(dir / "file", BytesOf("x"));
    std::string deep = dir.path();
    // Built level by level, since a single name may have at most 255 bytes. The whole path passes
    // 300, more than Windows' MAX_PATH of 260.
    while (deep.size() < 300) {
        deep += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    std::string edge = dir.path() + "/";  // exactly as long as the loader's names allow
    // With MAX_PATH at 260 the folder's path comes to 245 characters, 246 with its separator,
    // which leaves 14 for a file name and its closing zero. One more letter, as in tooLong, must
    // already send the search on to /tmp.
    edge += std::string(MAX_PATH - 14 - 1 - edge.size(), 'e');
    ASSERT_EQ(mkdir(edge.c_str(), 0700), 0);
    const std::string tooLong = edge + "f";
    ASSERT_EQ(mkdir(tooLong.c_str(), 0700), 0);
    struct Row {
        const char* what;
        std::string tmpdir;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"a folder", dir.path(), dir.path() + "/"},
        {"with its separator", dir.path() + "/", dir.path() + "/"},
        {"missing", dir / "missing", "/tmp/"},
        {"a file", dir / "file", "/tmp/"},
        {"under a file: cannot be examined", dir / "file/sub", "/tmp/"},
        {"longer than the loader's buffers", deep, "/tmp/"},
        {"as long as the loader's names allow", edge, edge + "/"},
        {"one character longer", tooLong, "/tmp/"},
        {"empty", "", "/tmp/"},
    };
    for (const Row& r : rows) {
        // Lives for one pass of the loop, so TMPDIR is back to its old value before the next row.
        EnvSetting tmp("TMPDIR", r.tmpdir);
        EXPECT_EQ(TempPath(), r.expected) << r.what;
    }
}

// Unpacked files get an unpacker's modes, less the umask: a program (ELF, "#!")
// 0755, anything else 0644; a file about to be started becomes a program.
TEST(LinuxLayer, CreatedFilesGetAnUnpackersModes) {
    ScratchDir dir;
    struct Row {
        const char* name;
        std::string bytes;
        // The umask takes bits away: 0755 stays 0755 under 022 and becomes 0700 under 077, while
        // 0644 becomes 0600.
        mode_t under022, under077;
    };
    // The ELF literals are split after \\x7f because the E would be read as another hex digit. The
    // short rows matter since a file may end before the four bytes of the ELF mark or the two of
    // \"#!\" are there.
    const std::vector<Row> rows = {
        {"elf", std::string("\x7f" "ELF\x02\x01\x01", 7), 0755, 0700},
        {"script", "#!/bin/sh\necho hi\n", 0755, 0700},
        {"text", "hello\n", 0644, 0600},
        {"hash", "#not a script\n", 0644, 0600},
        {"short", "#", 0644, 0600},
        {"empty", "", 0644, 0600},
        {"elf-like", "\x7f" "EL", 0644, 0600},
    };
    for (mode_t mask : {(mode_t)022, (mode_t)077}) {
        const mode_t saved = umask(mask);
        for (const Row& r : rows) {
            // The mask in the name, as a decimal number, gives both rounds their own files: elf18
            // and elf63. A file left from the first round would bring its old mode along.
            const std::string path = dir / (r.name + std::to_string(mask));
            HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            DWORD n = 0;
            // The empty row makes no write at all, so its mode must be settled without any first
            // bytes seen.
            if (!r.bytes.empty()) ASSERT_TRUE(WriteFile(h, r.bytes.data(), (DWORD)r.bytes.size(), &n, nullptr));
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << r.name << ": its owner's alone while it is written";
            // Closing is the step that gives the file its final mode; until then group and others
            // have no access.
            CloseHandle(h);
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, mask == 022 ? r.under022 : r.under077) << r.name << " under umask 0"
                                                                                 << std::oct << mask;
        }
        // A text file started as a program is made one first: it then fails as
        // what it is, not for want of the right to run it.
        const std::string text = dir / ("text" + std::to_string(mask));
        STARTUPINFOA si;
        memset(&si, 0, sizeof si);
        si.cb = sizeof si;
        PROCESS_INFORMATION pi;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(CreateProcessA(text.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        const std::string said = testing::internal::GetCapturedStderr();
        // ENOEXEC and not EACCES: the mode was changed before the start was tried, so the message
        // names the real reason.
        EXPECT_EQ(said, "setup-loader: cannot start " + text + ": " + strerror(ENOEXEC) + "\n");
        struct stat st;
        ASSERT_EQ(stat(text.c_str(), &st), 0);
        // The changed mode stays although the start failed.
        EXPECT_EQ(st.st_mode & 0777, mask == 022 ? 0755u : 0700u);
        umask(saved);
    }
    // A file opened for reading keeps its mode.
    const std::string kept = dir / "kept";
    WriteBytes(kept, BytesOf("#!/bin/sh\n"));
    // The file begins like a script but has a mode that no row above yields, so a close that set
    // modes after reading as well would show as 0755 or 0700.
    chmod(kept.c_str(), 0640);
    HANDLE h = CreateFileA(kept.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    struct stat st;
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}
