// SPDX-License-Identifier: Zlib
// Hostile archives as a table: each case is a loader file made to break a rule of
// the layout, with the events and files its extraction must give.
//
// The native tests run every case in-process. hostile_fixtures writes the cases
// as fixtures of tests/probes/archive_probe (NAME.setup, NAME.args, NAME.expected),
// so that the Windows build of the probe is held, under Wine, to the same
// expectations and to the native report (hostile_wine.sh).
#pragma once

#include "../../tools/packlib/writer.h"

#include <string>
#include <vector>

namespace hostile {

using pack::Bytes;

struct ExpectedEvent {
    int32_t event;     // EXTRACT_FILE, EXTRACT_ASK_PASSWORD or EXTRACT_BAD_PASSWORD
    std::string name;  // EXTRACT_FILE: the name behind the destination
    int32_t run = 0;
};

struct ExpectedFile {
    std::string name;  // relative to the destination, '/' between folders
    Bytes content;
};

struct Case {
    std::string name;
    Bytes file;                        // the whole loader file
    const char* answer = nullptr;      // handed over on EXTRACT_ASK_PASSWORD; null: none
    std::vector<std::string> folders;  // made in the destination before the extraction
    bool opens = true;                 // OpenArchive finds an archive
    std::vector<ExpectedEvent> events;
    std::vector<ExpectedFile> files;   // besides `folders`, nothing else may exist
};

std::vector<Case> Cases();

// The report of a case in archive_probe's form (tests/probes/report.h): one line
// per event, then whether an archive and the destination were found, then one
// line per folder and per file (size and hash) in the destination.
std::string Expected(const Case& c);

// Runs one case in this process under `root` (an empty folder): the file as
// root/setup.bin, the destination root/d1/d2/d3/out, so that a name climbing out of
// it lands where it is seen. Returns the report as Expected() forms it, followed by
// an "outside PATH" line for anything that appeared under the root beside it.
std::string Run(const Case& c, const std::string& root);

// Whether archive_probe can run the case: it makes no folders beforehand.
inline bool ProbeCanRun(const Case& c) { return c.folders.empty(); }

}  // namespace hostile
