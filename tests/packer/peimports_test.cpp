// SPDX-License-Identifier: Zlib
// What the PE module reads of a program before Windows runs it: the DLLs of its
// import and delay-load tables, its manifest's execution level, its version
// strings, sections past the end of the file; hostile tables of each kind read
// as a problem in words. Also the Windows loaders' own imports, every one of them
// Windows' by the packer's list, and the mends of the Windows checks, worded by
// whoever names the request's fields.
#include "../testkit/testkit.h"
#include "../testkit/tiny_pe.h"
#include "../../tools/packlib/windows_checks.h"
#include "../../tools/packlib/windows_dlls.h"
#include "../../tools/pe/pe.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pack::pe;
using tinype::Layout;

namespace {

// Checks the packer's PE reader on small programs built in memory, on the two Windows loaders from
// disk and on bare manifest text. A test puts tables into a Layout, whose data begins at RVA
// 0x1000, and Program wraps that data in headers as x86 or x64. ViewOf turns the bytes into the
// View that the readers take, and a reader's findings come back beside a problem text that is
// empty on success. The tables must be in the Layout before its data goes to Program, since
// directory entries hold the RVAs that adding them gave. The last test goes one layer up, from PE
// files to the warnings about a whole setup.
View ViewOf(const Bytes& file) { return ReadView(file.data(), file.size()); }

TEST(PeImports, BothTablesReadInOrder) {
    for (bool is64 : {false, true}) {
        SCOPED_TRACE(is64 ? "x64" : "x86");
        Layout l;
        const auto imports = tinype::AddImports(&l, {"KERNEL32.dll", "libstdc++-6.dll"});
        const auto delayed = tinype::AddDelayImports(&l, {"liblz4.dll"});
        // The directory entries only point into l.data, so both tables are added first. The list
        // says where they lie, and the order of names within a table must survive the reading.
        const Bytes file = tinype::Program(is64, l.data, {imports, delayed});
        const ImportedDlls d = ReadImportedDlls(ViewOf(file));
        // The two tables report problems separately; joined, one comparison shows that both are
        // empty.
        EXPECT_EQ(d.problem + d.delayProblem, "");
        EXPECT_EQ(d.imported, (std::vector<std::string>{"KERNEL32.dll", "libstdc++-6.dll"}));
        EXPECT_EQ(d.delayed, (std::vector<std::string>{"liblz4.dll"}));
        EXPECT_EQ(SectionsPastEnd(ViewOf(file), file.size()), "");
    }
    // An old linker's delay-load table holds addresses.
    Layout l;
    const Bytes file = tinype::Program(false, l.data, {tinype::AddDelayImports(&l, {"old.dll"}, true)});
    EXPECT_EQ(ReadImportedDlls(ViewOf(file)).delayed, std::vector<std::string>{"old.dll"});
}

TEST(PeImports, HostileTablesAreProblemsInWords) {
    // A case holds a function, not finished bytes, so each file is built inside the loop under its
    // own trace and the builder can patch the Layout or the finished file.
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        const char* problem;  // a part of it
    } cases[] = {
        {"a name outside the image",
         [] {
             Layout l;
             // An import entry is 20 bytes with the name's RVA at offset 12. Forty zero bytes thus
             // make one entry to fill in and the all-zero entry that ends the table. Directory 1
             // is the import table.
             Bytes table(40, 0);
             tinype::Put32(table, 12, 0x900000);
             return tinype::Program(false, l.data, {{1, l.Add(table), 40}});
         },
         "the import table's DLL 1 is named at RVA 0x900000, outside the image"},
        {"a name in the part of the section the file leaves empty",
         [] {
             Layout l;
             Bytes table(40, 0);
             // The name lies at RVA 0x2800. With the virtual size patched to 0x2000, the section
             // covers 0x1000 up to 0x3000, so the name is inside the image, yet no byte of the
             // file stands behind it.
             tinype::Put32(table, 12, 0x1000 + 0x1800);
             Bytes f = tinype::Program(false, l.data, {{1, l.Add(table), 40}});
             tinype::Put32(f, tinype::LayoutOf(false).table + SECTION_VIRTUAL_SIZE, 0x2000);  // past the raw data
             return f;
         },
         "in memory that the file leaves empty"},
        {"a name that never ends",
         [] {
             Layout l;
             const uint32_t table = l.Add(Bytes(40, 0));
             // Filling up to 412 bytes puts the 100 letters at the very end of 0x200 bytes of
             // data. Were data left behind them, a zero byte there could end the name.
             l.data.resize(0x200 - 100);
             const uint32_t name = l.Add(Bytes(100, 'a'));
             // Add returns an RVA; taking off 0x1000 gives the index into l.data. The table went
             // in before the name's place was known, so its name field is filled in afterwards.
             tinype::Put32(l.data, table - 0x1000 + 12, name);
             return tinype::Program(false, l.data, {{1, table, 40}});
         },
         "runs past the end of its section"},
        {"a table that never ends",
         [] {
             Layout l;
             const uint32_t name = l.AddText("a.dll");
             // With the limit of 4096 this makes 4106 entries, all naming the same text, and no
             // zero entry within the reader's reach. The directory claims only 20 bytes, so the
             // expected message also shows that the claimed size does not stop the reading.
             Bytes table(20 * (MAX_IMPORTED_DLLS + 10), 0);
             for (size_t i = 0; i < MAX_IMPORTED_DLLS + 10; ++i) tinype::Put32(table, 20 * i + 12, name);
             return tinype::Program(false, l.data, {{1, l.Add(table), 20}});
         },
         "the import table does not end: it names more than 4096 DLLs"},
        {"a table that runs off its section",
         [] {
             Layout l;
             const uint32_t name = l.AddText("a.dll");
             Bytes table(20 * 3, 0);
             for (size_t i = 0; i < 3; ++i) tinype::Put32(table, 20 * i + 12, name);
             const uint32_t at = l.Add(table);
             // Three entries take bytes 0 to 59 of the table and none of them is zero, so the
             // reader has to look for a fourth at byte 60, just where the data stops. Zeros left
             // behind the table would pass for its end.
             l.data.resize(at - 0x1000 + 60);  // the section ends behind the third entry
             Bytes f = tinype::Program(false, l.data, {{1, at, 20}}, 0x0102, (uint32_t)l.data.size());
             return f;
         },
         "the import table's entry 4 lies at RVA"},
        {"a delay-load address below the image",
         [] {
             Layout l;
             // A delay-load entry is 32 bytes, its attributes at offset 0 and its name at offset
             // 4. Attributes of zero mark the old form that holds addresses, so 0x1000 is an
             // address below the image base, and subtracting the base unchecked would wrap around.
             // Directory 13 is the delay-load table.
             Bytes table(64, 0);
             tinype::Put32(table, 4, 0x1000);
             return tinype::Program(false, l.data, {{13, l.Add(table), 0}});
         },
         "the delay-load table's DLL 1 is named at address 0x1000, outside the image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = c.make();
        const ImportedDlls d = ReadImportedDlls(ViewOf(file));
        // A case breaks one table or the other; joining both texts lets the same search serve
        // import and delay-load cases.
        const std::string problem = d.problem + d.delayProblem;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_EQ(problem.find('\n'), std::string::npos);
        // The same bytes cut anywhere still read to a bound.
        for (size_t cut : {(size_t)0, (size_t)0x40, (size_t)0x150, file.size() / 2}) {
            // Length 0 leaves no header at all and 0x40 is the size of the DOS header alone. The
            // results are dropped on purpose: what counts is that the readers return from a view
            // shorter than its own headers claim.
            const View v = ReadView(file.data(), cut);
            (void)ReadImportedDlls(v);
            (void)ReadManifestLevel(v);
        }
    }
}

TEST(PeImports, CutShortSections) {
    Layout l;
    l.data.resize(0x3000, 0x90);
    const Bytes file = tinype::Program(true, l.data, {});
    const View v = ViewOf(file);
    EXPECT_EQ(SectionsPastEnd(v, file.size()), "");
    // The view still covers the whole file, so the headers read well; only the size to judge by is
    // smaller. The section starts at 0x200 and holds 0x3000 bytes, so it ends at 12800, past 4096.
    EXPECT_EQ(SectionsPastEnd(v, 0x1000),
              "its section .data ends at byte " + std::to_string(0x200 + 0x3000) +
                  ", past the end of the file (4096 bytes)");
    // At 336 bytes not even the section table fits, and that is reported instead of a section.
    EXPECT_NE(SectionsPastEnd(v, 0x150).find("its section table ends at byte"), std::string::npos);
}

TEST(PeManifest, LevelsAndWhatIsNoXml) {
    struct Case {
        // A std::string and not a C string, because some inputs hold NUL bytes, which would cut a
        // C string short.
        std::string xml;
        const char* level;
        const char* problem;  // a part of it; "" for none
    } cases[] = {
        {MakeManifest("requireAdministrator"), "requireAdministrator", ""},
        {MakeManifest("asInvoker"), "asInvoker", ""},
        {"<?xml version='1.0'?><!-- a comment --><assembly><ms_asmv3:trustInfo><ms_asmv3:requestedExecutionLevel "
         "level='highestAvailable' uiAccess='false'/></ms_asmv3:trustInfo></assembly>",
         "highestAvailable", ""},
        {"<assembly><dependency/></assembly>\r\n", "", ""},
        {std::string("<assembly/>") + std::string(3, '\0'), "", ""},  // padded by a resource tool
        {"\xEF\xBB\xBF<assembly><requestedExecutionLevel level=\"requireAdministrator\"/></assembly>",
         "requireAdministrator", ""},
        {"this is no XML", "", "is not XML: text outside the root element"},
        {"", "", "is not XML: it holds no element"},
        {"<assembly><trustInfo></assembly>", "", "is not XML: the end tag </assembly> closes <trustInfo>"},
        {"<assembly><trustInfo>", "", "is not XML: the element <trustInfo> is not closed"},
        {"<assembly><x level=requireAdministrator/></assembly>", "", "is not quoted"},
        {"<assembly><x level=\"a/></assembly>", "", "does not end"},
        {"<assembly><!-- never closed </assembly>", "", "is not XML: a comment does not end"},
        {"<assembly/><second/>", "", "a second root element"},
        {"<assembly>&nbsp</assembly>", "", "an '&' that begins no entity"},
        {"<assembly><requestedExecutionLevel level=\"admin\"/></assembly>", "",
         "asks for the execution level \"admin\", none of asInvoker, highestAvailable and requireAdministrator"},
        {"<assembly><requestedExecutionLevel uiAccess=\"false\"/></assembly>", "", "names no level"},
        {std::string("<a\0b/>", 6), "", "a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // The old value must be replaced in both outcomes: by the level found, or by an empty
        // string when there is a problem or no level. A caller that reuses a variable then never
        // sees an earlier answer.
        std::string level = "stale";
        const std::string problem = ExecutionLevelOf(c.xml, &level);
        // An empty problem text marks a manifest that must be accepted. It may still have no
        // level, as the one that holds only a dependency.
        if (*c.problem) {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            EXPECT_EQ(level, "");
        } else {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(level, c.level);
        }
    }
    // UTF-16, as some resource tools store it.
    const std::string text = "<assembly><requestedExecutionLevel level=\"requireAdministrator\"/></assembly>";
    // These two bytes are the byte order mark of little-endian UTF-16.
    std::string utf16 = "\xFF\xFE";
    // The text is ASCII, so a zero high byte makes each character a UTF-16 unit: '<' becomes 3C
    // 00. The braces matter: in parentheses the same arguments would mean c copies of a NUL.
    for (char c : text) utf16 += std::string{c, '\0'};
    std::string level;
    EXPECT_EQ(ExecutionLevelOf(utf16, &level), "");
    EXPECT_EQ(level, "requireAdministrator");
}

// Builds a version resource as a tree of nodes: the root with its fixed part, StringFileInfo, one
// language table, then a node for each string in the order given. That order is kept so that the
// caller can compare the strings read back with the list it passed in.
Bytes VersionBlockOf(const std::vector<std::pair<std::string, std::string>>& strings) {
    VersionNode root;
    for (char c : std::string("VS_VERSION_INFO")) root.key.push_back((char16_t)c);
    // The fixed part of a version resource is 52 bytes and opens with this signature; the rest
    // stays zero, as only the strings are tested.
    root.value.assign(52, 0);
    WriteLE32(&root.value[0], 0xFEEF04BDu);
    VersionNode info, table;
    for (char c : std::string("StringFileInfo")) info.key.push_back((char16_t)c);
    for (char c : std::string("040904b0")) table.key.push_back((char16_t)c);
    for (const auto& kv : strings) {
        VersionNode s;
        // Type 1 marks the value as text, not binary.
        s.type = 1;
        Utf8ToUtf16(kv.first, &s.key);
        std::u16string v;
        Utf8ToUtf16(kv.second, &v);
        // The value is stored as little-endian bytes with a closing zero unit. The trademark sign,
        // E2 84 A2 in UTF-8, is the single unit 0x2122 and goes in as 22 21.
        for (char16_t c : v) AppendLE16(&s.value, (uint16_t)c);
        AppendLE16(&s.value, 0);
        table.children.push_back(s);
    }
    // Nodes are copied into their parent, so the tree is filled from the leaves up; a string added
    // to table after this line would not reach the block.
    info.children.push_back(table);
    root.children.push_back(info);
    return BuildVersionBlock(root);
}

TEST(PeResourcesRead, ManifestAndVersionStringsOfAProgram) {
    const std::vector<std::pair<std::string, std::string>> strings = {
        {"CompanyName", "Acme \xE2\x84\xA2"}, {"FileDescription", "Acme Setup"}};
    Layout l;
    const auto resources = tinype::AddResources(
        &l, {{TYPE_VERSION, VersionBlockOf(strings)}, {TYPE_MANIFEST, tinype::Text(MakeManifest("highestAvailable"))}});
    const Bytes file = tinype::Program(false, l.data, {resources});
    const View v = ViewOf(file);
    std::string problem;
    // Comparing the whole list checks order and the conversion back to UTF-8 together, the latter
    // through the trademark sign.
    EXPECT_EQ(ReadVersionInfoStrings(v, &problem), strings);
    EXPECT_EQ(problem, "");
    const ManifestLevel m = ReadManifestLevel(v);
    EXPECT_TRUE(m.present);
    EXPECT_EQ(m.level, "highestAvailable");
    EXPECT_EQ(m.problem, "");

    // A manifest that is no XML, and a resource directory pointing out of the image.
    Layout bad;
    const Bytes noXml = tinype::Program(
        false, bad.data, {tinype::AddResources(&bad, {{TYPE_MANIFEST, tinype::Text("<assembly><oops></assembly>")}})});
    EXPECT_EQ(ReadManifestLevel(ViewOf(noXml)).problem,
              "its manifest is not XML: the end tag </assembly> closes <oops>");
    Bytes outside = file;
    // Finds the second entry of the root resource directory in the file: 16 bytes of directory
    // header, 8 for the first entry, 4 for the second's id. Types are sorted by id, version (16)
    // before manifest (24), so this is the manifest's offset field. The high bit says that a
    // subdirectory follows, here at an offset far outside the image.
    tinype::Put32(outside, tinype::SECTION_FILE + (resources.rva - 0x1000) + 16 + 8 + 4, 0x80000000u | 0x7FFFFF00u);
    EXPECT_NE(ReadManifestLevel(ViewOf(outside)).problem.find("its manifest cannot be read: the resource directory lies"),
              std::string::npos);
    // A type entry that points at data, not at a table.
    Bytes kind = file;
    // The same field without the high bit says data, where the type level must lead to another
    // table.
    tinype::Put32(kind, tinype::SECTION_FILE + (resources.rva - 0x1000) + 16 + 8 + 4, 16);
    EXPECT_NE(ReadManifestLevel(ViewOf(kind)).problem.find("the wrong kind of table"), std::string::npos);
}

// What the Windows loaders import is Windows' own, by the list the packer judges
// programs with.
TEST(PeImports, TheLoadersImportOnlyWindowsDlls) {
    for (const char* path : {SETUP_WIN64_LOADER, SETUP_WIN32_LOADER}) {
        SCOPED_TRACE(path);
        const Bytes file = testkit::ReadBytes(path);
        const ImportedDlls d = ReadImportedDlls(ViewOf(file));
        EXPECT_EQ(d.problem, "");
        // Without a least count, a reader that found nothing would pass the loop below without
        // checking a name.
        EXPECT_GE(d.imported.size(), 3u);
        for (const std::string& dll : d.imported) EXPECT_TRUE(pack::IsWindowsDll(dll)) << dll;
    }
    // Covers upper and lower case, the API set prefixes, an ending other than .dll and a name with
    // no ending.
    for (const char* dll : {"KERNEL32.DLL", "ucrtbase.dll", "api-ms-win-crt-runtime-l1-1-0.dll",
                            "ext-ms-win-gdi-dc-l1-2-0.dll", "winspool.drv", "Shell32", "msvcrt.dll"})
        EXPECT_TRUE(pack::IsWindowsDll(dll)) << dll;
    // Compiler runtimes and libraries that a program has to bring along. The last name only begins
    // like a Windows DLL, so matching by prefix would let it through.
    for (const char* dll : {"VCRUNTIME140.dll", "vcruntime140_1.dll", "MSVCP140.dll", "libstdc++-6.dll",
                            "libgcc_s_seh-1.dll", "libgcc_s_dw2-1.dll", "libwinpthread-1.dll", "liblz4.dll",
                            "kernel32.dll.evil"})
        EXPECT_FALSE(pack::IsWindowsDll(dll)) << dll;
}

// The Windows checks name no option: the execution level that mends a setup is
// the field execution_level with its value, named by the caller (FieldNoun by
// default, the command line's options through its own namer).
TEST(WindowsChecks, MendsNameTheFieldInTheCallersWords) {
    Layout l;
    const auto manifest =
        tinype::AddResources(&l, {{TYPE_MANIFEST, tinype::Text(MakeManifest("requireAdministrator"))}});
    const pack::WindowsEntry installer = pack::ReadWindowsEntry(
        "acme-installer.exe", "the entry \"acme-installer.exe\"", true, tinype::Program(true, l.data, {manifest}));
    Layout plain;
    const pack::WindowsEntry tool =
        pack::ReadWindowsEntry("tool.exe", "the entry \"tool.exe\"", true, tinype::Program(false, plain.data, {}));
    // Read once and kept until the end of the test, because the cases hold pointers to these
    // bytes.
    const Bytes win64 = testkit::ReadBytes(SETUP_WIN64_LOADER), win32 = testkit::ReadBytes(SETUP_WIN32_LOADER);
    // Wraps the field's raw name in angle brackets, so the caller's words cannot be mistaken for
    // the default ones.
    const pack::FieldNamer option = [](const std::string& field) { return "<" + field + ">"; };
    struct Case {
        const Bytes* loader;
        std::string setup;
        const pack::WindowsEntry* entry;
        std::string library, named;  // the end of the one warning, in FieldNoun's words and in `option`'s
    };
    // The loader, the setup's file name and the entry's level choose the warning together. The
    // installer asks for administrator in its manifest; the tool has no manifest, so its case is
    // sent to asInvoker instead.
    const std::vector<Case> cases = {
        {&win64, "Acme.exe", &installer, "; make the setup with the execution level requireAdministrator",
         "; make the setup with <execution_level> requireAdministrator"},
        {&win32, "AcmeSetup.exe", &installer,
         "; make it with the execution level requireAdministrator, which the entry \"acme-installer.exe\" needs, so "
         "that the setup asks for it itself",
         "; make it with <execution_level> requireAdministrator, which the entry \"acme-installer.exe\" needs, so "
         "that the setup asks for it itself"},
        {&win32, "ninja-setup-1.13.0-win32.exe", &tool,
         "; make it with the execution level asInvoker, as none of its programs needs administrator",
         "; make it with <execution_level> asInvoker, as none of its programs needs administrator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        const pack::StartPlatform platform = pack::PlatformOfLoader(*c.loader);
        const std::vector<pack::WindowsEntry> entries = {*c.entry};
        const std::vector<std::string> library = pack::WindowsSetupWarnings(platform, *c.loader, c.setup, entries);
        const std::vector<std::string> named =
            pack::WindowsSetupWarnings(platform, *c.loader, c.setup, entries, option);
        // Asserted, not just expected, as the lines below index the first warning.
        ASSERT_EQ(library.size(), 1u);
        ASSERT_EQ(named.size(), 1u);
        const auto endsWith = [](const std::string& s, const std::string& end) {
            // The length is compared first; for a shorter text the subtraction would wrap around
            // and compare would throw.
            return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
        };
        EXPECT_TRUE(endsWith(library[0], c.library)) << library[0];
        EXPECT_TRUE(endsWith(named[0], c.named)) << named[0];
        // Only the mend differs: the rest of the warning is the library's.
        EXPECT_EQ(library[0].substr(0, library[0].size() - c.library.size()),
                  named[0].substr(0, named[0].size() - c.named.size()));
        // A double dash would mean that a command-line option had slipped into the library's own
        // wording.
        EXPECT_EQ(library[0].find("--"), std::string::npos) << library[0];
    }
}

}  // namespace
