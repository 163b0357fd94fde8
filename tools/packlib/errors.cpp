// SPDX-License-Identifier: Zlib
// The two ways a packer operation fails, and the words of the system's reasons; see errors.h.
#include "errors.h"

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace pack {

// Looks the path up once, following links, and turns a folder, a missing path or a failed lookup
// into Failure.
void RequireFile(const std::string& path, const std::string& what) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (fs::is_directory(st)) throw Failure(what + path + " is a folder, not a file");
    if (ec || !fs::exists(st)) throw Failure("cannot find " + what + path);
}

std::string WithReason(const std::string& what, int err) {
    return err ? what + ": " + std::strerror(err) : what;
}

}  // namespace pack
