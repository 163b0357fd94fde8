// SPDX-License-Identifier: Zlib
// The DLLs that Windows itself carries, for telling which of a program's imports a
// setup must carry beside it; and the runtimes that compilers ship, which it does
// not carry, with how each is mended.
#pragma once

#include <string>

namespace pack {

// A DLL's name as Windows looks it up: the letters folded, ".dll" added to a name
// without an extension. Two names with the same key are the same DLL.
std::string DllKey(const std::string& name);

// Whether every Windows from Windows 10 on has the DLL `name` (any case; a name
// without an extension is taken with .dll, as Windows takes it).
bool IsWindowsDll(const std::string& name);

// How a program that imports `name`, which Windows does not carry, is mended, as
// the end of a sentence: "carry it in the setup, or link the program with -static
// (it is a runtime of mingw-w64's compiler)".
std::string MissingDllMend(const std::string& name);

}  // namespace pack
