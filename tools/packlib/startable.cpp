// SPDX-License-Identifier: Zlib
// What a setup's loader can start; see startable.h.
#include "startable.h"

#include "elf.h"
#include "executable.h"
#include "messages.h"
#include "targets.h"

#include "../pe/pe.h"

namespace pack {

namespace {

bool EndsWith(const std::string& folded, const char* suffix) {
    const std::string s = suffix;
    return folded.size() >= s.size() && folded.compare(folded.size() - s.size(), s.size(), s) == 0;
}

bool StartsWith(const Bytes& head, const char* text) {
    for (size_t i = 0; text[i]; ++i)
        if (i >= head.size() || head[i] != (uint8_t)text[i]) return false;
    return true;
}

// "a Linux arm64 program" for the kinds DescribeExecutable names, "a program" else.
std::string KindWithArticle(const Bytes& head) {
    const std::string kind = DescribeExecutable(head);
    return kind.empty() ? "a program" : "a " + kind;
}

// What keeps Windows from loading a program of a machine it starts: sections cut
// off, a manifest it cannot read, import tables that lead nowhere. `size` is the
// whole program's; `view` may hold its first START_CHECK_BYTES only.
std::string LoadProblem(const pe::View& view, uint64_t size) {
    const std::string past = pe::SectionsPastEnd(view, size);
    if (!past.empty()) return "it is cut short: " + past + "; Windows cannot load it";
    const pe::ManifestLevel manifest = pe::ReadManifestLevel(view);
    if (!manifest.problem.empty())
        return manifest.problem + "; Windows refuses to start a program whose manifest it cannot take (a "
               "side-by-side configuration error)";
    // Of a program longer than the bytes read, a table may lie behind them.
    if (view.size < size) return "";
    const pe::ImportedDlls imports = pe::ReadImportedDlls(view);
    if (!imports.problem.empty()) return "its imports cannot be read (" + imports.problem + "); Windows cannot load it";
    return "";
}

std::string WindowsProblem(const StartPlatform& p, const std::string& name, const Bytes& head, uint64_t size) {
    const std::string folded = FoldedName(name);
    if (EndsWith(folded, ".bat") || EndsWith(folded, ".cmd")) return "";
    const pe::View view = pe::ReadView(head.data(), head.size());
    const pe::Headers& h = view.headers;
    if (h.machine) {
        const std::string notProgram = PeNotAProgram(h);
        if (!notProgram.empty()) return "it " + notProgram;
        if (h.machine == p.machine || (p.machine == pe::MACHINE_AMD64 && h.machine == pe::MACHINE_I386))
            return LoadProblem(view, size);
        if (p.machine == pe::MACHINE_I386 && h.machine == pe::MACHINE_AMD64)
            return "it is a Windows x64 program, which starts only on 64-bit Windows; a win32 setup "
                   "also runs on 32-bit Windows, where it would start nothing (make a win64 setup, or "
                   "run an x86 program)";
        return "it is a Windows program for machine " + pe::Hex(h.machine, 4) + ", and " + p.Describe() +
               " starts " + (p.machine == pe::MACHINE_AMD64 ? "x86 and x64" : "x86") + " programs only";
    }
    if (ReadElfHeader(head).elf) return "it is " + KindWithArticle(head) + ", which Windows cannot start";
    if (StartsWith(head, "#!"))
        return "it is a script (\"#!\"), which Windows cannot start; the loader starts programs (.exe) and "
               "batch files (.bat, .cmd)";
    if (StartsWith(head, "MZ")) return "it is a DOS program, not a Windows (PE) one";
    return "it is neither a Windows program (PE) nor a batch file (.bat, .cmd): the loader cannot start it";
}

// What the system makes of an ELF program of the loader's processor, `size` bytes
// long, of which `content` holds the first: its headers, its segments, its dynamic
// section, as the kernel and the dynamic linker read them before it runs.
std::string ElfProgramProblem(const Bytes& content, uint64_t size) {
    const ElfProgram program = ReadElfProgram(content, size);
    if (!program.malformed.empty()) return "it is not a program the system can load: " + program.malformed;
    if (program.cutShort != ElfProgram::NONE) {
        const char* part = program.cutShort == ElfProgram::HEADER            ? "its ELF header ends"
                           : program.cutShort == ElfProgram::PROGRAM_HEADERS ? "its program headers end"
                                                                             : "its segments end";
        return std::string("it is cut short: ") + part + " at byte " + std::to_string(program.cutShortAt) +
               ", but the file has " + std::to_string(size) + " bytes, so the system cannot load it";
    }
    if (!program.dynamicDamage.empty())
        return "its dynamic section is damaged: " + program.dynamicDamage + ", so it may fail to start";
    // ET_DYN is a shared library or a position-independent program; a program has
    // an interpreter or, static, says so in DT_FLAGS_1.
    if (program.header.type == ELF_DYN && !program.hasInterpreter && program.dynamicRead && !program.pie)
        return "it is a Linux shared library, not a program";
    return "";
}

std::string LinuxProblem(const StartPlatform& p, const Bytes& head, uint64_t size) {
    const ElfHeader elf = ReadElfHeader(head);
    if (elf.elf) {
        if (!ElfTypeIsProgram(elf.type)) return "it is " + ElfFileOfType(elf.type) + ", not a program";
        if (elf.machine == p.machine) return ElfProgramProblem(head, size);
        return "it is " + KindWithArticle(head) + ", and " + p.Describe() + " starts " + DescribeLinuxProgram(p.machine) + "s only";
    }
    if (pe::MachineOf(head)) return "it is " + KindWithArticle(head) + ", which Linux cannot start";
    if (StartsWith(head, "\xEF\xBB\xBF#!"))
        return "its \"#!\" line comes after a UTF-8 byte order mark, so the system takes it for no script "
               "(save it without the mark)";
    if (!StartsWith(head, "#!"))
        return "it is neither a Linux program (ELF) nor a script beginning with \"#!\": the system "
               "cannot start it";
    for (size_t i = 2; i < head.size() && head[i] != '\n'; ++i)
        if (head[i] == '\r')
            return "its \"#!\" line ends in a carriage return (Windows line ends), which the system takes "
                   "as part of the interpreter's name or argument (save it with Unix line ends)";
    return "";
}

}  // namespace

std::string StartPlatform::Describe() const {
    if (!target.empty()) return "a " + target + " setup";
    return system == WINDOWS ? "a setup whose loader is of another Windows machine"
                             : "a setup whose loader is of another Linux machine";
}

StartPlatform PlatformOfLoader(const Bytes& loader) {
    StartPlatform p;
    p.target = TargetOfExecutable(loader);
    if (const uint16_t machine = pe::MachineOf(loader)) {
        p.system = StartPlatform::WINDOWS;
        p.machine = machine;
        return p;
    }
    const ElfHeader elf = ReadElfHeader(loader);
    if (elf.elf) {
        p.system = StartPlatform::LINUX;
        p.machine = elf.machine;
    }
    return p;
}

StartPlatform PlatformOfTarget(const TargetInfo& t) {
    StartPlatform p;
    p.system = t.IsWindows() ? StartPlatform::WINDOWS : StartPlatform::LINUX;
    p.machine = t.IsWindows() ? t.peMachine : t.elfMachine;
    p.target = t.name;
    return p;
}

std::string StartProblem(const StartPlatform& platform, const std::string& name, const Bytes& head,
                         uint64_t size) {
    switch (platform.system) {
    case StartPlatform::WINDOWS: return WindowsProblem(platform, name, head, size);
    case StartPlatform::LINUX: return LinuxProblem(platform, head, size);
    case StartPlatform::UNKNOWN: break;
    }
    return "";
}

}  // namespace pack
