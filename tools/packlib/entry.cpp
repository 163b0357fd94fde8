// SPDX-License-Identifier: Zlib
#include "entry.h"
#include "../../archive/archive.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace pack {

namespace {

// Supplies entry bytes from a file or from memory through one reading interface, and settles
// whether an entry is deflated. An in-memory entry carries an `open` function that makes a new
// reader, so its bytes can be read again from the start.
class FileReader : public EntryReader {
public:
    explicit FileReader(const std::string& path) : file_(path, std::ios::binary) {}
    bool ok() const { return (bool)file_; }
    int64_t Read(uint8_t* buffer, size_t capacity) override {
        if (file_.eof()) return 0;
        file_.read(reinterpret_cast<char*>(buffer), (std::streamsize)capacity);
        // A short last read sets failbit along with eofbit, so only badbit counts as an error. A
        // 10-byte file read 8 at a time returns 8, 2, then 0.
        if (file_.bad()) return -1;
        return (int64_t)file_.gcount();
    }

private:
    std::ifstream file_;
};

class MemoryReader : public EntryReader {
public:
    explicit MemoryReader(std::shared_ptr<const Bytes> data) : data_(std::move(data)) {}
    int64_t Read(uint8_t* buffer, size_t capacity) override {
        // at_ never passes the size, so this cannot wrap; at the end n is 0.
        const size_t n = std::min(capacity, data_->size() - at_);
        if (n) std::memcpy(buffer, data_->data() + at_, n);
        at_ += n;
        return (int64_t)n;
    }

private:
    std::shared_ptr<const Bytes> data_;
    size_t at_ = 0;
};

}  // namespace

std::unique_ptr<EntryReader> OpenFileReader(const std::string& path) {
    std::unique_ptr<FileReader> reader(new FileReader(path));
    if (!reader->ok()) return nullptr;
    return reader;
}

bool TriesDeflate(const Entry& entry) {
    return entry.level > 0 && (entry.size > 0 || !entry.storeIfNotSmaller);
}

bool DeflatePays(const Entry& entry, uint64_t streamSize) {
    // A tie goes to storing: for 100 bytes, a stream of 99 pays and one of 100 does not.
    return !entry.storeIfNotSmaller || streamSize < entry.size;
}

Entry MemoryEntry(const std::string& name, Bytes data, int level, bool run) {
    Entry e;
    e.name = name;
    // Taken before `data` is moved from below.
    e.size = data.size();
    e.level = level;
    e.run = run;
    std::shared_ptr<const Bytes> bytes = std::make_shared<const Bytes>(std::move(data));
    // The captured pointer keeps the bytes alive for the entry, its copies and open readers.
    e.open = [bytes] { return std::unique_ptr<EntryReader>(new MemoryReader(bytes)); };
    return e;
}

Entry ExactEntry(const std::string& name, Bytes data, int32_t method, int level, bool run) {
    Entry e = MemoryEntry(name, std::move(data), method == METHOD_STORED ? 0 : level, run);
    e.storeIfNotSmaller = false;
    return e;
}

}  // namespace pack
