// SPDX-License-Identifier: Zlib
#include "fuzz_common.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace fuzz {

const char kSeedPassword[] = "Fuzz-Seed-7";

const char* PasswordFor(size_t size) {
    switch (size % 3) {
    // The seed password with the case of its letters swapped. An input of 9 bytes gets this
    // answer, one of 10 the wrong password, one of 11 none.
    case 0: return "fUZZ-sEED-7";
    case 1: return "Fuzz-Seed-8";
    default: return nullptr;
    }
}

namespace {

std::string g_workDir;

void RemoveWorkDir() {
    if (g_workDir.empty()) return;
    // With an error code the removal reports a failure instead of throwing; an exception leaving
    // an exit handler would end in std::terminate.
    std::error_code ec;
    fs::remove_all(g_workDir, ec);
}

}  // namespace

const std::string& WorkDir() {
    if (!g_workDir.empty()) return g_workDir;
    const char* base = std::getenv("FUZZ_SCRATCH");
    if (!base || !*base) base = std::getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    std::string tmpl = std::string(base) + "/setup-fuzz-XXXXXX";
    // mkdtemp fills in the six X's in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) Fail("cannot create a working folder under " + std::string(base));
    g_workDir = buf.data();
    // Later calls return above, so the handler is registered once. std::abort skips exit handlers:
    // after Fail the folder stays on disk.
    std::atexit(RemoveWorkDir);
    return g_workDir;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), (std::streamsize)size);
    return (bool)f;
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "\n*** fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

bool ListNames(const std::string& dir, std::string* joined) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // A failed open and a failed step both end here, with `joined` untouched.
    if (ec) return false;
    std::sort(names.begin(), names.end());
    joined->clear();
    for (const std::string& n : names) *joined += n + "\n";
    return true;
}

}  // namespace fuzz
