// SPDX-License-Identifier: Zlib
// KERNEL32 calls of the loader, implemented on Linux.
#include "../platform.h"
#include "../fault.h"
#include "handles.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Implements the Windows kernel calls on top of POSIX, translating paths, flags and error numbers
// on the way in and out. Calls that can be made to fail ask FaultCheck first, before looking at
// their arguments, so a call with a bad argument still counts. Files, mutexes and child processes
// are all handed out as heap records from NewHandle, and CloseHandle is the one place that
// releases them. Failures leave their reason in one shared last-error value, which callers must
// read before the next call can overwrite it.
extern char** environ;

namespace {

// One value for the whole process, not one per thread. Many calls leave it alone when they
// succeed, so it means something only after a failure or after a call that sets it on success too,
// such as CreateMutexA.
DWORD g_dwLastError;
unsigned g_nOpenHandles;

// ENOENT becomes "file not found" here; CreateDirectoryA replaces that with "path not found",
// since for mkdir it means that the parent is missing. Likewise CreateFileA handles EEXIST itself,
// because Windows has a different code for files. Any errno not listed comes out as
// ERROR_INVALID_PARAMETER.
DWORD ErrnoToWin(int e) {
    switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EBADF: return ERROR_INVALID_HANDLE;
    default: return ERROR_INVALID_PARAMETER;
    }
}

// Returns FALSE so that a BOOL call can record the error and leave in one statement. Calls that
// return a count use the same value as their 0; those that fail with another value, such as
// INVALID_HANDLE_VALUE, must return it themselves.
BOOL FailWith(DWORD code) {
    g_dwLastError = code;
    return FALSE;
}

// Must run before anything else that may change errno, such as a close().
BOOL FailErrno() { return FailWith(ErrnoToWin(errno)); }

// Windows paths use '\'; here it separates as '/' does.
bool MapPath(LPCSTR in, char* out, size_t cap) {
    if (!in) return false;
    size_t i = 0;
    for (; in[i]; ++i) {
        // Keeps one byte for the terminator: with cap 4, "a\b" fits as "a/b" plus the zero, and a
        // fourth character is refused. An overlong path fails as a whole instead of being cut,
        // since a cut path would name some other file.
        if (i + 1 >= cap) return false;
        out[i] = in[i] == '\\' ? '/' : in[i];
    }
    out[i] = 0;
    return true;
}

const size_t kPathCap = 4096;

PosixHandle* NewHandle(int kind, int fd, pid_t pid) {
    PosixHandle* h = (PosixHandle*)malloc(sizeof(PosixHandle));
    if (!h) return nullptr;
    h->kind = kind;
    h->fd = fd;
    h->pid = pid;
    h->reaped = false;
    h->setMode = false;
    ++g_nOpenHandles;
    return h;
}

// ---- Modes of what the loader unpacks ----------------------------------------------
//
// The layer gives unpacked files the modes an unpacker gives, less the umask: 0755
// for a program, 0644 for anything else. A file is created 0600 and its mode is
// decided when its handle is closed, from its first bytes: an ELF image or a "#!"
// script is a program. A file that is about to be started (CreateProcessA) is a
// program whatever it begins with. The owner keeps reading (and running a
// program) even under a umask that would take that away, or the loader could not
// do its work. The temporary directory stays 0700, so nobody else reaches the
// files inside it however open their own modes are.

// The process's umask, read by setting it and putting it back (one thread: nothing
// is created between the two calls).
mode_t UserMask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

mode_t UnpackedMode(bool program) {
    const mode_t mode = (program ? 0755 : 0644) & ~UserMask() & 0777;
    return mode | S_IRUSR | (program ? S_IXUSR : 0);
}

bool BeginsAsProgram(int fd) {
    unsigned char head[4];
    ssize_t n;
    do n = pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    if (n >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return true;
    return n >= 2 && head[0] == '#' && head[1] == '!';
}

// ---- The temporary folder ----------------------------------------------------------

// Whether programs can run from `dir`: a folder, on a file system not mounted
// noexec, with a name short enough for the loader's buffers (its temporary names
// are formed within MAX_PATH). A folder that cannot be examined does not qualify.
bool RunnableFolder(const char* dir) {
    if (!dir || !*dir) return false;
    const size_t len = strlen(dir);
    if (len + (dir[len - 1] != '/' ? 1 : 0) > MAX_PATH - 14) return false;
    struct stat st;
    struct statvfs vfs;
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (statvfs(dir, &vfs) != 0) return false;
    return (vfs.f_flag & ST_NOEXEC) == 0;
}

// ---- Clock ----------------------------------------------------------------------------

unsigned g_nSleeps;

}  // namespace

unsigned PlatformOpenHandles() { return g_nOpenHandles; }
unsigned PlatformSleepCount() { return g_nSleeps; }

void WINAPI Sleep(DWORD dwMilliseconds) {
    ++g_nSleeps;
    struct timespec left = {(time_t)(dwMilliseconds / 1000), (long)(dwMilliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Milliseconds of a clock that only goes forward, wrapping at 2^32 as Windows' does.
DWORD WINAPI GetTickCount(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (DWORD)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
}

DWORD WINAPI GetLastError(void) { return g_dwLastError; }
void WINAPI SetLastError(DWORD dwErrCode) { g_dwLastError = dwErrCode; }

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD, HANDLE) {
    if (FaultCheck(FAULT_CREATEFILE)) {
        FailWith(FaultError(ERROR_ACCESS_DENIED));
        return INVALID_HANDLE_VALUE;
    }
    char path[kPathCap];
    if (!MapPath(lpFileName, path, sizeof path) || !*path) {
        FailWith(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC;
    const bool wantRead = (dwDesiredAccess & GENERIC_READ) != 0;
    const bool wantWrite = (dwDesiredAccess & GENERIC_WRITE) != 0;
    const bool creates = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == CREATE_NEW;
    // A file created for writing is also opened for reading, so that its first
    // bytes can decide its mode when it is closed.
    flags |= (wantRead || creates) && wantWrite ? O_RDWR : wantWrite ? O_WRONLY : O_RDONLY;
    switch (dwCreationDisposition) {
    case OPEN_EXISTING: break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    default: FailWith(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    const int fd = open(path, flags, 0600);
    if (fd < 0) {
        if (errno == EEXIST) FailWith(ERROR_FILE_EXISTS);  // CREATE_NEW on a name in use
        else FailErrno();
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // Windows refuses to open a folder
        close(fd);
        FailWith(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    PosixHandle* h = NewHandle(PH_FILE, fd, 0);
    if (!h) {
        close(fd);
        FailWith(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    h->setMode = creates && wantWrite;
    g_dwLastError = ERROR_SUCCESS;
    return h;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nToRead, LPDWORD lpRead, LPOVERLAPPED) {
    if (lpRead) *lpRead = 0;
    bool cut = false;
    if (FaultCheck(FAULT_READFILE, &cut)) return FailWith(FaultError(ERROR_READ_FAULT));
    PosixHandle* h = (PosixHandle*)hFile;
    if (!h || hFile == INVALID_HANDLE_VALUE || h->kind != PH_FILE)
        return FailWith(ERROR_INVALID_HANDLE);
    if (cut) nToRead /= 2;
    DWORD done = 0;
    while (done < nToRead) {
        size_t want = nToRead - done;
        if (want > (1u << 30)) want = 1u << 30;
        const ssize_t n = read(h->fd, (char*)lpBuffer + done, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (lpRead) *lpRead = done;
            return FailErrno();
        }
        if (n == 0) break;  // end of file: success with fewer bytes
        done += (DWORD)n;
    }
    if (lpRead) *lpRead = done;
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nToWrite, LPDWORD lpWritten,
                      LPOVERLAPPED) {
    if (lpWritten) *lpWritten = 0;
    bool cut = false;
    if (FaultCheck(FAULT_WRITEFILE, &cut)) return FailWith(FaultError(ERROR_WRITE_FAULT));
    PosixHandle* h = (PosixHandle*)hFile;
    if (!h || hFile == INVALID_HANDLE_VALUE || h->kind != PH_FILE)
        return FailWith(ERROR_INVALID_HANDLE);
    if (cut) nToWrite /= 2;
    DWORD done = 0;
    while (done < nToWrite) {
        size_t want = nToWrite - done;
        if (want > (1u << 30)) want = 1u << 30;
        const ssize_t n = write(h->fd, (const char*)lpBuffer + done, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (lpWritten) *lpWritten = done;
            return FailErrno();
        }
        done += (DWORD)n;
    }
    if (lpWritten) *lpWritten = done;
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    const bool fail = FaultCheck(FAULT_CLOSEHANDLE);
    PosixHandle* h = (PosixHandle*)hObject;
    if (!h || hObject == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
    // The handle goes even when the injected fault says the call failed, as it does
    // on Windows: a failed close cannot be retried.
    if (h->fd >= 0 && h->setMode) fchmod(h->fd, UnpackedMode(BeginsAsProgram(h->fd)));
    if (h->fd >= 0) close(h->fd);
    free(h);
    --g_nOpenHandles;
    return fail ? FailWith(ERROR_INVALID_HANDLE) : TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
    if (FaultCheck(FAULT_SETFILEPOINTER)) {
        FailWith(FaultError(ERROR_INVALID_PARAMETER));
        return INVALID_SET_FILE_POINTER;
    }
    PosixHandle* h = (PosixHandle*)hFile;
    if (!h || hFile == INVALID_HANDLE_VALUE || h->kind != PH_FILE) {
        FailWith(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // With a high part the distance is 64 bits; without, a signed 32-bit value.
    int64_t distance = lpDistanceToMoveHigh
                           ? (int64_t)(((uint64_t)(uint32_t)*lpDistanceToMoveHigh << 32) |
                                       (uint32_t)lDistanceToMove)
                           : (int64_t)lDistanceToMove;
    const int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET
                       : dwMoveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    const off_t at = lseek(h->fd, (off_t)distance, whence);
    if (at < 0) {
        FailErrno();
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = (LONG)((uint64_t)at >> 32);
    g_dwLastError = ERROR_SUCCESS;
    return (DWORD)(uint64_t)at;
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    if (FaultCheck(FAULT_SETENDOFFILE)) return FailWith(FaultError(ERROR_ACCESS_DENIED));
    PosixHandle* h = (PosixHandle*)hFile;
    if (!h || hFile == INVALID_HANDLE_VALUE || h->kind != PH_FILE)
        return FailWith(ERROR_INVALID_HANDLE);
    const off_t at = lseek(h->fd, 0, SEEK_CUR);
    if (at < 0 || ftruncate(h->fd, at) != 0) return FailErrno();
    return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    if (FaultCheck(FAULT_CREATEDIRECTORY)) return FailWith(FaultError(ERROR_ACCESS_DENIED));
    char path[kPathCap];
    if (!MapPath(lpPathName, path, sizeof path) || !*path) return FailWith(ERROR_PATH_NOT_FOUND);
    if (mkdir(path, 0700) != 0) {
        return FailWith(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWin(errno));
    }
    g_dwLastError = ERROR_SUCCESS;
    return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
    if (FaultCheck(FAULT_REMOVEDIRECTORY)) return FailWith(FaultError(ERROR_ACCESS_DENIED));
    char path[kPathCap];
    if (!MapPath(lpPathName, path, sizeof path)) return FailWith(ERROR_PATH_NOT_FOUND);
    if (rmdir(path) != 0) return FailErrno();
    return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    if (FaultCheck(FAULT_DELETEFILE)) return FailWith(FaultError(ERROR_ACCESS_DENIED));
    char path[kPathCap];
    if (!MapPath(lpFileName, path, sizeof path)) return FailWith(ERROR_PATH_NOT_FOUND);
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
    if (unlink(path) != 0) return FailErrno();
    return TRUE;
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    if (FaultCheck(FAULT_GETFILEATTRIBUTES)) {
        FailWith(FaultError(ERROR_ACCESS_DENIED));
        return INVALID_FILE_ATTRIBUTES;
    }
    char path[kPathCap];
    struct stat st;
    if (!MapPath(lpFileName, path, sizeof path) || !*path || stat(path, &st) != 0) {
        FailErrno();
        return INVALID_FILE_ATTRIBUTES;
    }
    return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    if (FaultCheck(FAULT_GETTEMPPATH)) {
        FailWith(FaultError(ERROR_ACCESS_DENIED));
        return 0;
    }
    // The first folder where programs can run, of those a user's programs take for
    // temporary files; when none qualifies, the first of them as before ($TMPDIR,
    // else /tmp), where the loader then unpacks and says which program it cannot
    // start. A candidate that is too long is passed over, never cut.
    const char* tmpdir = getenv("TMPDIR");
    const char* const candidates[] = {tmpdir, "/tmp", getenv("XDG_RUNTIME_DIR"), "/var/tmp", getenv("HOME")};
    const char* dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
    for (const char* candidate : candidates) {
        if (RunnableFolder(candidate)) {
            dir = candidate;
            break;
        }
    }
    const size_t len = strlen(dir);
    const bool addSep = dir[len - 1] != '/';
    const size_t total = len + (addSep ? 1 : 0);
    if (total + 1 > nBufferLength) return (DWORD)(total + 1);  // size needed, buffer untouched
    memcpy(lpBuffer, dir, len);
    if (addSep) lpBuffer[len] = '/';
    lpBuffer[total] = 0;
    return (DWORD)total;
}

UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                             LPSTR lpTempFileName) {
    if (FaultCheck(FAULT_GETTEMPFILENAME)) {
        FailWith(FaultError(ERROR_ACCESS_DENIED));
        return 0;
    }
    if (!lpPathName || !lpTempFileName) return FailWith(ERROR_INVALID_PARAMETER);
    const size_t baseLen = strlen(lpPathName);
    if (baseLen > MAX_PATH - 14) return FailWith(111);  // ERROR_BUFFER_OVERFLOW
    char base[MAX_PATH];
    memcpy(base, lpPathName, baseLen + 1);
    if (baseLen && base[baseLen - 1] != '\\' && base[baseLen - 1] != '/') lstrcatA(base, "\\");
    char prefix[4] = {0};
    if (lpPrefixString) strncpy(prefix, lpPrefixString, 3);

    // The base leaves room for a separator, three prefix characters, four hex
    // digits and ".tmp" within MAX_PATH.
    char name[MAX_PATH + 32];
    if (uUnique != 0) {  // only forms the name
        snprintf(name, sizeof name, "%s%s%X.tmp", base, prefix, uUnique & 0xFFFF);
        memcpy(lpTempFileName, name, strlen(name) + 1);
        return uUnique & 0xFFFF;
    }
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned start = (unsigned)(ts.tv_nsec ^ (ts.tv_sec << 10) ^ getpid());
    for (unsigned i = 0; i < 0x10000; ++i) {
        const unsigned n = (start + i) & 0xFFFF;
        if (n == 0) continue;
        snprintf(name, sizeof name, "%s%s%X.tmp", base, prefix, n);
        char path[kPathCap];
        MapPath(name, path, sizeof path);
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            memcpy(lpTempFileName, name, strlen(name) + 1);
            return n;
        }
        if (errno != EEXIST) return FailErrno();
    }
    return FailWith(ERROR_FILE_EXISTS);
}

namespace {
// Only its address matters: it gives GetModuleHandleA a non-null value that stays the same for the
// whole run.
char g_moduleAnchor;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR) { return (HMODULE)&g_moduleAnchor; }

DWORD WINAPI GetModuleFileNameA(HMODULE, LPSTR lpFilename, DWORD nSize) {
    if (FaultCheck(FAULT_GETMODULEFILENAME)) {
        FailWith(FaultError(ERROR_ACCESS_DENIED));
        return 0;
    }
    if (nSize == 0) return FailWith(ERROR_INSUFFICIENT_BUFFER);
    char path[kPathCap];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return FailErrno();
    path[n] = 0;
    if ((DWORD)n >= nSize) {  // cut, terminated, and said so, as current Windows does
        memcpy(lpFilename, path, nSize - 1);
        lpFilename[nSize - 1] = 0;
        g_dwLastError = ERROR_INSUFFICIENT_BUFFER;
        return nSize;
    }
    memcpy(lpFilename, path, (size_t)n + 1);
    g_dwLastError = ERROR_SUCCESS;
    return (DWORD)n;
}

// A named mutex is an abstract socket address: the kernel frees it when the last
// descriptor goes, which is when the process ends, and it has no file to leave behind.
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR lpName) {
    if (FaultCheck(FAULT_CREATEMUTEX)) {
        FailWith(FaultError(ERROR_ACCESS_DENIED));
        return nullptr;
    }
    if (!lpName) {
        PosixHandle* h = NewHandle(PH_MUTEX, -1, 0);
        g_dwLastError = h ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
        return h;
    }
    if (strchr(lpName, '\\') || strlen(lpName) >= MAX_PATH) {  // as on Windows: no such namespace
        FailWith(161);  // ERROR_BAD_PATHNAME
        return nullptr;
    }
    // Two independent 64-bit FNV-1a hashes of the name make the address.
    uint64_t h1 = 1469598103934665603ull, h2 = 0x84222325cbf29ce4ull;
    for (const unsigned char* p = (const unsigned char*)lpName; *p; ++p) {
        h1 = (h1 ^ *p) * 1099511628211ull;
        h2 = (h2 ^ *p) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const int len = snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1,
                             "setup-loader-mutex/%u/%016llx%016llx", (unsigned)getuid(),
                             (unsigned long long)h1, (unsigned long long)h2);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        FailErrno();
        return nullptr;
    }
    const socklen_t addrLen = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + len);
    if (bind(fd, (struct sockaddr*)&addr, addrLen) != 0) {
        const int e = errno;
        close(fd);
        if (e != EADDRINUSE) {
            FailWith(ErrnoToWin(e));
            return nullptr;
        }
        // The name is taken: like Windows, hand out a handle and say it existed.
        PosixHandle* h = NewHandle(PH_MUTEX, -1, 0);
        g_dwLastError = h ? ERROR_ALREADY_EXISTS : ERROR_NOT_ENOUGH_MEMORY;
        return h;
    }
    PosixHandle* h = NewHandle(PH_MUTEX, fd, 0);
    if (!h) close(fd);
    g_dwLastError = h ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
    return h;
}

namespace {

// The terminal is where the Linux loader shows its windows, and this is how it
// shows that a program could not be started: one line on stderr that names the
// program and the reason. (The Windows loader skips such a program silently.)
void SayCannotStart(const char* path, int error) {
    const char* reason = strerror(error);
    char folder[kPathCap];
    const char* slash = strrchr(path, '/');
    struct statvfs vfs;
    bool noexec = false;
    if (error == EACCES && slash && (size_t)(slash - path) < sizeof folder) {
        memcpy(folder, path, (size_t)(slash - path));
        folder[slash - path] = 0;
        noexec = statvfs(*folder ? folder : "/", &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) != 0;
    }
    if (noexec)
        reason = "its folder is on a file system that does not let programs run (mounted noexec)";
    fprintf(stderr, "setup-loader: cannot start %s: %s\n", path, reason);
    fflush(stderr);
}

}  // namespace

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID lpEnvironment,
                           LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation) {
    if (FaultCheck(FAULT_CREATEPROCESS)) return FailWith(FaultError(ERROR_ACCESS_DENIED));
    // Only what the loader uses: a program by path, no command line, the inherited
    // environment and current directory.
    if (!lpApplicationName || lpCommandLine || lpEnvironment || lpCurrentDirectory ||
        !lpStartupInfo || !lpProcessInformation)
        return FailWith(ERROR_INVALID_PARAMETER);
    char path[kPathCap];
    if (!MapPath(lpApplicationName, path, sizeof path)) {
        SayCannotStart(lpApplicationName, ENAMETOOLONG);
        return FailWith(ERROR_PATH_NOT_FOUND);
    }
    char* argv[2] = {path, nullptr};
    // What the loader starts it unpacked itself: a program, whatever it begins with
    // (see UnpackedMode). Someone else's file is left as it is.
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && !(st.st_mode & S_IXUSR))
        chmod(path, UnpackedMode(true));
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        SayCannotStart(path, rc);
        return FailWith(ErrnoToWin(rc));
    }
    PosixHandle* hp = NewHandle(PH_PROCESS, -1, pid);
    PosixHandle* ht = NewHandle(PH_THREAD, -1, pid);
    if (!hp || !ht) {  // cannot happen in practice; do not leave a child unwaited
        int st;
        waitpid(pid, &st, 0);
        if (hp) CloseHandle(hp);
        if (ht) CloseHandle(ht);
        return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    }
    lpProcessInformation->hProcess = hp;
    lpProcessInformation->hThread = ht;
    lpProcessInformation->dwProcessId = (DWORD)pid;
    lpProcessInformation->dwThreadId = (DWORD)pid;
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD) {
    if (FaultCheck(FAULT_WAIT)) {
        FailWith(FaultError(ERROR_INVALID_HANDLE));
        return WAIT_FAILED;
    }
    PosixHandle* h = (PosixHandle*)hHandle;
    if (!h || hHandle == INVALID_HANDLE_VALUE) {
        FailWith(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (h->kind == PH_PROCESS && !h->reaped) {
        int status = 0;
        while (waitpid(h->pid, &status, 0) < 0) {
            if (errno != EINTR) {
                FailErrno();
                return WAIT_FAILED;
            }
        }
        h->reaped = true;
    }
    return WAIT_OBJECT_0;
}

int WINAPI lstrlenA(LPCSTR s) { return s ? (int)strlen(s) : 0; }

LPSTR WINAPI lstrcpyA(LPSTR d, LPCSTR s) { return strcpy(d, s); }

// Copies at most n - 1 characters and always terminates when n is positive: n = 4 turns "abcdef"
// into "abc". With n of 0 or less the target is left untouched.
LPSTR WINAPI lstrcpynA(LPSTR d, LPCSTR s, int n) {
    if (n <= 0) return d;
    int i = 0;
    for (; i < n - 1 && s[i]; ++i) d[i] = s[i];
    d[i] = 0;
    return d;
}

LPSTR WINAPI lstrcatA(LPSTR d, LPCSTR s) { return strcat(d, s); }

// Paths are bytes here: nothing to choose between.
DWORD PlatformGetTempPath(DWORD nSize, LPSTR buffer) { return GetTempPathA(nSize, buffer); }

DWORD PlatformGetModuleFileName(HMODULE hModule, LPSTR buffer, DWORD nSize) {
    return GetModuleFileNameA(hModule, buffer, nSize);
}
