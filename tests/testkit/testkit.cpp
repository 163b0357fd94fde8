// SPDX-License-Identifier: Zlib
#include "testkit.h"
#include "../../crypto/crypto.h"

#include <libdeflate.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testkit {

namespace {

// Uses lstat, so a symbolic link is unlinked itself and its target is left alone.
void RemoveTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        // A folder that a test left without read or write permission could be neither listed nor
        // emptied.
        chmod(path.c_str(), 0700);
        for (const std::string& name : ListDir(path)) RemoveTree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/loader-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp needs a terminated, writable buffer: it replaces the six X's in place, and the
    // result becomes path_.
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes LibdeflateRaw(const uint8_t* data, size_t size, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) return {};
    // Allocates the worst-case size for this input, so the compressor has room; the next step cuts
    // the vector to the bytes really produced.
    Bytes out(libdeflate_deflate_compress_bound(c, size));
    out.resize(libdeflate_deflate_compress(c, data, size, out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Because of lstat, a dangling symbolic link counts as existing.
bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A folder that cannot be opened gives an empty list, just as an empty one does.
std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    }
    closedir(d);
    // readdir promises no order; sorting makes listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::vector<Event> EventRecorder::events;
CSetupArchive* EventRecorder::archive;
const char* EventRecorder::password;

// Keeps only the pointers, so `pw` must stay valid until the extraction ends.
void EventRecorder::Reset(CSetupArchive* a, const char* pw) {
    events.clear();
    archive = a;
    password = pw;
}

// The callback gets no context argument, hence the static state: one extraction can be recorded at
// a time.
void EventRecorder::Callback(int32_t nEvent, const char* pszPath, int32_t bRun) {
    Event e{nEvent, pszPath ? pszPath : "", pszPath == nullptr, bRun};
    if (pszPath) {
        // Only this copy gets '/' separators for stat, "out\a.txt" becoming "out/a.txt"; the
        // recorded path stays as reported.
        std::string hostPath = pszPath;
        for (char& c : hostPath)
            if (c == '\\') c = '/';
        struct stat st;
        if (stat(hostPath.c_str(), &st) == 0) e.sizeAtEvent = (long long)st.st_size;
    }
    events.push_back(e);
    // Answers from within the callback; with a null password the request is recorded but left
    // unanswered.
    if (nEvent == EXTRACT_ASK_PASSWORD && password) SetArchivePassword(archive, password);
}

std::string Describe(const std::vector<Event>& events) {
    std::ostringstream s;
    for (const Event& e : events)
        s << "(" << e.event << ", " << (e.nullPath ? "null" : "\"" + e.path + "\"") << ", " << e.run << ") ";
    return s.str();
}

// True means only that the archive opened; how the extraction went shows in the recorded events.
// On false, Reset has not run, so events of an earlier extraction remain.
bool ExtractFile(const std::string& file, const std::string& dest, const char* password) {
    CSetupArchive* a = OpenArchive(file.c_str());
    if (!a) return false;
    EventRecorder::Reset(a, password);
    SetArchiveCallback(a, EventRecorder::Callback);
    ExtractArchive(a, dest.c_str());
    CloseArchive(a);
    return true;
}

}  // namespace testkit
