// SPDX-License-Identifier: Zlib
// hostile_fixtures OUTDIR: writes the hostile archives as fixtures of archive_probe
// (tests/probes): NAME.setup, NAME.args ("extract", then the password to answer
// with, if any) and NAME.expected, the report the case asks for. Prints the names.
#include "hostile_cases.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

bool Write(const std::string& path, const void* data, size_t size) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), (std::streamsize)size);
    return (bool)f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    for (const hostile::Case& c : hostile::Cases()) {
        if (!hostile::ProbeCanRun(c)) continue;
        std::string args = "extract\n";
        if (c.answer) args += std::string(c.answer) + "\n";
        const std::string expected = hostile::Expected(c);
        const std::string base = dir + "/" + c.name;
        if (!Write(base + ".setup", c.file.data(), c.file.size()) || !Write(base + ".args", args.data(), args.size()) ||
            !Write(base + ".expected", expected.data(), expected.size())) {
            std::fprintf(stderr, "hostile_fixtures: cannot write %s.*\n", base.c_str());
            return 1;
        }
        std::printf("%s\n", c.name.c_str());
    }
    return 0;
}
