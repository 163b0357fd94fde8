// SPDX-License-Identifier: Zlib
// Laying out setup archives and writing a setup in one pass; see writer.h.
#include "writer.h"
#include "errors.h"
#include "messages.h"
#include "../../crypto/crypto.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>

namespace pack {

bool PrepareStub(const Bytes& stub, Bytes* padded, std::string* error,
                 const std::function<std::string(uint64_t offset, uint64_t size)>& nameAt) {
    Bytes p = stub;
    while (p.size() % 4) p.push_back(0);
    const int64_t pair = FindMarker(p.data(), p.size());
    const bool endsInMarker = p.size() >= 4 && ReadLE32(&p[p.size() - 4]) == ARCHIVE_MARKER;
    if (nameAt && (pair >= 0 || endsInMarker)) {
        // The loader takes the first aligned marker pair for its archive: none may come before it.
        const uint64_t at = pair >= 0 ? (uint64_t)pair : p.size() - 4;
        *error = nameAt(at, pair >= 0 ? 8 : 4) + " holds the archive marker 0x12345678 where the loader would "
                 "take it for the start of the archive (at byte " + std::to_string(at) + " of the loader)";
        return false;
    }
    if (pair >= 0) {
        *error = "the stub already carries an archive";
        return false;
    }
    if (endsInMarker) {
        *error = "the stub ends in the archive marker value";
        return false;
    }
    *padded = std::move(p);
    return true;
}

bool MakePasswordField(const std::string& password, ArchiveHeader* header, std::string* error) {
    // Cleared before any check, so an empty or refused password leaves no earlier password in a
    // header that is used again.
    std::memset(header->szPassword, 0, sizeof header->szPassword);
    header->nPasswordLength = 0;
    if (password.empty()) return true;
    const std::string problem = PasswordProblem(password, PASSWORD_STORED);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    return EncipherPasswordField(password.c_str(), header->szPassword, &header->nPasswordLength) == 1;
}

ArchiveEntry MakeRecord(const std::string& name, uint32_t uncompressed, uint32_t stored,
                        int32_t method, bool run) {
    ArchiveEntry e;
    std::memset(&e, 0, sizeof e);
    // The zeros set above end a shorter name; one that fills the field is cut without a
    // terminating zero. nDataOffset stays 0 for the caller to fill.
    std::memcpy(e.szName, name.data(), std::min(name.size(), sizeof e.szName));
    e.nUncompressedSize = uncompressed;
    e.nStoredSize = stored;
    e.nMethod = method;
    e.bRun = run ? 1 : 0;
    return e;
}

void AppendArchiveHead(Bytes* file, const ArchiveHeader& header) {
    unsigned char raw[ARCHIVE_HEADER_SIZE];
    // The buffer serves twice: its first 4 bytes are appended two times as the marker pair, then
    // EncodeHeader fills it with the header.
    WriteLE32(raw, ARCHIVE_MARKER);
    file->insert(file->end(), raw, raw + 4);
    file->insert(file->end(), raw, raw + 4);
    EncodeHeader(&header, raw);
    file->insert(file->end(), raw, raw + ARCHIVE_HEADER_SIZE);
}

void AppendDirectory(Bytes* file, const std::vector<ArchiveEntry>& records) {
    unsigned char raw[ARCHIVE_ENTRY_SIZE];
    for (const ArchiveEntry& e : records) {
        EncodeEntry(&e, raw);
        file->insert(file->end(), raw, raw + ARCHIVE_ENTRY_SIZE);
    }
}

bool SetupWriter::WriteAt(uint64_t offset, const void* data, size_t size, std::string* error) {
    errno = 0;
    out_->seekp((std::streamoff)offset);
    out_->write(static_cast<const char*>(data), (std::streamsize)size);
    if (!*out_) {
        *error = WithReason("cannot write the setup", errno);
        return false;
    }
    return true;
}

bool SetupWriter::Begin(const Bytes& paddedStub, const ArchiveHeader& header, int32_t count,
                        std::string* error) {
    if (count < 0) {
        *error = "a negative number of entries";
        return false;
    }
    count_ = count;
    records_.clear();
    const uint64_t markerAt = paddedStub.size();
    directoryAt_ = DirectoryAt(markerAt);
    // Already the offset of the first entry's data, so a setup with no entries has its right size
    // without AddEntries.
    end_ = DataAt(markerAt, (uint64_t)count);
    if (end_ > MAX_SETUP_SIZE) {
        *error = "the setup would reach 4 GiB";
        return false;
    }
    Bytes head = paddedStub;
    AppendArchiveHead(&head, header);
    // The directory is written last; zeros hold its place.
    head.resize((size_t)end_, 0);
    return WriteAt(0, head.data(), head.size(), error);
}

namespace {

// Puts the compressed entries into the setup stream, each at the end of the one before.
class StreamSink : public EntrySink {
public:
    StreamSink(std::ostream* out, const std::vector<Entry>& entries, uint64_t start,
               const ProgressFn& progress)
        : entryStart_(start), out_(out), entries_(entries), progress_(progress) {
        for (const Entry& e : entries) total_ += e.size;
    }

    bool Write(const uint8_t* data, size_t size, std::string* error) override {
        if (entryStart_ + written_ + size > SetupWriter::MAX_SETUP_SIZE) {
            *error = "the setup would reach 4 GiB (at " + entries_[records_.size()].Label() + ")";
            return false;
        }
        errno = 0;
        out_->write(reinterpret_cast<const char*>(data), (std::streamsize)size);
        written_ += size;
        return Good(error);
    }

    bool Restart(std::string* error) override {
        errno = 0;
        out_->seekp((std::streamoff)entryStart_);
        written_ = 0;
        return Good(error);
    }

    // Takes entries strictly in order, and only if the reported size equals the bytes counted by
    // Write; otherwise the later offsets would be wrong. With entryStart_ at 1000 and 50 bytes
    // stored, the record gets offset 1000 and the next entry starts at 1050.
    bool EntryDone(size_t index, bool deflated, uint64_t storedSize, std::string* error) override {
        const Entry& e = entries_[index];
        if (index != records_.size() || storedSize != written_) {
            *error = "cannot compress " + e.Label();
            return false;
        }
        ArchiveEntry record = MakeRecord(e.name, (uint32_t)e.size, (uint32_t)storedSize,
                                         deflated ? METHOD_DEFLATE : METHOD_STORED, e.run);
        record.nDataOffset = (uint32_t)entryStart_;
        records_.push_back(record);
        entryStart_ += storedSize;
        written_ = 0;
        return true;
    }

    void Advance(uint64_t bytes) override {
        done_ += bytes;
        if (progress_) progress_(done_, total_);
    }

    uint64_t entryStart_;  // where the current entry's data begins
    std::vector<ArchiveEntry> records_;

private:
    // After a stream operation: errno holds the system's reason when it failed.
    bool Good(std::string* error) {
        if (*out_) return true;
        *error = WithReason("cannot write the setup", errno);
        return false;
    }

    std::ostream* out_;
    // Held by reference, like progress_, so both must outlive the sink.
    const std::vector<Entry>& entries_;
    uint64_t written_ = 0;
    const ProgressFn& progress_;
    uint64_t done_ = 0;   // input bytes compressed so far
    uint64_t total_ = 0;  // the entries' sizes
};

}  // namespace

bool SetupWriter::AddEntries(const std::vector<Entry>& entries, int threads, const ProgressFn& progress,
                             std::string* error) {
    if (records_.size() + entries.size() > (size_t)count_) {
        *error = "more entries than announced";
        return false;
    }
    for (const Entry& e : entries) {
        if (e.name.empty() || e.name.size() >= (size_t)ARCHIVE_NAME_FIELD ||
            e.name.find('\0') != std::string::npos) {
            *error = "the name \"" + e.name + "\" does not fit the directory record";
            return false;
        }
        if (e.size > 0xFFFFFFFFull) {
            *error = e.Label() + " is 4 GiB or larger";
            return false;
        }
    }
    errno = 0;
    out_->seekp((std::streamoff)end_);
    if (!*out_) {
        *error = WithReason("cannot write the setup", errno);
        return false;
    }
    StreamSink sink(out_, entries, end_, progress);
    if (!CompressEntries(entries, threads, &sink, error)) {
        if (error->empty()) *error = "cannot write the setup";
        return false;
    }
    if (sink.records_.size() != entries.size()) {
        *error = "cannot compress the entries";
        return false;
    }
    records_.insert(records_.end(), sink.records_.begin(), sink.records_.end());
    end_ = sink.entryStart_;
    return true;
}

bool SetupWriter::Finish(std::string* error) {
    if ((int32_t)records_.size() != count_) {
        *error = "fewer entries than announced";
        return false;
    }
    Bytes directory;
    directory.reserve(records_.size() * ARCHIVE_ENTRY_SIZE);
    AppendDirectory(&directory, records_);
    if (!directory.empty() && !WriteAt(directoryAt_, directory.data(), directory.size(), error))
        return false;
    errno = 0;
    out_->flush();
    if (!*out_) {
        *error = WithReason("cannot write the setup", errno);
        return false;
    }
    return true;
}

}  // namespace pack
