// SPDX-License-Identifier: Zlib
// extract: the loader's extraction into a folder, as the loader does it.
#include "opening.h"
#include "../../crypto/crypto.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace pack {

namespace {

// What the events of one extraction tell; the callback has no context of its own.
struct ExtractEvents {
    std::vector<std::pair<std::string, int32_t>> files;  // path as reported, run flag
    std::vector<uint64_t> sizes;                         // unpacked bytes per entry
    uint64_t total = 0, done = 0;
    const ProgressFn* progress = nullptr;
};

ExtractEvents* g_events;

void OnExtractEvent(int32_t nEvent, const char* pszPath, int32_t bRun) {
    ExtractEvents& s = *g_events;
    if (nEvent != EXTRACT_FILE) return;  // the password is set before the extraction asks
    // A new file: the one before it is done.
    if (!s.files.empty() && s.files.size() - 1 < s.sizes.size()) {
        s.done += s.sizes[s.files.size() - 1];
        if (*s.progress) (*s.progress)(std::min(s.done, s.total), s.total);
    }
    s.files.emplace_back(pszPath ? pszPath : "", bRun);
}

// Why the extraction into `directory` (a folder path of `prefixLength` bytes with its
// separator) stopped early: ": ..." for the folder or the directory, " at entry N
// \"name\": ..." for an entry.
std::string StopWords(const ExtractOutcome& outcome, const ArchiveReport& r, const std::string& directory,
                      size_t prefixLength) {
    const std::string at = " at " + EntryLabel((size_t)outcome.nDone, outcome.entry) + ": ";
    switch (outcome.nStop) {
    case STOP_DESTINATION: return ": the folder " + directory + " cannot be used";
    case STOP_DIRECTORY: {
        const std::string problem = DirectoryProblem(r);
        return ": " + (problem.empty() ? std::string(NO_DIRECTORY_MEMORY) : problem);
    }
    case STOP_PATH: return at + OutputPathTooLongWords(prefixLength);
    case STOP_CREATE: return at + "its file could not be created in " + directory;
    case STOP_WRITE: return at + "its file could not be written in " + directory;
    default: {
        uint64_t dataAt = DataStart(r);
        for (int32_t i = 0; i < outcome.nDone && (size_t)i < r.entries.size(); ++i)
            dataAt = std::min(dataAt + r.entries[(size_t)i].nStoredSize, r.fileSize);
        return at + EntryStopWords(outcome, dataAt, r.fileSize);
    }
    }
}

}  // namespace

ExtractResult ExtractTo(const std::string& path, const std::string& directory, const char* password,
                        const ProgressFn& progress, const std::function<void(const std::string&, bool)>& made) {
    const ArchiveReport r = ListArchive(path);
    // The folder as the loader's extraction takes it: less one trailing separator,
    // with a backslash behind. Only a folder after which no name fits at all is
    // refused here (the folder and its separator leave no byte for a name); an entry
    // whose name does not fit behind it fails in its turn, as it would in the loader.
    std::string folder = directory;
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    const size_t prefixLength = folder.size() + 1;
    if (prefixLength >= MAX_PATH_BYTES) throw Failure(FolderPathTooLongWords(directory, folder.size()));

    std::error_code ec;
    // The folders made here, the deepest first: taken away again when nothing was
    // unpacked into them.
    std::vector<fs::path> newFolders;
    if (fs::exists(directory, ec)) {
        if (!fs::is_directory(directory, ec)) throw Failure(directory + " is not a folder");
        if (!fs::is_empty(directory, ec)) throw Failure("the folder " + directory + " is not empty");
    } else {
        for (fs::path p = fs::absolute(directory, ec); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
            newFolders.push_back(p);
            if (p == p.parent_path()) break;
        }
        fs::create_directories(directory, ec);
        if (ec) throw Failure("cannot create the folder " + directory + ": " + ec.message());
    }
    const bool created = !newFolders.empty();
    auto unmake = [&] {
        for (const fs::path& p : newFolders) fs::remove(p, ec);
    };

    ExtractEvents events;
    events.progress = &progress;
    for (const ArchiveEntry& e : r.entries) {
        const uint64_t n = e.nMethod == METHOD_DEFLATE ? e.nUncompressedSize : e.nStoredSize;
        events.sizes.push_back(n);
        events.total += n;
    }
    ExtractOutcome outcome;
    {
        ArchivePtr archive(OpenArchive(path.c_str()));
        if (!archive) {
            unmake();
            throw Failure(path + " carries no setup archive");
        }
        if (password) SetArchivePassword(archive.get(), password);
        g_events = &events;
        SetArchiveCallback(archive.get(), OnExtractEvent);
        ExtractArchiveOutcome(archive.get(), directory.c_str(), &outcome);
        g_events = nullptr;
    }
    if (made)
        for (const auto& file : events.files) made(file.first, file.second != 0);
    // A folder made here in which the extraction made nothing goes again: a failure
    // before the first file leaves nothing behind.
    if (outcome.nStop != STOP_NONE && events.files.empty()) unmake();
    if (outcome.nStop == STOP_PASSWORD) {
        if (!password) throw PasswordNeeded(ProtectedWords(path));
        throw Failure("wrong password for " + path);
    }
    if (outcome.nStop != STOP_NONE) {
        // The files that the loader's extraction made stay; the last one is empty
        // when the entry that stopped it had its file made.
        const size_t filesMade = events.files.size();
        const bool lastEmpty = outcome.nStop >= STOP_NAME && filesMade == (size_t)outcome.nDone + 1;
        const std::string left = filesMade == 0 && created
                                     ? " (nothing was made)"
                                     : " (" + directory + " holds what the loader leaves: " + InDecimal(filesMade) +
                                           (filesMade == 1 ? " file" : " files") +
                                           (lastEmpty ? ", the last one empty" : "") + ")";
        throw Failure(path + ": unpacking stops" + StopWords(outcome, r, directory, prefixLength) + left);
    }

    ExtractResult result;
    for (size_t i = 0; i < events.files.size(); ++i) {
        const std::string name = EntryName(r.entries[i]);
        result.files.push_back((fs::path(folder) / name).string());
        if (events.files[i].second) result.run.push_back(name);
    }
    return result;
}

}  // namespace pack
