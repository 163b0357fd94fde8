// SPDX-License-Identifier: Zlib
// What the packer needs from the operating system beyond the C++ library. One
// implementation per system (sys_posix.cpp, sys_win.cpp), chosen by the build.
#pragma once

#include <string>
#include <vector>

namespace sys {

// The packer's own executable file, as an absolute path.
std::string ExecutablePath();

// The command line's arguments (without the program's name) in UTF-8, for the
// texts that are stored as text: as given on POSIX systems; on Windows read from
// the wide command line, since `argv` there holds the ANSI code page.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The files named by the command line's file arguments. On Windows, where no shell
// expands them, a last path component holding '*' or '?' stands for the files it
// matches in that folder, in the order of their names (A-Z folded), as Windows
// programs take them; one that matches none stays as it is, to be refused as a file
// that is not there. On POSIX systems the shell has done it: as given.
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& args);

// The suffix of executable files on this system ("" or ".exe").
const char* ExecutableSuffix();

// A path as the loader's extraction forms it (folder, backslash, name) in the form
// this system's file calls take: on POSIX systems each backslash becomes '/', as
// the loader's own Linux layer reads it.
std::string LocalPath(const std::string& loaderPath);

// Whether standard error is a terminal (the progress bar is drawn only there).
bool StderrIsTerminal();

// Creates a new, empty file in the folder of `target`, with a name of its own that
// no other file has, and returns its path. Throws Failure when that is not possible.
std::string CreateTempBeside(const std::string& target);

// Puts `from` in the place of `to` in one step, replacing a file already there.
// Throws Failure.
void ReplaceFile(const std::string& from, const std::string& to);

// Makes a finished setup executable where the system has such a flag; on Linux the
// same bits as a compiler's output (rwx for all, less the umask).
void MakeExecutable(const std::string& path);

// Gives a file that extract made the modes an unpacker gives: on POSIX systems
// read and write for all, and execute too for a program the loader would run, less
// the umask. `loaderPath` is the path as the loader's extraction forms it
// (LocalPath). Nothing on Windows, where files have no such modes.
void SetUnpackedMode(const std::string& loaderPath, bool run);

// Whether the progress bar's line stands unfinished on stderr. An interrupt that
// ends the packer at once (POSIX) ends that line first, so that what the terminal
// shows next starts on a line of its own.
void SetProgressLineOpen(bool open);

// While set, an interrupt (Ctrl-C, or a request to end) must not leave `path`
// behind. On POSIX systems the signal handler removes it and the packer ends at
// once; on Windows, where an open file cannot be removed, the console handler only
// raises Interrupted() and the writer stops at its next piece and cleans up.
// nullptr clears it.
void RemoveOnInterrupt(const char* path);

// Whether an interrupt is waiting to be acted on (Windows only; false elsewhere).
bool Interrupted();

}  // namespace sys
