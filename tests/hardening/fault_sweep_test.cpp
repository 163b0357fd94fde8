// SPDX-License-Identifier: Zlib
// Every failure point of an extraction, and of a whole loader run, made to fail in
// turn: FAULT_ANY armed at call 1, 2, 3, ... until a run goes through without the
// fault being reached. Whatever fails, nothing may crash, leak, land outside the
// destination or go unreported, and the extraction must stop at the failing entry
// with the earlier files whole and that entry's file empty.
#include "../testkit/testkit.h"
#include "../../platform/fault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testkit;

namespace {

const Bytes kStub = BytesOf("MZ-fault-sweep-stub-0123");

// A fixture's entry (exactly `method`, deflated at level 9) and the bytes it holds.
struct Item : pack::Entry {
    Bytes data;
};

Item Entry(const std::string& name, const Bytes& data, int32_t method, bool run = false) {
    Item item;
    static_cast<pack::Entry&>(item) = fixtures::Exact(name, data, method, run);
    item.data = data;
    return item;
}

std::vector<Item> Many(int n) {
    std::vector<Item> out;
    for (int i = 0; i < n; ++i)
        out.push_back(Entry("m" + std::to_string(i), MakeData(3, 20 + i, false), METHOD_STORED));
    return out;
}

struct Fixture {
    const char* name;
    std::vector<Item> entries;
    const char* password;  // "" for none
};

std::vector<Fixture> Fixtures() {
    return {
        // Stored: the middle entry needs two passes through the working block.
        {"stored",
         {Entry("a.bin", MakeData(1000, 1, false), METHOD_STORED),
          Entry("b.bin", MakeData(EXTRACT_WORK_SIZE + 70000, 2, false), METHOD_STORED),
          Entry("c.bin", MakeData(10, 3, false), METHOD_STORED, true)},
         ""},
        // zlib: noise that passes through several 64 KiB input pieces and several
        // output windows, between two small entries.
        {"zlib",
         {Entry("a.txt", MakeData(700, 4, true), METHOD_DEFLATE),
          Entry("b.bin", MakeData(600000, 5, false), METHOD_DEFLATE),
          Entry("c.bin", MakeData(300, 6, false), METHOD_STORED)},
         ""},
        // More records than the directory table first holds, so that it grows.
        {"many", Many(70), ""},
        // Protected, answered with the right password (other letter case).
        {"protected",
         {Entry("p.txt", MakeData(90000, 7, true), METHOD_DEFLATE),
          Entry("q.bin", MakeData(500, 8, false), METHOD_STORED, true)},
         "Sweep-Password"},
    };
}

std::string HostPath(std::string p) {
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// Every path below `dir`, relative, '/' between folders, folders ending in '/'.
void Walk(const std::string& dir, const std::string& rel, std::vector<std::string>* out) {
    for (const std::string& name : ListDir(dir + (rel.empty() ? "" : "/" + rel))) {
        const std::string child = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        const std::string full = dir + "/" + child;
        if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            out->push_back(child + "/");
            Walk(dir, child, out);
        } else {
            out->push_back(child);
        }
    }
}

std::vector<std::string> Tree(const std::string& dir) {
    std::vector<std::string> out;
    Walk(dir, "", &out);
    return out;
}

// ---- In-process: OpenArchive, ExtractArchive, CloseArchive ----------------------------

TEST(FaultSweep, EveryCallOfAnExtractionFailsInTurn) {
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        ScratchDir dir;
        const pack::Bytes setup =
            fixtures::MakeSetup(kStub, std::vector<pack::Entry>(f.entries.begin(), f.entries.end()), f.password);
        WriteBytes(dir / "setup.bin", setup);
        std::string typed = f.password;
        for (char& c : typed) c = (char)(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);

        std::map<std::string, unsigned> byOp;
        unsigned points = 0;
        for (unsigned nth = 1;; ++nth) {
            ASSERT_LT(nth, 100000u) << "the sweep does not end";
            SCOPED_TRACE("FAULT_ANY at call " + std::to_string(nth));
            const std::string dest = dir / ("out" + std::to_string(nth));
            const unsigned handles = PlatformOpenHandles();
            const long blocks = PlatformLiveBlocks();

            FaultArm(FAULT_ANY, nth);
            CSetupArchive* archive = OpenArchive((dir / "setup.bin").c_str());
            if (archive) {
                EventRecorder::Reset(archive, *f.password ? typed.c_str() : nullptr);
                SetArchiveCallback(archive, EventRecorder::Callback);
                ExtractArchive(archive, dest.c_str());
                CloseArchive(archive);
            } else {
                EventRecorder::Reset();
            }
            const bool injected = FaultInjected();
            const FaultOp op = FaultInjectedOp();
            FaultReset();
            const std::string what = injected ? std::string("broke ") + FaultOpName(op) : "broke nothing";
            SCOPED_TRACE(what);

            EXPECT_EQ(PlatformOpenHandles(), handles) << "a handle was left open";
            EXPECT_EQ(PlatformLiveBlocks(), blocks) << "a block was not freed";

            // Nothing beside the input and the destination.
            for (const std::string& name : ListDir(dir.path()))
                EXPECT_TRUE(name == "setup.bin" || name == "out" + std::to_string(nth)) << "made beside: " << name;

            // The events: the password asked for first when protected (unless the
            // header itself could not be read), never refused, then one file per
            // entry in order, as far as the extraction got.
            std::vector<Event> files;
            bool asked = false;
            for (const Event& e : EventRecorder::events) {
                if (e.event == EXTRACT_ASK_PASSWORD) {
                    EXPECT_TRUE(*f.password && files.empty() && !asked) << Describe(EventRecorder::events);
                    asked = true;
                } else if (e.event == EXTRACT_FILE) {
                    files.push_back(e);
                } else {
                    ADD_FAILURE() << "unexpected event " << Describe(EventRecorder::events);
                }
            }
            if (*f.password && !files.empty()) {
                EXPECT_TRUE(asked);
            }
            ASSERT_LE(files.size(), f.entries.size()) << Describe(EventRecorder::events);

            // The destination holds exactly the reported files: the earlier ones
            // whole, the last one whole or empty, the later entries absent.
            std::vector<std::string> reported;
            for (size_t i = 0; i < files.size(); ++i) {
                EXPECT_EQ(files[i].path, dest + "\\" + f.entries[i].name);
                EXPECT_EQ(files[i].run, f.entries[i].run ? 1 : 0);
                reported.push_back(f.entries[i].name);
            }
            std::sort(reported.begin(), reported.end());
            std::vector<std::string> present = PathExists(dest) ? Tree(dest) : std::vector<std::string>();
            EXPECT_EQ(present, reported) << "a file made but not reported, or reported but missing";
            bool whole = files.size() == f.entries.size();
            for (size_t i = 0; i < files.size(); ++i) {
                const Bytes got = ReadBytes(HostPath(files[i].path));
                const bool complete = got == f.entries[i].data;
                if (i + 1 < files.size())
                    EXPECT_TRUE(complete) << f.entries[i].name << " before the failing entry is not whole";
                else
                    EXPECT_TRUE(complete || got.empty()) << f.entries[i].name << " is neither whole nor empty ("
                                                         << got.size() << " bytes)";
                whole = whole && complete;
            }
            if (!injected) {
                EXPECT_TRUE(whole) << "without a fault every entry comes out whole";
                break;
            }
            ++points;
            ++byOp[FaultOpName(op)];
            std::filesystem::remove_all(dest);
        }
        std::ostringstream summary;
        for (const auto& [op, n] : byOp) summary << " " << op << "=" << n;
        std::cout << "[ sweep    ] " << f.name << ": " << points << " failure points exercised:" << summary.str()
                  << "\n";
        EXPECT_GT(points, f.entries.size() * 3) << "the sweep reached too few calls to mean anything";
    }
}

// ---- A whole loader run, in a process of its own ---------------------------------------

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs `command` through the shell; returns its wait status.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// What a failed call may leave in the temporary folder, and nothing else may:
// a failed DeleteFileA leaves its file (and the directory that then cannot be
// removed), a failed RemoveDirectoryA the empty directory, and a failed allocation
// of a path copy a file that was never recorded for deletion, with its directory.
bool LeftoverAllowed(const std::string& op, const std::vector<std::string>& tree) {
    size_t files = 0, dirs = 0;
    for (const std::string& p : tree) {
        if (p.back() == '/') {
            ++dirs;
            if (p.find('/') != p.size() - 1) return false;  // a folder inside the directory
        } else {
            ++files;
        }
    }
    if (tree.empty()) return true;
    if (op == "deletefile" || op == "alloc") return files == 1 && dirs <= 1;
    if (op == "removedirectory") return files == 0 && dirs == 1;
    return false;
}

TEST(FaultSweep, EveryCallOfALoaderRunFailsInTurn) {
    ScratchDir dir;
    // The setup: setup-pack's output around the test build of the loader; the last
    // entry is a flagged script that records that it ran and what lay beside it.
    const Bytes a = MakeData(2000, 11, false);
    const Bytes big = MakeData(600000, 12, true);
    const std::string probe =
        "#!/bin/sh\n"
        "# Records that it ran and every file beside it, with its size.\n"
        "d=$(dirname \"$0\")\n"
        "{ echo ran; for f in \"$d\"/*; do echo \"${f##*/} $(wc -c < \"$f\")\"; done; } >> \"$PROBE_LOG\"\n";
    ASSERT_EQ(mkdir((dir / "in").c_str(), 0700), 0);
    WriteBytes(dir / "in/a.bin", a);
    WriteBytes(dir / "in/big.txt", big);
    WriteBytes(dir / "in/probe.sh", BytesOf(probe));
    const std::string setup = dir / "setup";
    ASSERT_EQ(Shell(Quote(SETUP_PACK) + " create -o " + Quote(setup) + " --stub " + Quote(SETUP_LOADER_FAULTY) +
                    " --run probe.sh " + Quote(dir / "in/a.bin") + " " + Quote(dir / "in/big.txt") + " " +
                    Quote(dir / "in/probe.sh") + " >" + Quote(dir / "pack.log") + " 2>&1"),
              0)
        << ReadText(dir / "pack.log");
    const std::string complete = "ran\na.bin " + std::to_string(a.size()) + "\nbig.txt " + std::to_string(big.size()) +
                                 "\nprobe.sh " + std::to_string(probe.size()) + "\n";

    const std::regex broke("setup-loader-faulty: broke ([a-z]+) \\(call ([0-9]+) of any\\)");
    std::map<std::string, unsigned> byOp;
    unsigned points = 0;
    for (unsigned nth = 1;; ++nth) {
        ASSERT_LT(nth, 20000u) << "the sweep does not end";
        SCOPED_TRACE("SETUP_LOADER_FAULT=any:" + std::to_string(nth));
        const std::string tmp = dir / ("tmp" + std::to_string(nth));
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        // A log of this run's own: a script that the loader did not wait for may
        // still write after the loader has ended.
        const std::string log = dir / ("probe" + std::to_string(nth) + ".log"), err = dir / "stderr";
        // A sanitizer build of the loader must not count its mutex, which it holds
        // until it ends, as a leak.
        const int status = Shell("LSAN_OPTIONS=" + Quote(std::string("suppressions=") + LSAN_SUPPRESSIONS + ":print_suppressions=0") +
                                 " TMPDIR=" + Quote(tmp) + " PROBE_LOG=" + Quote(log) + " SETUP_LOADER_FAULT=any:" +
                                 std::to_string(nth) + " " + Quote(setup) + " </dev/null >/dev/null 2>" + Quote(err));
        const std::string stderrText = ReadText(err);
        ASSERT_TRUE(WIFEXITED(status)) << "the loader crashed: " << stderrText;
        EXPECT_EQ(WEXITSTATUS(status), 0) << stderrText;

        std::smatch m;
        const bool injected = std::regex_search(stderrText, m, broke);
        const std::string op = injected ? m[1].str() : "";
        if (!injected) {
            ASSERT_NE(stderrText.find("setup-loader-faulty: broke nothing"), std::string::npos) << stderrText;
        } else {
            EXPECT_EQ(m[2].str(), std::to_string(nth));
        }
        SCOPED_TRACE(injected ? "broke " + op : "broke nothing");

        // The flagged script runs only after every entry came out whole. When the
        // wait for it fails, the loader goes on at once and deletes the files (on
        // Windows a running program's file cannot be deleted; here it can), so the
        // script may find anything beside it.
        const std::string ran = ReadText(log);
        if (!ran.empty() && op != "wait") {
            EXPECT_EQ(ran, complete) << "the script ran once, with every file whole beside it";
        }
        const std::vector<std::string> left = Tree(tmp);
        std::string shown;
        for (const std::string& p : left) shown += " " + p;
        if (!injected) {
            EXPECT_EQ(ran, complete) << "without a fault the script runs";
            EXPECT_TRUE(left.empty()) << "left behind:" << shown;
            break;
        }
        EXPECT_TRUE(LeftoverAllowed(op, left)) << "left behind:" << shown << "\n" << stderrText;
        ++points;
        ++byOp[op];
    }
    std::ostringstream summary;
    for (const auto& [op, n] : byOp) summary << " " << op << "=" << n;
    std::cout << "[ sweep    ] whole loader run: " << points << " failure points exercised:" << summary.str() << "\n";
    EXPECT_GT(points, 20u) << "the sweep reached too few calls to mean anything";
}

}  // namespace
