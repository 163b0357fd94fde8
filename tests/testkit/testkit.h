// SPDX-License-Identifier: Zlib
// Helpers shared by the native tests: scratch folders, files, recorded events.
#pragma once

#include "../../archive/archive.h"
#include "../../tools/packlib/writer.h"
#include "fixtures.h"

#include <string>
#include <vector>

namespace testkit {

using pack::Bytes;

// A fresh folder under the temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteBytes(const std::string& path, const Bytes& bytes);

// libdeflate's raw deflate data of `size` bytes at `data`, made in one go at `level`.
Bytes LibdeflateRaw(const uint8_t* data, size_t size, int level);
Bytes ReadBytes(const std::string& path);
bool PathExists(const std::string& path);
// Names in a folder, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& path);
Bytes BytesOf(const std::string& text);
using fixtures::MakeData;

// One extraction event as the callback saw it.
struct Event {
    int32_t event;
    std::string path;  // empty for a null path
    bool nullPath;
    int32_t run;
    long long sizeAtEvent = -1;  // EXTRACT_FILE: the file's size when reported, -1: missing
    bool operator==(const Event& o) const {
        return event == o.event && path == o.path && nullPath == o.nullPath && run == o.run;
    }
};

// Records every event; on EXTRACT_ASK_PASSWORD hands `password` to the archive
// being extracted (when set).
struct EventRecorder {
    static std::vector<Event> events;
    static CSetupArchive* archive;
    static const char* password;
    static void Reset(CSetupArchive* a = nullptr, const char* pw = nullptr);
    static void Callback(int32_t nEvent, const char* pszPath, int32_t bRun);
};

std::string Describe(const std::vector<Event>& events);

// Opens `file` as an archive (the file is the loader file: stub + archive),
// extracts into `dest` recording events, and closes it. Returns false when no
// archive was found.
bool ExtractFile(const std::string& file, const std::string& dest, const char* password = nullptr);

}  // namespace testkit
