// SPDX-License-Identifier: Zlib
// setup-pack: the command line.
//
// Exit status: 0 when the work was done, 1 when it failed, 2 when the command line
// was wrong. Every failure is one line on stderr, starting with "setup-pack:".
#include "packer.h"
#include "progress.h"
#include "sys.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

namespace cli {

// The library's work, as the commands below call it.
using pack::ArchiveReport;
using pack::CreateOptions;
using pack::CreateResult;
using pack::ExtractResult;
using pack::Failure;
using pack::Problem;
using pack::UsageError;

namespace {

const char* const kMainHelp =
    "usage: setup-pack COMMAND [OPTIONS] ...\n"
    "       setup-pack --version\n"
    "\n"
    "Makes setups: the setup loader with an archive of files appended, which it\n"
    "unpacks into a temporary folder, runs the marked programs from, and cleans up.\n"
    "\n"
    "commands:\n"
    "  create   make a setup from files\n"
    "  list     show what a setup holds\n"
    "  verify   check that the loader would unpack every entry of a setup\n"
    "  extract  unpack a setup into a folder without running anything\n"
    "  targets  show the targets a setup can be made for, and their loaders\n"
    "\n"
    "'setup-pack COMMAND --help' describes a command; 'setup-pack --version' prints\n"
    "the version. Exit status: 0 done, 1 failed, 2 wrong command line.\n";

// `text` folded into lines of at most 80 columns, each after `indent` spaces.
std::string Folded(const std::string& text, size_t indent) {
    std::string out, line;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find(' ', from);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(from, end - from);
        if (!line.empty() && indent + line.size() + 1 + word.size() > 80) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        from = end + 1;
    }
    if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
    return out;
}

// --target's paragraph of the help, from the table of targets.
std::string TargetHelp() {
    std::string names;
    for (const pack::TargetInfo& t : pack::Targets())
        names += std::string(t.name) + (t.IsWindows() ? "" : std::string(" (Linux on ") + t.processor + ")") + ", ";
    const pack::TargetInfo& native = *pack::FindTarget(pack::NATIVE);
    std::string text =
        "the loader for T: " + names + "or native (the static Linux loader for the processor setup-pack runs on, "
        "from a build tree as installed). The Linux loaders are static programs that start on any Linux. Looked "
        "up beside setup-pack: setup-loader-T (.exe for " + pack::WindowsTargetNames(" and ") + "; native: " +
        pack::LoaderFileName(pack::NATIVE) + " on " + native.processor + "); then stubs/setup-loader-T[.exe]; "
        "then ../lib/setup-pack/setup-loader-T[.exe]; a Windows setup-pack takes its own setup-loader.exe first "
        "(default: the platform setup-pack runs on); `setup-pack targets` shows where each is found";
    const std::string folded = Folded(text, 23);
    return "  --target T           " + folded.substr(23);
}

const std::string kCreateHelp =
    "usage: setup-pack create -o OUT [--stub FILE | --target TARGET]\n"
    "                         [--password TEXT | --password-file F] [--level 0-" +
    std::to_string(pack::MAX_LEVEL) + "]\n"
    "                         [--threads N] [--icon FILE.ico]\n"
    "                         [--version-info KEY=VALUE]... [--execution-level LEVEL]\n"
    "                         [--strict] [--run NAME]... [--check [--json]] FILE...\n"
    "\n"
    "Makes the setup OUT: a loader followed by an archive of the FILEs, in the order\n"
    "given, each named by its base name.\n"
    "\n"
    "  -o, --output OUT     the setup to make; written beside OUT first and moved into\n"
    "                       place when complete (an existing OUT is replaced)\n"
    "  --stub FILE          the loader to put in front of the archive: a Windows (PE)\n"
    "                       or Linux (ELF) program that carries no archive\n" +
    TargetHelp() +
    "  --password TEXT      the loader asks for TEXT before it unpacks (1 to " +
    std::to_string(PASSWORD_MAX_LENGTH) + "\n"
    "                       printable ASCII characters; letters compare without case).\n"
    "                       Not encryption: the files are stored unenciphered, and\n"
    "                       anyone who has the setup can read the password back\n"
    "  --password-file F    the same, read from F ('-': stdin), which holds the\n"
    "                       password on one line; its line end is not part of it,\n"
    "                       and a file of more lines is refused\n"
    "  --level N            0 stores everything; 1 to " + std::to_string(pack::MAX_LEVEL) +
    " compress (libdeflate):\n"
    "                       higher levels are slower and make smaller setups\n"
    "                       (default: " + std::to_string(pack::DEFAULT_LEVEL) + "; docs/packer.md gives their "
    "measures).\n"
    "                       Every level makes zlib streams that every loader\n"
    "                       reads. An entry that does not get smaller is stored\n"
    "  --threads N          compress on N threads, 1 to " + std::to_string(pack::MAX_THREADS) +
    " (default: one per core);\n"
    "                       the setup is the same bytes whatever N is\n"
    "  --run NAME           start entry NAME after unpacking (repeatable); programs\n"
    "                       run one after the other in archive order. NAME is one\n"
    "                       of the FILEs: list it too (--run app app)\n"
    "  --strict             refuse, writing nothing, what would only be a warning\n"
    "                       (for release pipelines)\n"
    "  --check              make every check of the options and of the FILEs' names,\n"
    "                       reading no file and writing nothing: the refusals and\n"
    "                       warnings create would give, and its exit status\n"
    "  --json               with --check: one JSON object on stdout, {\"refusals\":\n"
    "                       [...], \"warnings\": [...]}, each {\"code\", \"field\",\n"
    "                       \"limit\", \"value\", \"text\"}; exit status 1 when anything\n"
    "                       is refused\n"
    "\n"
    "Windows loaders (" + pack::WindowsTargetNames(", ") + ") can carry the publisher's identity:\n"
    "  --icon FILE.ico      the setup's icon: every image of FILE.ico (DIB or PNG)\n"
    "  --version-info KEY=VALUE\n"
    "                       a version string (repeatable), KEY one of ProductName,\n"
    "                       ProductVersion, FileVersion, CompanyName,\n"
    "                       FileDescription, LegalCopyright, LegalTrademarks,\n"
    "                       OriginalFilename, InternalName, Comments; the two\n"
    "                       versions are 1 to 4 numbers (1.2.3.4) and also set the\n"
    "                       numeric version; OriginalFilename becomes OUT's name\n"
    "                       unless given. The strings given replace all of the\n"
    "                       loader's; FileVersion or ProductVersion is required,\n"
    "                       and the one not given takes the other's value\n"
    "  --execution-level LEVEL\n"
    "                       add a manifest requesting asInvoker, highestAvailable\n"
    "                       or requireAdministrator (in any case; Windows 7 to 11,\n"
    "                       DPI aware)\n"
    "\n"
    "Refused before anything is written: a loader that is not a program or already\n"
    "carries an archive; a name the loader would refuse or that is longer than " +
    std::to_string(pack::MAX_NAME_BYTES) +
    "\n"
    "bytes; two files whose names differ only in the case of A-Z; a file of 4 GiB or\n"
    "more; a bad password; an .ico or a version value that is not well formed.\n"
    "\n"
    "Warnings, the setup made all the same (refusals with --strict): an entry\n"
    "marked to run that the loader cannot start (on Linux: an ELF program of the\n"
    "loader's processor, whole, and no shared library, or a script whose \"#!\"\n"
    "line has no carriage return; on\n"
    "Windows: a program of the loader's machine, x86 on win64 too, or a .bat or\n"
    "a .cmd file; an x64 program in a win32 setup starts on 64-bit Windows only);\n"
    "no --run at all (the setup only unpacks its files and deletes them); an OUT\n"
    "without .exe for Windows, or with .exe for Linux; a name outside ASCII or\n"
    "longer than " + std::to_string(pack::LONG_NAME_WARNING) + " bytes; --run in another order than the files.\n";

const char* const kListHelp =
    "usage: setup-pack list [--json] FILE\n"
    "\n"
    "Shows whether the setup FILE is protected by a password, the loader's size,\n"
    "kind and sha256 (of the loader as built: compare it with the SHA256SUMS of the\n"
    "release; a signature added after packing does not change it), whether it is\n"
    "one of the loaders this setup-pack ships (or one of them branded), and each entry:\n"
    "its method, stored and unpacked size, run flag, data offset and name; of a\n"
    "Linux setup that is not protected, what each dynamically linked program to\n"
    "run needs (its interpreter, the newest GNU C library version it asks for,\n"
    "its libraries). No password is needed. A setup whose directory or data runs past the end of the\n"
    "file, or that holds no entries, is damaged: the last line says so, on stderr,\n"
    "and the exit status is 1, as with verify.\n"
    "\n"
    "  --json   the same as one JSON object (names: each byte as the character of\n"
    "           the same number)\n";

const char* const kVerifyHelp =
    "usage: setup-pack verify [--strict] [--password TEXT | --password-file F] FILE\n"
    "\n"
    "Reads the setup FILE the way the loader does (its reader, password check and\n"
    "inflate code), into memory, and checks that every entry unpacks to its recorded\n"
    "size, that each entry's data lies where its record says, that no two entries\n"
    "share a name, and that a Windows loader's PE checksum, where it has one, is\n"
    "right. It names the loader when it is one this setup-pack ships, and what each\n"
    "dynamically linked Linux program to run needs; it warns of an entry marked to\n"
    "run that the loader cannot start, of a setup that runs nothing, and of names\n"
    "create warns of (outside ASCII, long). Exit status 0 only when all is well.\n"
    "\n"
    "  --strict             fail on warnings too\n"
    "  --password TEXT      the password of a protected setup\n"
    "  --password-file F    the same, read from F, which holds it on one line\n"
    "                       ('-': stdin)\n";

const char* const kExtractHelp =
    "usage: setup-pack extract -C DIR [--password TEXT | --password-file F] FILE\n"
    "\n"
    "Unpacks the setup FILE into DIR with the loader's own extraction code, and runs\n"
    "nothing. DIR must be new or empty; it is created when missing. When an entry\n"
    "fails, DIR keeps what the loader leaves (the entries before it, the failing\n"
    "one's file empty), and the error names the entry and why (exit status 1). Files\n"
    "get the modes an unpacker gives, less the umask: the programs the loader would\n"
    "run are executable, the others not.\n"
    "\n"
    "  -C, --directory DIR  where to unpack\n"
    "  --password TEXT      the password of a protected setup\n"
    "  --password-file F    the same, read from F, which holds it on one line\n"
    "                       ('-': stdin)\n";

const char* const kTargetsHelp =
    "usage: setup-pack targets [--json]\n"
    "\n"
    "Shows the targets a setup can be made for (create --target): each one's system,\n"
    "processor and loader, as this setup-pack looks it up, or the preset that builds\n"
    "the loader when none is found; and what native and the default stand for.\n"
    "\n"
    "  --json   the same as one JSON object: \"native\", \"default\" and \"targets\",\n"
    "           each with its name, system, processor, pe_machine, suffix,\n"
    "           loader_names, looked_in, loader (null when none is found) and\n"
    "           built_by (the preset)\n";

// One option that a command accepts. Parse files what it finds under `name`, whichever spelling
// was typed, so "-o x" and "--output=x" both end up under "--output".
struct OptionSpec {
    std::string name;   // "--output"
    std::string alias;  // "-o" or ""
    // When false, the option is a flag: it goes into ParsedArgs::flags, and "--name=value" is
    // refused.
    bool takesValue;
};

// The outcome of Parse. A name is in `values` only when it has at least one value, and One relies
// on that when it takes the front of the list.
struct ParsedArgs {
    // Each list keeps the order of the command line, which matters for options that may be
    // repeated, such as --run.
    std::map<std::string, std::vector<std::string>> values;  // by long name
    std::set<std::string> flags;
    std::vector<std::string> positional;
    bool help = false;

    // For options that may be given once. Returns null when the option is absent, else a pointer
    // into this object, which must outlive it; a second value throws even if it equals the first.
    // `command` serves only the message.
    const std::string* One(const std::string& name, const std::string& command) const {
        const auto it = values.find(name);
        if (it == values.end()) return nullptr;
        if (it->second.size() > 1) throw UsageError(command + ": " + name + " given more than once");
        return &it->second.front();
    }
};

// Goes from left to right, so options and files may be mixed. The first bad argument throws, even
// when --help follows: "create --bad --help" ends with status 2, not with the help text.
ParsedArgs Parse(const std::string& command, const std::vector<std::string>& args,
                 const std::vector<OptionSpec>& specs) {
    ParsedArgs out;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty argument count as files. After "--" everything does, so that a
        // file whose name starts with a dash can be given.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        // Handled ahead of the table, so no command has to list it. It is only noted here, since
        // Parse does not know which text to print.
        if (a == "-h" || a == "--help") {
            out.help = true;
            continue;
        }
        std::string name = a;
        std::string value;
        bool inlineValue = false;
        const size_t eq = a.find('=');
        // Splits at the first '=', so "--version-info=ProductName=A=B" keeps "ProductName=A=B" as
        // its value. Short spellings are not split: "-o=x" is looked up whole and is unknown.
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        const OptionSpec* option = nullptr;
        // Names must match in full; "--out" is not taken for "--output".
        for (const OptionSpec& s : specs)
            if (name == s.name || (!s.alias.empty() && name == s.alias)) option = &s;
        if (!option) throw UsageError(command + ": unknown option " + name);
        if (!option->takesValue) {
            if (inlineValue) throw UsageError(command + ": " + option->name + " takes no value");
            out.flags.insert(option->name);
            continue;
        }
        if (!inlineValue) {
            // The next argument is the value whatever it looks like: "--run --help" names an entry
            // "--help". Stepping i over it keeps it from being read again as an option.
            if (i + 1 >= args.size()) throw UsageError(command + ": " + option->name + " needs a value");
            value = args[++i];
        }
        out.values[option->name].push_back(value);
    }
    return out;
}

// Refuses --password and --password-file given together.
void RefuseTwoPasswords(const ParsedArgs& p, const std::string& command) {
    if (p.One("--password", command) && p.One("--password-file", command))
        throw UsageError(command + ": give either --password or --password-file, not both");
}

// The password from --password or --password-file; nothing when neither is given.
std::optional<std::string> PasswordOption(const ParsedArgs& p, const std::string& command) {
    RefuseTwoPasswords(p, command);
    const std::string* text = p.One("--password", command);
    const std::string* file = p.One("--password-file", command);
    if (text) return *text;
    if (!file) return std::nullopt;
    std::string content;
    if (*file == "-") {
        content.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        pack::RequireFile(*file, "the password file ");
        std::ifstream f(*file, std::ios::binary);
        if (!f) throw Failure("cannot open the password file " + *file);
        content.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // The first line; its line end is not part of the password.
    const size_t end = content.find('\n');
    if (end != std::string::npos) {
        if (content.find_first_not_of("\r\n", end) != std::string::npos)
            throw Failure("the password file " + *file + " holds more than one line");
        content.erase(end);
    }
    if (!content.empty() && content.back() == '\r') content.pop_back();
    return content;
}

// A password given to verify or extract: what the loader's password box could take.
const char* CheckTypedPassword(const std::optional<std::string>& password) {
    if (!password) return nullptr;
    const std::string problem = pack::PasswordProblem(*password, PASSWORD_TYPED);
    // A Failure, not a UsageError: a password that could not have been typed ends with status 1,
    // without the hint to see --help.
    if (!problem.empty()) throw Failure(problem);
    // Points into the caller's optional, which has to live until the library call is over; verify
    // and extract keep theirs in a local variable for that reason. Null means that no password was
    // given.
    return password->c_str();
}

// One compressing thread per core, as far as the system tells.
int DefaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is not known, which becomes 1. A machine
    // with more cores than MAX_THREADS gets the maximum, so the default stays within the limit set
    // for --threads.
    return cores < 1 ? 1 : cores > (unsigned)pack::MAX_THREADS ? pack::MAX_THREADS : (int)cores;
}

// Several names are refused instead of using the first, so that a shell pattern matching two
// setups does not quietly leave one out. The message tells how many arrived.
std::string OnlyFile(const ParsedArgs& p, const std::string& command) {
    if (p.positional.empty()) throw UsageError(command + ": no setup named");
    if (p.positional.size() > 1) throw UsageError(command + ": one setup at a time (got " +
                                                  std::to_string(p.positional.size()) + ")");
    return p.positional.front();
}

// Behind the words for a protected setup read without its password.
const char* const kGiveThePassword = "; give it with --password or --password-file";

const std::vector<OptionSpec> kCreateOptions = {
    {"--output", "-o", true}, {"--stub", "", true}, {"--target", "", true},
    {"--password", "", true}, {"--password-file", "", true}, {"--level", "", true},
    {"--threads", "", true}, {"--run", "", true}, {"--icon", "", true}, {"--version-info", "", true},
    {"--execution-level", "", true}, {"--strict", "", false}, {"--check", "", false}, {"--json", "", false}};

// The loaders this packer ships, from where create looks them up; those missing
// are left out.
pack::ShippedLoaders FindShippedLoaders() {
    pack::ShippedLoaders shipped;
    shipped.packer = std::string("setup-pack ") + SETUP_PACK_VERSION;
    SystemHost host;
    std::string packerDir;
    try {
        packerDir = std::filesystem::path(host.PackerPath()).parent_path().string();
    } catch (const Failure&) {
        return shipped;
    }
    for (const pack::TargetInfo& t : pack::Targets()) {
        const std::string target = t.name;
        try {
            const std::string path = pack::FindStub(target, packerDir, host);
            std::ifstream f(path, std::ios::binary);
            pack::Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            if (f.bad() || bytes.empty()) continue;
            shipped.loaders.push_back({target, std::move(bytes)});
        } catch (const Failure&) {
        }
    }
    return shipped;
}

// create's command line as written, as the request it makes: the numbers as given
// (the threads, when not given, one per core), the version texts in UTF-8.
pack::CreateRequest ReadCreateCommand(const ParsedArgs& p, const std::vector<std::string>& args,
                                      const std::vector<std::string>& utf8Args) {
    pack::CreateRequest r;
    if (const std::string* v = p.One("--output", "create")) r.output = *v;
    if (const std::string* v = p.One("--stub", "create")) r.stub = *v;
    if (const std::string* v = p.One("--target", "create")) r.target = *v;
    if (const std::string* v = p.One("--level", "create")) r.level = *v;
    r.threads = std::to_string(DefaultThreads());
    if (const std::string* v = p.One("--threads", "create")) r.threads = *v;
    const auto run = p.values.find("--run");
    if (run != p.values.end()) r.run = run->second;
    if (const std::string* v = p.One("--icon", "create")) {
        if (v->empty()) throw UsageError("create: --icon needs a file");
        r.icon = *v;
    }
    if (const std::string* v = p.One("--execution-level", "create")) {
        if (v->empty()) throw UsageError("create: --execution-level needs a level");
        r.executionLevel = *v;
    }
    // A password given as text is checked with the options; one in a file is read
    // once they have passed.
    if (const std::string* v = p.One("--password", "create"))
        if (!p.One("--password-file", "create")) r.password = *v;
    // Texts stored in the version information are taken in UTF-8.
    const bool utf8 = utf8Args.size() == args.size();
    const ParsedArgs u = utf8 ? Parse("create", utf8Args, kCreateOptions) : p;
    const auto versionInfo = u.values.find("--version-info");
    if (versionInfo != u.values.end()) r.versionInfo = versionInfo->second;
    if (const std::string* v = u.One("--output", "create")) r.outputUtf8 = *v;
    r.files = sys::ExpandWildcards(p.positional);
    return r;
}

// Says a refusal on stderr as the command line does: a wrong command line (status
// 2) with where its usage is told (`help`: "create " for `setup-pack create
// --help`, "" for `setup-pack --help`), any other (status 1) as an error. It
// allocates nothing: it also says that memory ran out.
void SayRefusal(int status, const char* words, const char* help) {
    if (status == 2)
        std::fprintf(stderr, "setup-pack: %s (see setup-pack %s--help)\n", words, help);
    else
        std::fprintf(stderr, "setup-pack: error: %s\n", words);
}

// create --check: the check of the request alone, reading no file. As text, each
// refusal and warning as create would say it, and create's exit status; as JSON,
// the notes for a program to read, and 1 when anything is refused.
int CheckOnly(const pack::CreateRequest& request, bool json) {
    const SystemHost host;
    const pack::RequestCheck check = pack::CheckCreateRequest(request, host.OwnTarget());
    if (json) {
        std::fputs(pack::RequestCheckJson(check).c_str(), stdout);
        return check.Refused() ? 1 : 0;
    }
    int status = 0;
    for (const pack::RequestNote& n : check.refusals) {
        const CommandLineRefusal refusal = WordsOf(n);
        SayRefusal(refusal.status, refusal.words.c_str(), "create ");
        if (!status) status = refusal.status;
    }
    for (const pack::RequestNote& w : check.warnings)
        if (!request.strict) Warn(w.Sentence(OptionName));
    return status;
}

// Makes the setup of a checked command, and says what it made.
int MakeSetup(const pack::CreateRequest& request, const ParsedArgs& p, bool strict) {
    CreateOptions o;
    SystemHost host(strict);
    CheckCreateCommand(request, host, &o);  // before the password file is read
    o.password = PasswordOption(p, "create");

    CreateResult r;
    try {
        ProgressFeed bar("packing");
        r = pack::RunCreate(o, &host, bar.Fn());
    } catch (const pack::LoaderNotFound& e) {  // the bar's line is cleared before the summary
        throw Failure(std::string(e.what()) + "; name one with --stub FILE");
    }
    host.TellWarnings();
    std::printf("%s: %zu %s, %llu bytes (loader %s)%s\n", o.output.c_str(), r.records.size(),
                r.records.size() == 1 ? "entry" : "entries", (unsigned long long)r.size, r.stub.c_str(),
                o.password ? ", protected by a password" : "");
    if (o.password)
        Note("the password only makes the loader ask for it before unpacking; the files are not "
             "enciphered, and anyone with the setup can read the password back");
    return 0;
}

int CommandCreate(const std::vector<std::string>& args, const std::vector<std::string>& utf8Args) {
    const ParsedArgs p = Parse("create", args, kCreateOptions);
    if (p.help) {
        std::fputs(kCreateHelp.c_str(), stdout);
        return 0;
    }
    const bool check = p.flags.count("--check") != 0, json = p.flags.count("--json") != 0;
    const bool strict = p.flags.count("--strict") != 0;
    if (json && !check) throw UsageError("create: --json goes with --check");
    pack::CreateRequest request = ReadCreateCommand(p, args, utf8Args);
    if (check) {
        RefuseTwoPasswords(p, "create");
        request.strict = strict;
        return CheckOnly(request, json);
    }
    return MakeSetup(request, p, strict);
}

// `targets`: the table of targets as this packer sees it, with the loader it would take for each.
int CommandTargets(const std::vector<std::string>& args) {
    const ParsedArgs p = Parse("targets", args, {{"--json", "", false}});
    if (p.help) {
        std::fputs(kTargetsHelp, stdout);
        return 0;
    }
    if (!p.positional.empty()) throw UsageError("targets: takes no arguments (got " + p.positional.front() + ")");
    const SystemHost host;
    const std::string packerDir = std::filesystem::path(host.PackerPath()).parent_path().string();
    const std::string own = pack::ResolveTarget(host.OwnTarget());
    std::string json = "{\"native\": " + pack::JsonText(pack::ResolveTarget(pack::NATIVE)) +
                       ", \"default\": " + pack::JsonText(own) + ",\n \"targets\": [";
    std::string text = "native: " + pack::ResolveTarget(pack::NATIVE) + "; default: " + own + "\n";
    bool first = true;
    for (const pack::TargetInfo& t : pack::Targets()) {
        const pack::LoaderPlaces lookup =
            pack::LoaderLookup(t.name, packerDir, host.OwnTarget(), host.ExecutableSuffix());
        std::string loader;
        try {
            loader = pack::FindStub(t.name, packerDir, host);
        } catch (const pack::LoaderNotFound&) {
        }
        const auto list = [](const std::vector<std::string>& items) {
            std::string s;
            for (const std::string& item : items) s += (s.empty() ? "" : ", ") + pack::JsonText(item);
            return "[" + s + "]";
        };
        json += std::string(first ? "\n  " : ",\n  ") + "{\"name\": " + pack::JsonText(t.name) +
                ", \"system\": " + pack::JsonText(t.system) + ", \"processor\": " + pack::JsonText(t.processor) +
                ", \"pe_machine\": " + std::to_string(t.peMachine) + ", \"suffix\": " + pack::JsonText(t.suffix) +
                ", \"loader_names\": " + list(lookup.names) + ", \"looked_in\": " + list(lookup.places) +
                ", \"loader\": " + (loader.empty() ? "null" : pack::JsonText(loader)) +
                ", \"built_by\": " + pack::JsonText(t.name) + "}";  // the preset of its name
        first = false;
        char row[160];
        std::snprintf(row, sizeof row, "  %-12s %-8s %-7s ", t.name, t.system, t.processor);
        text += row + (loader.empty() ? "no loader found; " + pack::LoaderBuiltByWords(t.name) : loader) + "\n";
    }
    json += "]}\n";
    std::fputs((p.flags.count("--json") ? json : text).c_str(), stdout);
    return 0;
}

int CommandList(const std::vector<std::string>& args) {
    const ParsedArgs p = Parse("list", args, {{"--json", "", false}});
    if (p.help) {
        std::fputs(kListHelp, stdout);
        return 0;
    }
    const pack::ShippedLoaders shipped = FindShippedLoaders();
    const ArchiveReport r = pack::ListArchive(OnlyFile(p, "list"), &shipped);
    const std::string text = p.flags.count("--json") ? pack::FormatListJson(r) : pack::FormatListText(r);
    std::fputs(text.c_str(), stdout);
    const std::string damage = pack::ListDamage(r);
    if (damage.empty()) return 0;
    std::fflush(stdout);  // the verdict comes last
    std::fprintf(stderr, "setup-pack: error: %s is damaged: %s\n", r.path.c_str(), damage.c_str());
    return 1;
}

int CommandVerify(const std::vector<std::string>& args) {
    const ParsedArgs p =
        Parse("verify", args, {{"--password", "", true}, {"--password-file", "", true}, {"--strict", "", false}});
    if (p.help) {
        std::fputs(kVerifyHelp, stdout);
        return 0;
    }
    const std::string file = OnlyFile(p, "verify");
    const std::optional<std::string> password = PasswordOption(p, "verify");
    const bool strict = p.flags.count("--strict") != 0;
    const pack::ShippedLoaders shipped = FindShippedLoaders();
    ArchiveReport r;
    {
        ProgressFeed bar("verifying");
        r = pack::VerifyArchive(file, CheckTypedPassword(password), 0, bar.Fn(), &shipped, OptionName);
    }
    if (r.found) std::printf("%s: loader: %s\n", file.c_str(), r.loader.Words().c_str());
    for (const std::string& line : pack::NeedsLines(r)) std::printf("%s: %s\n", file.c_str(), line.c_str());
    std::fflush(stdout);  // before the warnings and errors, which say what follows from it
    for (const std::string& w : r.warnings) {
        if (strict)
            std::fprintf(stderr, "setup-pack: error: %s: %s (refused by --strict)\n", file.c_str(), w.c_str());
        else
            Warn(file + ": " + w);
    }
    for (const Problem& problem : r.problems)
        std::fprintf(stderr, "setup-pack: error: %s: %s%s\n", file.c_str(), problem.message.c_str(),
                     problem.passwordNeeded ? kGiveThePassword : "");
    if (!r.ok() || (strict && !r.warnings.empty())) return 1;
    std::printf("%s: every entry unpacks: %zu %s, %llu bytes\n", file.c_str(), r.entries.size(),
                r.entries.size() == 1 ? "entry" : "entries", (unsigned long long)r.unpackedBytes);
    return 0;
}

int CommandExtract(const std::vector<std::string>& args) {
    const ParsedArgs p = Parse("extract", args,
                               {{"--directory", "-C", true}, {"--password", "", true}, {"--password-file", "", true}});
    if (p.help) {
        std::fputs(kExtractHelp, stdout);
        return 0;
    }
    const std::string file = OnlyFile(p, "extract");
    const std::string* dir = p.One("--directory", "extract");
    if (!dir || dir->empty()) throw UsageError("extract: no folder named (-C DIR)");
    const std::optional<std::string> password = PasswordOption(p, "extract");
    ExtractResult r;
    try {
        ProgressFeed bar("unpacking");
        r = pack::ExtractTo(file, *dir, CheckTypedPassword(password), bar.Fn(), sys::SetUnpackedMode);
    } catch (const pack::PasswordNeeded& e) {
        throw Failure(e.what() + std::string(kGiveThePassword));
    }
    std::printf("%s: %zu %s unpacked into %s\n", file.c_str(), r.files.size(),
                r.files.size() == 1 ? "file" : "files", dir->c_str());
    for (const std::string& name : r.run) std::printf("the loader would run: %s\n", name.c_str());
    return 0;
}

}  // namespace

int Main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kMainHelp, stderr);
        return 2;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    try {
        if (command == "-h" || command == "--help" || command == "help") {
            const std::string topic = args.empty() ? "" : args.front();
            const char* text = topic == "create"    ? kCreateHelp.c_str()
                               : topic == "list"    ? kListHelp
                               : topic == "verify"  ? kVerifyHelp
                               : topic == "extract" ? kExtractHelp
                               : topic == "targets" ? kTargetsHelp
                                                    : kMainHelp;
            std::fputs(text, stdout);
            return 0;
        }
        if (command == "--version") {
            if (!args.empty()) throw UsageError("--version takes no arguments");
            std::printf("setup-pack %s\n", SETUP_PACK_VERSION);
            return 0;
        }
        if (command == "create") {
            std::vector<std::string> utf8 = sys::Utf8Arguments(argc, argv);
            if (!utf8.empty()) utf8.erase(utf8.begin());
            return CommandCreate(args, utf8);
        }
        if (command == "list") return CommandList(args);
        if (command == "verify") return CommandVerify(args);
        if (command == "extract") return CommandExtract(args);
        if (command == "targets") return CommandTargets(args);
        throw UsageError("unknown command \"" + command + "\" (commands: create, list, verify, extract, targets)");
    } catch (const UsageError& e) {
        const bool known = command == "create" || command == "list" || command == "verify" || command == "extract" ||
                           command == "targets";
        SayRefusal(2, e.what(), known ? (command + " ").c_str() : "");
        return 2;
    } catch (const Failure& e) {
        SayRefusal(1, e.what(), "");
        return 1;
    } catch (const std::bad_alloc&) {
        SayRefusal(1, "out of memory", "");
        return 1;
    } catch (const std::exception& e) {
        SayRefusal(1, e.what(), "");
        return 1;
    }
}

}  // namespace cli

// Returning the status, rather than exiting from deeper down, lets local objects be destroyed
// before the streams are flushed.
int main(int argc, char** argv) { return cli::Main(argc, argv); }
