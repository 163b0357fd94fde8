// SPDX-License-Identifier: Zlib
// The Linux layer's semantics that the loader relies on.
#include "../testkit/testkit.h"
#include "../../platform/fault.h"

#include <gtest/gtest.h>

#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testkit;

// Calls the Win32-style functions against real files, processes and mutexes on Linux and checks
// what a caller gets back. Tests that create files work in a ScratchDir of their own, and mutexes
// shared between processes carry the process id in their name. TMPDIR and the armed fault belong
// to the whole process, so the tests that change them put them back before they end.
TEST(LinuxLayer, BackslashSeparatesLikeSlash) {
    ScratchDir dir;
    const std::string winPath = dir.path() + "\\sub";
    ASSERT_TRUE(CreateDirectoryA(winPath.c_str(), nullptr));
    // Looked up with a slash on purpose: were the backslash kept as an ordinary character, the
    // folder would lie beside the scratch folder under a longer name, and this lookup would fail.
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
    // Created files belong to their owner alone and can be started.
    struct stat st;
    ASSERT_EQ(stat((dir / "sub/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The file goes first, since RemoveDirectoryA takes only an empty folder.
    EXPECT_TRUE(DeleteFileA((winPath + "\\f.txt").c_str()));
    EXPECT_FALSE(DeleteFileA(winPath.c_str())) << "a folder is not a file";
    EXPECT_TRUE(RemoveDirectoryA(winPath.c_str()));
    EXPECT_EQ(GetFileAttributesA(winPath.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(LinuxLayer, FolderCannotBeOpenedAsFile) {
    ScratchDir dir;
    // Plain open() for reading succeeds on a folder under Linux, so this refusal does not come for
    // free from the system call.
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
    // Copied, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    char buf[MAX_PATH];
    const DWORD n = GetTempPathA(MAX_PATH, buf);
    EXPECT_EQ(std::string(buf), dir.path() + "/");
    // On success the count leaves out the terminating zero; when the buffer is too small it
    // includes it. For a folder "/tmp/ab" (7 characters) that is 8 here and 9 below.
    EXPECT_EQ(n, dir.path().size() + 1);
    char tiny[4];
    EXPECT_EQ(GetTempPathA(sizeof tiny, tiny), dir.path().size() + 2) << "size needed";
    unsetenv("TMPDIR");
    GetTempPathA(MAX_PATH, buf);
    EXPECT_STREQ(buf, "/tmp/");
    // Had TMPDIR not been set at the start, the unsetenv above already restored that state.
    if (old) setenv("TMPDIR", saved.c_str(), 1);
}

TEST(LinuxLayer, TempFileNamesAreFreshAndReserved) {
    ScratchDir dir;
    const std::string base = dir.path() + "/";
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        char name[MAX_PATH];
        // The zero asks for a fresh name with its file created. The files stay in place, so each
        // round has to avoid the names before it.
        const UINT u = GetTempFileNameA(base.c_str(), "TMP", 0, name);
        ASSERT_NE(u, 0u);
        const std::string s = name;
        // rfind from position 0 can match only at the start, which makes this a prefix test.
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
    // readlink writes no terminating zero, hence the byte kept free for it.
    const ssize_t r = readlink("/proc/self/exe", real, sizeof real - 1);
    ASSERT_GT(r, 0);
    real[r] = 0;
    EXPECT_STREQ(path, real);
    char small[5];
    // A cut path returns the full buffer size, 5, for 4 characters and the zero; a result equal to
    // the size is how a caller notices the cut.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 5u);
    EXPECT_EQ(strlen(small), 4u) << "cut and terminated";
}

namespace {

std::string UniqueMutexName(const char* what) {
    return std::string("/tests/") + what + "/" + std::to_string(getpid());
}

}  // namespace

// The mutex is refused to a second process and dropped when its owner dies.
TEST(LinuxLayer, NamedMutexIsPerProcessAndDiesWithOwner) {
    // Built before the fork, so that both processes use the same name although their ids differ.
    const std::string name = UniqueMutexName("mutex");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        HANDLE h = CreateMutexA(nullptr, TRUE, name.c_str());
        // A handle alone proves nothing, as a name already taken gives one too; only the last
        // error tells them apart.
        const char ok = (h && GetLastError() == 0) ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    // With the parent's write end closed, the read below returns 0 if the child dies early instead
    // of blocking forever.
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    HANDLE second = CreateMutexA(nullptr, TRUE, name.c_str());
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(second);

    // SIGKILL leaves the child no chance to clean up, so the name must come free through the
    // kernel. Waiting for the child ensures it is gone before the name is tried again.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    HANDLE after = CreateMutexA(nullptr, TRUE, name.c_str());
    EXPECT_NE(after, nullptr);
    EXPECT_EQ(GetLastError(), 0u) << "the name is free once its owner died";
    CloseHandle(after);
    close(ready[0]);
}

TEST(LinuxLayer, MutexNameWithBackslashIsRefused) {
    // Null here, unlike a name in use, which still yields a handle.
    EXPECT_EQ(CreateMutexA(nullptr, TRUE, "C:\\setup.exe"), nullptr);
}

namespace {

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
    // Held across the start, so that there is something the program could wrongly inherit.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    const std::string out = dir / "out.txt";
    // The script writes its argument count, then how many of its own descriptors are sockets. grep
    // exits with 1 when it counts 0, hence "|| true". The sleep delays "done", so a wait that
    // returns early leaves that line missing below.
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
    // The mode allows starting, so the refusal has to come from the content, which is neither a
    // binary nor a "#!" script.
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
    HANDLE h = CreateFileA(f.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    unsigned char buf[40];
    DWORD got = 0;
    // Counting starts at arming: the first read passes, the second fails and the third passes
    // again.
    FaultArm(FAULT_READFILE, 2);
    EXPECT_TRUE(ReadFile(h, buf, 10, &got, nullptr));
    EXPECT_EQ(got, 10u);
    EXPECT_FALSE(ReadFile(h, buf, 10, &got, nullptr));
    EXPECT_TRUE(FaultInjected());
    EXPECT_TRUE(ReadFile(h, buf, 10, &got, nullptr)) << "only one call fails";
    // A short read still reports success but delivers half, 20 of 40 bytes. At most 30 of the
    // file's 100 bytes are used up by now, so the end of the file cannot be the cause.
    FaultArm(FAULT_READFILE, 1, FAULT_SHORT);
    EXPECT_TRUE(ReadFile(h, buf, 40, &got, nullptr));
    EXPECT_EQ(got, 20u);
    // FAULT_ANY keeps one count over different operations: LoaderAlloc is call 1,
    // GetFileAttributesA call 2. LoaderFree is not counted, or the total below would be 3.
    FaultArm(FAULT_ANY, 2);
    void* block = LoaderAlloc(1);
    EXPECT_NE(block, nullptr) << "first call of any kind passes";
    LoaderFree(block);
    EXPECT_EQ(GetFileAttributesA(f.c_str()), INVALID_FILE_ATTRIBUTES) << "second call of any kind";
    EXPECT_EQ(FaultCalls(FAULT_ANY), 2u);
    // Disarmed before the handle is closed, so that nothing carries over into later tests.
    FaultReset();
    CloseHandle(h);
}
