// SPDX-License-Identifier: Zlib
// archive_probe: runs the archive reader on a file and reports what it did, in a
// form that is the same on every platform, so that the native build and the
// Windows build (under Wine) can be held against each other.
//
//   archive_probe open FILE
//       the position right behind the marker (file size less the bytes left to
//       read after OpenArchive), or "none"
//   archive_probe extract FILE DEST [PASSWORD]
//       opens FILE, extracts into DEST and closes it; prints every event (number,
//       path relative to DEST with '/' between folders or "-", run flag), answering
//       the password event with PASSWORD when given; then every folder and file
//       under DEST, sorted, files with their size and FNV-1a hash
//
// Exit code 0 whatever the archive holds; 1 when FILE cannot be examined, 2 for a
// wrong command line, 3 when the report cannot be written.
#include "report.h"
#include "../../crypto/crypto.h"
#include "../../archive/archive.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

// Makes stdout binary (no "\r\n" for "\n"); one implementation per platform.
void ProbeBinaryStdout();

namespace {

std::string g_report;
CSetupArchive* g_archive = nullptr;
const char* g_password = nullptr;
std::string g_destPrefix;  // DEST less one trailing separator, then '\\'

void OnEvent(int32_t nEvent, const char* pszPath, int32_t bRun) {
    if (nEvent == EXTRACT_ASK_PASSWORD && g_password) SetArchivePassword(g_archive, g_password);
    if (!pszPath) {
        g_report += probe::EventLine(nEvent, nullptr, bRun);
        return;
    }
    std::string path = pszPath;
    if (path.compare(0, g_destPrefix.size(), g_destPrefix) == 0) {
        path.erase(0, g_destPrefix.size());
        std::replace(path.begin(), path.end(), '\\', '/');
    } else {
        path = "!" + path;  // not below the destination: shown in full
    }
    g_report += probe::EventLine(nEvent, path.c_str(), bRun);
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HashFile(const std::string& path, uint64_t* size, uint64_t* hash) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    *size = 0;
    *hash = probe::kFnvOffset;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        *hash = probe::Fnv1a64(buf, n, *hash);
        *size += n;
    }
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Every entry below `root`, as paths relative to it with '/' between folders.
void Walk(const std::string& root, const std::string& relative, std::vector<std::string>* out) {
    const std::string dir = relative.empty() ? root : root + "/" + relative;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    for (const std::string& name : names) {
        const std::string child = relative.empty() ? name : relative + "/" + name;
        out->push_back(child);
        if (IsDirectory(root + "/" + child)) Walk(root, child, out);
    }
}

std::string ListDestination(const std::string& dest) {
    if (!IsDirectory(dest)) return probe::NoDestinationLine();
    std::vector<std::string> entries;
    Walk(dest, "", &entries);
    std::sort(entries.begin(), entries.end());
    std::string out = probe::DestinationLine();
    for (const std::string& rel : entries) {
        const std::string full = dest + "/" + rel;
        uint64_t size = 0, hash = 0;
        if (IsDirectory(full))
            out += probe::DirLine(rel);
        else if (HashFile(full, &size, &hash))
            out += probe::FileLine(rel, size, hash);
        else
            out += "unreadable " + rel + "\n";
    }
    return out;
}

int Open(const char* file) {
    CSetupArchive* archive = OpenArchive(file);
    if (!archive) {
        g_report += probe::NoArchiveLine();
        return 0;
    }
    struct stat st;
    if (stat(file, &st) != 0) {
        CloseArchive(archive);
        fprintf(stderr, "archive_probe: cannot stat %s\n", file);
        return 1;
    }
    uint64_t left = 0;
    unsigned char buf[65536];
    DWORD got = 0;
    while (ReadFile(archive->m_hFile, buf, sizeof buf, &got, nullptr) && got > 0) left += got;
    CloseArchive(archive);
    g_report += probe::PositionLine((uint64_t)st.st_size - left);
    return 0;
}

int Extract(const char* file, const char* dest, const char* password) {
    g_destPrefix = dest;
    if (!g_destPrefix.empty() && (g_destPrefix.back() == '\\' || g_destPrefix.back() == '/'))
        g_destPrefix.pop_back();
    g_destPrefix += '\\';
    g_password = password;

    g_archive = OpenArchive(file);
    if (!g_archive) {
        g_report += probe::NoArchiveLine();
        return 0;
    }
    SetArchiveCallback(g_archive, OnEvent);
    ExtractArchive(g_archive, dest);
    CloseArchive(g_archive);
    g_archive = nullptr;
    // Listed without the trailing separator, which the C runtime on Windows refuses.
    g_report += ListDestination(g_destPrefix.substr(0, g_destPrefix.size() - 1));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ProbeBinaryStdout();
    int rc;
    if (argc == 3 && strcmp(argv[1], "open") == 0) {
        rc = Open(argv[2]);
    } else if ((argc == 4 || argc == 5) && strcmp(argv[1], "extract") == 0) {
        rc = Extract(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    } else {
        fprintf(stderr,
                "usage: archive_probe open FILE\n"
                "       archive_probe extract FILE DEST [PASSWORD]\n");
        return 2;
    }
    const bool written = fwrite(g_report.data(), 1, g_report.size(), stdout) == g_report.size();
    if (fflush(stdout) != 0 || !written) {
        fprintf(stderr, "archive_probe: cannot write the report\n");
        return 3;
    }
    return rc;
}
