// SPDX-License-Identifier: Zlib
// The packer's system layer on Linux and other POSIX systems.
#include "sys.h"
#include "packer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sys {

namespace {

// Shared between RemoveOnInterrupt, which fills it, and the signal handler, which reads it. A
// plain array lets the handler use the path without touching the heap; an empty string means there
// is no file to remove.
char g_interruptPath[PATH_MAX + 1];
volatile sig_atomic_t g_progressLineOpen;

// Keeps to calls that are allowed inside a signal handler: unlink, write, signal and raise. The
// cleanup has to come first, since raising the signal again with its default action ends the
// process, and the parent then sees a death by that signal.
void OnInterrupt(int sig) {
    if (g_interruptPath[0]) unlink(g_interruptPath);
    if (g_progressLineOpen) {
        const ssize_t written = write(STDERR_FILENO, "\n", 1);
        (void)written;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// "out/setup" gives "out", "/setup" gives "/" and a bare "setup" gives ".".
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path as a message shows it: one with a long name cut after 40 bytes of it.
std::string ShortForm(const std::string& path) {
    const std::string base = BaseOf(path);
    if (base.size() <= 64) return path;
    return path.substr(0, path.size() - base.size()) + base.substr(0, 40) + "...";
}

// The mask can only be read by setting it, so the second call puts the old value back.
mode_t UserMask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

std::string ExecutablePath() {
    std::vector<char> buf(PATH_MAX + 1);
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) throw pack::Failure("cannot find the packer's own file (/proc/self/exe)");
    return std::string(buf.data(), (size_t)n);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& args) { return args; }

const char* ExecutableSuffix() { return ""; }

std::string LocalPath(const std::string& loaderPath) {
    std::string p = loaderPath;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::string CreateTempBeside(const std::string& target) {
    const std::string folder = DirectoryOf(target), base = BaseOf(target);
    // A name the folder's file system cannot hold is the user's to change: say so,
    // rather than what mkstemp says of the longer name beside it.
    long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = NAME_MAX;
    if ((long)base.size() > nameMax)
        throw pack::Failure("cannot make " + ShortForm(target) + ": its name is " + std::to_string(base.size()) +
                            " bytes long, and the file system of " + folder + " allows " +
                            std::to_string(nameMax) + " bytes");
    // The file beside it is hidden and named after it, cut short where the two would not fit.
    const std::string suffix = ".part-XXXXXX";
    const size_t room = (size_t)nameMax - 1 - suffix.size();
    const std::string pattern = folder + "/." + base.substr(0, std::min(base.size(), room)) + suffix;
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    const int fd = mkstemp(buf.data());
    if (fd < 0) {
        const int err = errno;
        struct stat st;
        // A folder that is there but where nothing can be made says ENOENT on some
        // file systems of the kernel's own (/proc, for one).
        if (err == ENOENT && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            throw pack::Failure("cannot create a file in " + folder + ": its file system takes no new files (" +
                                std::strerror(err) + ")");
        throw pack::Failure("cannot create a file in " + folder + ": " + std::strerror(err));
    }
    close(fd);
    return buf.data();
}

void ReplaceFile(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0)
        throw pack::Failure("cannot move the setup into place as " + to + ": " + std::strerror(errno));
}

// With a umask of 022 this gives 0755. It is needed because mkstemp creates its file with access
// for the owner only.
void MakeExecutable(const std::string& path) { chmod(path.c_str(), 0777 & ~UserMask()); }

void SetUnpackedMode(const std::string& loaderPath, bool run) {
    chmod(LocalPath(loaderPath).c_str(), (run ? 0777 : 0666) & ~UserMask());
}

void SetProgressLineOpen(bool open) { g_progressLineOpen = open; }

void RemoveOnInterrupt(const char* path) {
    if (!path) {
        g_interruptPath[0] = 0;
        return;
    }
    // strncpy leaves no terminator when the path fills the space, so the last byte is set by hand.
    // The path is stored before the handlers are installed; clearing it later leaves them in
    // place, with nothing to remove.
    std::strncpy(g_interruptPath, path, PATH_MAX);
    g_interruptPath[PATH_MAX] = 0;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

bool Interrupted() { return false; }

}  // namespace sys
