// SPDX-License-Identifier: Zlib
// Writes the seed corpus of elf_fuzz (fuzz/elf_fuzz.cpp): small ELF programs made
// here from nothing (tests/packer/elf_builder.h), in both classes and byte orders,
// dynamically linked, static PIE, shared library, and with the dynamic section
// before its tables. Run it again after a change of the builder:
//
//   make_elf_corpus fuzz/corpus/elf
#include "fuzz_common.h"

#include "../tests/packer/elf_builder.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

bool Write(const std::string& dir, const std::string& name, const elftest::Shape& s) {
    const elftest::Bytes b = elftest::Build(s).bytes;
    return fuzz::WriteFile((std::filesystem::path(dir) / name).string(), b.data(), b.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_elf_corpus DIR\n");
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    bool ok = true;
    for (int variant = 0; variant < 4; ++variant) {
        elftest::Shape s;
        s.is64 = (variant & 1) == 0;
        s.big = (variant & 2) != 0;
        const std::string kind = std::string(s.is64 ? "elf64" : "elf32") + (s.big ? "-big" : "-little");
        ok = Write(argv[1], kind + "-dynamic", s) && ok;
        elftest::Shape first = s;
        first.dynamicFirst = true;
        ok = Write(argv[1], kind + "-dynamic-first", first) && ok;
        elftest::Shape library = s;
        library.interpreter = "";
        library.pie = false;
        ok = Write(argv[1], kind + "-library", library) && ok;
    }
    elftest::Shape staticPie;
    staticPie.interpreter = "";
    staticPie.needed = {};
    staticPie.versions = {};
    ok = Write(argv[1], "elf64-little-static-pie", staticPie) && ok;
    elftest::Shape arm;
    arm.machine = 183;
    arm.interpreter = "/lib/ld-linux-aarch64.so.1";
    ok = Write(argv[1], "elf64-little-arm64-dynamic", arm) && ok;
    if (!ok) std::fprintf(stderr, "make_elf_corpus: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
