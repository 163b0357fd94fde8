// SPDX-License-Identifier: Zlib
// The packer's system layer on Windows.
#include "sys.h"
#include "packer.h"

#include <algorithm>

#include <windows.h>
#include <shellapi.h>

#include <io.h>
#include <stdio.h>

namespace sys {

namespace {

// Set by the console handler, which Windows runs on a thread of its own, and read through
// Interrupted().
volatile LONG g_interrupted;
bool g_handlerInstalled;

// TRUE marks the event as handled, which keeps the default handler from ending the process. Other
// events, such as closing the console, are passed on with FALSE.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    InterlockedExchange(&g_interrupted, 1);
    return TRUE;  // the writer notices, removes its file and ends
}

// Call this straight after the failed call, before another one replaces the thread's error code.
// The trimming turns "Access is denied.\r\n" into "Access is denied", so the text can end a
// message; a code without a text gives "error 5" or the like.
std::string LastErrorText() {
    char text[512] = {0};
    const DWORD code = GetLastError();
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                        0, text, sizeof text, nullptr))
        return "error " + std::to_string(code);
    std::string s = text;
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == '.' || s.back() == ' '))
        s.pop_back();
    return s;
}

// "out\setup.exe" gives "out". "C:setup.exe" gives "C:." because CreateTempBeside appends a
// backslash, and "C:\" would be the drive's root, not its current folder.
std::string DirectoryOf(const std::string& path) {
    const size_t sep = path.find_last_of("\\/:");
    if (sep == std::string::npos) return ".";
    if (path[sep] == ':') return path.substr(0, sep + 1) + ".";
    if (sep == 0) return path.substr(0, 1);
    return path.substr(0, sep);
}

std::string BaseOf(const std::string& path) {
    const size_t sep = path.find_last_of("\\/:");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    // The arguments from argv are the fallback. They are replaced only when both ways of splitting
    // the command line give the same count, since entries are matched by index.
    std::vector<std::string> out(argv + 1, argv + argc);
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return out;
    if (count == argc) {
        for (int i = 1; i < count; ++i) {
            // A length of -1 makes the count include the terminator: "é" needs 3 bytes, and the
            // resize below cuts the string to 2. A failed conversion gives 0 and ends as an empty
            // string.
            const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string s(n > 0 ? (size_t)n : 1, '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &s[0], n, nullptr, nullptr);
            s.resize(s.size() - 1);
            out[i - 1] = s;
        }
    }
    LocalFree(wide);
    return out;
}

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const std::string& arg : args) {
        const std::string base = BaseOf(arg);
        if (base.find_first_of("*?") == std::string::npos) {
            out.push_back(arg);
            continue;
        }
        const std::string folder = arg.substr(0, arg.size() - base.size());
        std::vector<std::string> found;
        WIN32_FIND_DATAA match;
        const HANDLE search = FindFirstFileA(arg.c_str(), &match);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (!(match.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) found.push_back(folder + match.cFileName);
            } while (FindNextFileA(search, &match));
            FindClose(search);
        }
        std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
            const std::string fa = pack::FoldedName(a), fb = pack::FoldedName(b);
            return fa != fb ? fa < fb : a < b;
        });
        if (found.empty()) found.push_back(arg);
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

std::string ExecutablePath() {
    char buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    // A path that does not fit is cut off and reported with the full buffer size, so that counts
    // as failure too.
    if (n == 0 || n >= sizeof buf) throw pack::Failure("cannot find the packer's own file");
    return std::string(buf, n);
}

const char* ExecutableSuffix() { return ".exe"; }

std::string LocalPath(const std::string& loaderPath) { return loaderPath; }

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

std::string CreateTempBeside(const std::string& target) {
    // A name is at most 255 characters long on Windows' file systems; the file
    // beside the setup is named after it, cut short where the two would not fit.
    const size_t nameMax = 255;
    const std::string name = BaseOf(target);
    if (name.size() > nameMax)
        throw pack::Failure("cannot make " + DirectoryOf(target) + "\\" + name.substr(0, 40) + "...: its name is " +
                            std::to_string(name.size()) + " bytes long, and Windows allows " +
                            std::to_string(nameMax));
    const std::string suffix = ".part-" + std::to_string(GetCurrentProcessId()) + "-";
    const size_t room = nameMax - suffix.size() - 5;  // the counter's digits
    const std::string base = DirectoryOf(target) + "\\" + name.substr(0, std::min(name.size(), room)) + suffix;
    for (unsigned i = 0; i < 10000; ++i) {
        const std::string path = base + std::to_string(i);
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return path;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            throw pack::Failure("cannot create a file in " + DirectoryOf(target) + ": " + LastErrorText());
    }
    throw pack::Failure("cannot create a file in " + DirectoryOf(target));
}

void ReplaceFile(const std::string& from, const std::string& to) {
    // Without the flag that allows copying, a move to another volume fails instead of turning into
    // a copy that could be seen half done.
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw pack::Failure("cannot move the setup into place as " + to + ": " + LastErrorText());
}

void MakeExecutable(const std::string&) {}

void SetUnpackedMode(const std::string&, bool) {}

// The console handler only raises Interrupted(): the writer stops and the bar's
// line is cleared as on any failure.
void SetProgressLineOpen(bool) {}

// Only whether `path` is null matters here: the handler deletes nothing, so the writer must poll
// Interrupted() and remove the file itself.
void RemoveOnInterrupt(const char* path) {
    if (!path) {
        if (g_handlerInstalled) SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
        g_handlerInstalled = false;
        return;
    }
    // Cleared before the handler goes in, so that an earlier interrupt does not stop the new file.
    g_interrupted = 0;
    g_handlerInstalled = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

// Stays true after the handler is removed, until RemoveOnInterrupt is next given a path.
bool Interrupted() { return g_interrupted != 0; }

}  // namespace sys
