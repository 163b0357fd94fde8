// SPDX-License-Identifier: Zlib
// The ELF reader (tools/packlib/elf.h) on programs made here (elf_builder.h): what
// it reads in each class and byte order, what it makes of a program that is cut,
// damaged or hostile, and the warnings a Linux setup draws from it (startable.h).
#include "elf_builder.h"

#include "../../tools/packlib/elf.h"
#include "../../tools/packlib/needs.h"
#include "../../tools/packlib/startable.h"
#include "../../tools/pe/headers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using elftest::Build;
using elftest::Built;
using elftest::Shape;
using pack::ElfProgram;
using pack::ReadElfProgram;

// The setup these tests judge programs for. Machine 62 is also what Shape gives by default, so a
// case that leaves the shape's machine alone isn't refused over its processor.
pack::StartPlatform LinuxX64() {
    pack::StartPlatform p;
    p.system = pack::StartPlatform::LINUX;
    p.machine = 62;
    p.target = "linux-x64";
    return p;
}

// What a linux-x64 setup says of `b` taken as a whole file: the size passed is the vector's own,
// so bytes missing from `b` are missing from the file. An empty string means there is nothing to
// tell.
std::string Problem(const elftest::Bytes& b) { return pack::StartProblem(LinuxX64(), "app", b, b.size()); }

TEST(ElfReader, ReadsEachClassAndByteOrder) {
    for (bool is64 : {true, false}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(is64 ? "64" : "32") + (big ? " big" : " little"));
            // Just the class and the byte order vary. Names, versions and flags stay at Shape's
            // defaults, so the four runs expect the same values although every offset and word
            // size may differ.
            Shape s;
            s.is64 = is64;
            s.big = big;
            const Built b = Build(s);
            const ElfProgram p = ReadElfProgram(b.bytes, b.bytes.size());
            EXPECT_EQ(p.malformed, "");
            EXPECT_EQ(p.cutShort, ElfProgram::NONE);
            EXPECT_EQ(p.header.fileClass, is64 ? 2 : 1);
            EXPECT_TRUE(p.hasInterpreter);
            EXPECT_EQ(p.interpreter, "/lib64/ld-linux-x86-64.so.2");
            EXPECT_TRUE(p.dynamicRead);
            EXPECT_TRUE(p.pie);
            // The names come in the order of their DT_NEEDED entries, which Build writes in the
            // order of Shape::needed.
            EXPECT_EQ(p.needed, (std::vector<std::string>{"libm.so.6", "libc.so.6"}));
            // 2.34 is newer than 2.4 and than libm's 2.29; GLIBC_PRIVATE and
            // GLIBC_ABI_DT_RELR are no versions.
            EXPECT_EQ(p.newestGlibc, "2.34");
            EXPECT_EQ(p.dynamicDamage, "");
        }
    }
}

TEST(ElfReader, ProgramsAndLibraries) {
    // `make` starts from the default shape, a dynamically linked PIE, and changes what sets the
    // case apart. `problem` is compared whole here, so "" demands that no warning is given.
    struct Case {
        const char* what;
        std::function<void(Shape*)> make;
        std::string problem;  // StartProblem's words in a linux-x64 setup
        bool dynamic;         // list and verify name what it needs
    };
    // With a dynamic section, either an interpreter or the PIE flag is enough to count as a
    // program; lacking both, the file is told as a shared library. The libraries still name what
    // they need, yet `dynamic` is false for them, since they have no interpreter.
    const Case cases[] = {
        {"a dynamically linked PIE", [](Shape*) {}, "", true},
        {"a dynamically linked program not marked PIE", [](Shape* s) { s->pie = false; }, "", true},
        {"a static PIE", [](Shape* s) { s->interpreter = "", s->needed = {}, s->versions = {}; }, "", false},
        {"a static program", [](Shape* s) { s->type = 2, s->interpreter = "", s->dynamic = false; }, "", false},
        {"a shared library",
         [](Shape* s) { s->interpreter = "", s->pie = false; }, "it is a Linux shared library, not a program", false},
        {"a shared library without versions",
         [](Shape* s) { s->interpreter = "", s->pie = false, s->versions = {}; },
         "it is a Linux shared library, not a program", false},
        // Without a dynamic section nothing says what it is: the system runs it.
        {"ET_DYN without a dynamic section", [](Shape* s) { s->interpreter = "", s->dynamic = false; }, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shape s;
        c.make(&s);
        const Built b = Build(s);
        EXPECT_EQ(Problem(b.bytes), c.problem);
        pack::ProgramNeeds needs;
        EXPECT_EQ(pack::ProgramNeedsOf(LinuxX64(), b.bytes, b.bytes.size(), &needs), c.dynamic);
        if (c.dynamic) {
            // Both dynamically linked cases expect these same words: the PIE mark changes nothing
            // in what is needed. The version is the newest over all libraries, 2.34 from libc over
            // 2.29 from libm.
            EXPECT_EQ(pack::ProgramNeedsWords(needs),
                      "is dynamically linked: it starts only on a system with /lib64/ld-linux-x86-64.so.2 and the "
                      "GNU C library 2.34 or later (libraries: libm.so.6, libc.so.6)");
        }
    }
    // A Windows setup says what it says of any ELF file; nothing is needed there.
    pack::StartPlatform win;
    // The program built below is the one whose needs a Linux setup does list, so the false result
    // comes from the platform alone.
    win.system = pack::StartPlatform::WINDOWS;
    win.machine = 0x8664;
    pack::ProgramNeeds needs;
    const elftest::Bytes program = Build(Shape()).bytes;
    EXPECT_FALSE(pack::ProgramNeedsOf(win, program, program.size(), &needs));
}

// Writes `v` into the program, `n` bytes, in its byte order (little here).
void Put(elftest::Bytes* b, uint64_t at, uint64_t v, int n) { elftest::Writer(b, false, true).Put(at, v, n); }

TEST(ElfReader, HostileHeadersAreToldInOneLine) {
    // The default program, 64-bit little-endian; each case damages it.
    const Built good = Build(Shape());
    const uint64_t size = good.bytes.size();
    // Build writes the program headers in the order PT_LOAD, PT_INTERP, PT_DYNAMIC, and the
    // default shape has all three. In the 64-bit layout, a header's file offset is at +8, its size
    // in the file at +32 and its size in memory at +40.
    const uint64_t load = good.phoff;  // the PT_LOAD's program header
    const uint64_t interp = good.phoff + good.phentsize;
    const uint64_t dynamic = good.phoff + 2 * good.phentsize;
    struct Case {
        const char* what;
        std::function<void(elftest::Bytes*)> damage;
        std::string problem;
    };
    const std::string size_ = std::to_string(size);
    // The start shared by the cases that damage the version needs themselves. The address is the
    // one DT_VERNEED holds, BASE plus the file offset.
    const std::string needs = "its dynamic section is damaged: its version needs (DT_VERNEED " +
                              pack::pe::Hex(Built::BASE + good.verneedAt) + ")";
    // EntryOf gives an entry's offset, and +8 skips its tag to reach the value. The interpreter's
    // name has 27 characters, so its NUL is at +27. Ends that wrap must be told as the largest
    // 64-bit number: 2^63 plus 2^63 + 5 would otherwise come out as 5 and seem to lie inside the
    // file. The string table's last string is a libc version name, so cutting one byte off the
    // table is told as damage to the version needs.
    const Case cases[] = {
        {"a class of neither 32 nor 64 bits", [](elftest::Bytes* b) { (*b)[4] = 3; },
         "it is not a program the system can load: its ELF header is not well formed (EI_CLASS 3, EI_DATA 1)"},
        {"program headers of another size", [](elftest::Bytes* b) { Put(b, 54, 40, 2); },
         "it is not a program the system can load: its program headers are 40 bytes each, not 56"},
        {"more program headers than the system reads", [](elftest::Bytes* b) { Put(b, 56, 2000, 2); },
         "it is not a program the system can load: it has 2000 program headers, more than the 1170 the system reads"},
        {"program headers past the end", [&](elftest::Bytes* b) { Put(b, 32, size - 8, 8); },
         "it is cut short: its program headers end at byte " + std::to_string(size - 8 + 3 * 56) +
             ", but the file has " + size_ + " bytes, so the system cannot load it"},
        {"program headers at an offset that wraps", [](elftest::Bytes* b) { Put(b, 32, ~0ull - 8, 8); },
         "it is cut short: its program headers end at byte 18446744073709551615"},
        {"a segment one byte past the end", [&](elftest::Bytes* b) { Put(b, load + 32, size + 1, 8); },
         "it is cut short: its segments end at byte " + std::to_string(size + 1) + ", but the file has " + size_ +
             " bytes, so the system cannot load it"},
        {"a segment whose end wraps",
         [&](elftest::Bytes* b) { Put(b, load + 8, 1ull << 63, 8), Put(b, load + 32, (1ull << 63) + 5, 8); },
         "it is cut short: its segments end at byte 18446744073709551615"},
        {"a dynamic section past the end", [&](elftest::Bytes* b) { Put(b, dynamic + 32, size, 8); },
         "it is cut short: its segments end at byte"},
        {"an interpreter's name without its NUL",
         [&](elftest::Bytes* b) { (*b)[good.interpAt + 27] = 'x'; },
         "it is not a program the system can load: its interpreter's name (PT_INTERP) does not end in a NUL byte"},
        {"an interpreter's name of one byte", [&](elftest::Bytes* b) { Put(b, interp + 32, 1, 8); },
         "it is not a program the system can load: the size of its interpreter's name (PT_INTERP), 1, is outside "
         "the 2 to 4096 bytes the system takes"},
        {"a string table in no segment", [&](elftest::Bytes* b) { Put(b, good.EntryOf(5) + 8, 0x99999999, 8); },
         "its dynamic section is damaged: its string table (DT_STRTAB 0x99999999) lies in none of its segments, so "
         "it may fail to start"},
        {"a library name outside the string table",
         [&](elftest::Bytes* b) { Put(b, good.EntryOf(1) + 8, 1u << 30, 8); },
         "its dynamic section is damaged: it names a library (DT_NEEDED) that does not lie within its string table"},
        {"a string table cut before its last NUL",
         [&](elftest::Bytes* b) { Put(b, good.EntryOf(10) + 8, good.strtabSize - 1, 8); },
         needs + " name a version outside the string table, so it may fail to start"},
        {"version needs in no segment", [&](elftest::Bytes* b) { Put(b, good.EntryOf(0x6ffffffe) + 8, 8, 8); },
         "its dynamic section is damaged: its version needs (DT_VERNEED 0x8) lie in none of its segments"},
        {"more version needs than there are, the next one past the segment",
         [&](elftest::Bytes* b) {
             // With this count the walk can't end by running out of entries. libm's link to the
             // next record, 32 as built (its own 16 bytes and one version's 16), then leads past
             // the segment.
             Put(b, good.EntryOf(0x6fffffff) + 8, ~0ull, 8);
             Put(b, good.verneedAt + 12, 0x100000, 4);
         },
         needs + " run past the end of their segment, so it may fail to start"},
        {"a version's next one far past the segment",
         [&](elftest::Bytes* b) { Put(b, good.verneedAt + 48 + 12, 0xFFFFFFF0u, 4); },  // libc's first version
         needs + " name versions past the end of their segment, so it may fail to start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so no damage carries over to the next.
        elftest::Bytes b = good.bytes;
        c.damage(&b);
        const std::string problem = Problem(b);
        // Only the start is compared, as some cases give just the first words of the message. The
        // check for a line break covers all of it.
        EXPECT_EQ(problem.compare(0, c.problem.size(), c.problem), 0) << problem;
        EXPECT_EQ(problem.find('\n'), std::string::npos);
    }
}

TEST(ElfReader, ChainsThatGoOnAreCut) {
    // 70000 version needs, each pointing at the next: the walk stops at its bound
    // and says so.
    Built b = Build(Shape());
    const uint64_t at = b.bytes.size();
    const uint64_t count = 70000;
    b.bytes.resize(at + 16 * count, 0);
    // Each record has version 1, no versions of its own and a link 16 bytes on. Even the last one
    // links onward, so no zero link ends the chain before the reader's bound does.
    for (uint64_t i = 0; i < count; ++i) {
        Put(&b.bytes, at + 16 * i, 1, 2);
        Put(&b.bytes, at + 16 * i + 12, 16, 4);
    }
    // Both sizes must grow. Were the segment left at its old size, the new records' address would
    // lie outside it, and the reader would report that instead of the long chain.
    Put(&b.bytes, b.phoff + 32, b.bytes.size(), 8);  // the segment over all of it
    Put(&b.bytes, b.phoff + 40, b.bytes.size(), 8);
    // The old version needs stay in the file, but the dynamic section now points to the new chain
    // and gives its full count.
    Put(&b.bytes, b.EntryOf(0x6ffffffe) + 8, Built::BASE + at, 8);
    Put(&b.bytes, b.EntryOf(0x6fffffff) + 8, count, 8);
    const ElfProgram p = ReadElfProgram(b.bytes, b.bytes.size());
    EXPECT_EQ(p.dynamicDamage,
              "its version needs (DT_VERNEED " + pack::pe::Hex(Built::BASE + at) + ") go on past 4096 entries");
}

TEST(ElfReader, EveryCutIsCutShortAndNothingUnreadIsDamage) {
    for (int variant = 0; variant < 4; ++variant) {
        // Bit 0 of the variant picks the class and bit 1 the place of the dynamic section, which
        // makes four layouts.
        const bool is64 = variant & 1;
        const Built b = Build([&] {
            Shape s;
            s.is64 = is64;
            // When it comes last, every cut damages the dynamic section or what precedes it. When
            // it comes first, cuts also fall inside the strings and version needs that a complete
            // dynamic section already points to.
            s.dynamicFirst = variant & 2;  // the tables read after the dynamic section, or before
            return s;
        }());
        const uint64_t size = b.bytes.size();
        for (uint64_t n = 0; n < size; ++n) {
            SCOPED_TRACE(std::to_string(n) + " bytes of variant " + std::to_string(variant));
            const elftest::Bytes head(b.bytes.begin(), b.bytes.begin() + n);
            // The file cut to n bytes: never a program the system would take.
            const ElfProgram cut = ReadElfProgram(head, n);
            EXPECT_TRUE(!cut.malformed.empty() || cut.cutShort != ElfProgram::NONE);
            // Twenty bytes hold the 16 identification bytes, the type and the machine. From there
            // on the file must be told as cut short, whatever else is said of it; below that,
            // being malformed is enough.
            if (n >= 20) EXPECT_NE(cut.cutShort, ElfProgram::NONE) << cut.malformed;
            // Only the first n bytes of the whole file given: what was not read is
            // not judged, and what was read is right.
            const ElfProgram part = ReadElfProgram(head, size);
            if (n < 20) continue;  // too short to be told as ELF
            EXPECT_EQ(part.malformed, "");
            EXPECT_EQ(part.cutShort, ElfProgram::NONE);
            EXPECT_EQ(part.dynamicDamage, "");
            EXPECT_TRUE(part.interpreter.empty() || part.interpreter == "/lib64/ld-linux-x86-64.so.2");
            // libm's needs come first in the chain, so a partial read may know 2.29 before it
            // reaches libc's 2.34. Another value would mean that a name was read wrongly or half.
            EXPECT_TRUE(part.newestGlibc.empty() || part.newestGlibc == "2.29" || part.newestGlibc == "2.34")
                << part.newestGlibc;
            // Given the full size, unread bytes must not raise a warning. This holds for the
            // 32-bit variants too, which keep machine 62.
            EXPECT_EQ(pack::StartProblem(LinuxX64(), "app", head, size), "");
        }
    }
}

TEST(ElfReader, VersionsCompareNumberByNumber) {
    // Compared as text, "2.4" would come after "2.34"; as numbers, 4 is less than 34. Equal
    // versions aren't older, a version that goes on is newer than its own beginning (2.17 before
    // 2.17.1), and a leading zero doesn't count.
    const struct {
        const char *a, *b;
        bool older;
    } cases[] = {
        {"2.4", "2.34", true}, {"2.34", "2.4", false}, {"2.2.5", "2.3", true}, {"2.17", "2.17", false},
        {"2.17", "2.17.1", true}, {"02.5", "2.10", true}, {"2.10", "2.9", false}, {"3.0", "2.99", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pack::OlderVersion(c.a, c.b), c.older) << c.a << " " << c.b;
}

}  // namespace
