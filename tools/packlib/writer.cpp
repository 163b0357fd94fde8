#include "writer.h"
#include "../../crypto/crypto.h"

#include <algorithm>
#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <zlib.h>

namespace pack {

DeflateOutcome DeflateStream(int level, uint64_t limit,
                             const std::function<int64_t(uint8_t*, size_t)>& read,
                             const std::function<bool(const uint8_t*, size_t)>& write,
                             uint64_t* inBytes, uint64_t* outBytes) {
    *inBytes = 0;
    *outBytes = 0;
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (deflateInit(&s, level) != Z_OK) return DeflateOutcome::Failed;
    std::vector<uint8_t> in(DEFLATE_PIECE);
    std::vector<uint8_t> out(1u << 16);
    DeflateOutcome result = DeflateOutcome::Done;
    bool atEnd = false;
    while (result == DeflateOutcome::Done) {
        // A full piece unless the input ends, whatever sizes `read` delivers.
        size_t have = 0;
        while (!atEnd && have < DEFLATE_PIECE) {
            const int64_t n = read(in.data() + have, DEFLATE_PIECE - have);
            if (n < 0) {
                result = DeflateOutcome::Failed;
                break;
            }
            if (n == 0) atEnd = true;
            have += (size_t)n;
        }
        if (result != DeflateOutcome::Done) break;
        *inBytes += have;
        s.next_in = in.data();
        s.avail_in = (uInt)have;
        const int flush = atEnd ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            s.next_out = out.data();
            s.avail_out = (uInt)out.size();
            rc = deflate(&s, flush);
            if (rc == Z_STREAM_ERROR) {
                result = DeflateOutcome::Failed;
                break;
            }
            const size_t produced = out.size() - s.avail_out;
            if (produced == 0) continue;
            if (*outBytes + produced >= limit) {
                result = DeflateOutcome::TooBig;
                break;
            }
            if (!write(out.data(), produced)) {
                result = DeflateOutcome::Failed;
                break;
            }
            *outBytes += produced;
        } while (s.avail_out == 0);
        if (result == DeflateOutcome::Done && atEnd) {
            if (rc != Z_STREAM_END) result = DeflateOutcome::Failed;
            break;
        }
    }
    deflateEnd(&s);
    return result;
}

EntrySpec MakeEntry(const std::string& name, const Bytes& data, int32_t method, bool run) {
    EntrySpec e;
    e.name = name;
    e.data = data;
    e.method = method;
    e.storeIfNotSmaller = false;
    e.run = run;
    return e;
}

Bytes Deflate(const uint8_t* data, size_t size, int level) {
    size_t taken = 0;
    Bytes out;
    uint64_t inBytes = 0, outBytes = 0;
    const DeflateOutcome outcome = DeflateStream(
        level, UINT64_MAX,
        [&](uint8_t* buf, size_t cap) -> int64_t {
            const size_t n = std::min(cap, size - taken);
            if (n) std::memcpy(buf, data + taken, n);
            taken += n;
            return (int64_t)n;
        },
        [&](const uint8_t* p, size_t n) {
            out.insert(out.end(), p, p + n);
            return true;
        },
        &inBytes, &outBytes);
    if (outcome != DeflateOutcome::Done) return {};
    return out;
}

int64_t FindMarker(const Bytes& file) {
    uint32_t previous = 0;
    for (size_t off = 0; off + 4 <= file.size(); off += 4) {
        const uint32_t word = ReadLE32(&file[off]);
        if (word == ARCHIVE_MARKER && previous == ARCHIVE_MARKER) return (int64_t)off - 4;
        previous = word;
    }
    return -1;
}

bool PrepareStub(const Bytes& stub, Bytes* padded, std::string* error) {
    Bytes p = stub;
    while (p.size() % 4) p.push_back(0);
    if (FindMarker(p) >= 0) {
        *error = "the stub already carries an archive";
        return false;
    }
    if (p.size() >= 4 && ReadLE32(&p[p.size() - 4]) == ARCHIVE_MARKER) {
        *error = "the stub ends in the archive marker value";
        return false;
    }
    *padded = std::move(p);
    return true;
}

bool MakePasswordField(const std::string& password, ArchiveHeader* header, std::string* error) {
    std::memset(header->szPassword, 0, sizeof header->szPassword);
    header->nPasswordLength = 0;
    if (password.empty()) return true;
    if (password.size() > 39 || password.find('\0') != std::string::npos) {
        *error = "the password must be 1 to 39 bytes long";
        return false;
    }
    if (!EncipherPasswordField(password.c_str(), header->szPassword, &header->nPasswordLength)) {
        *error = "this password cannot be stored";
        return false;
    }
    return true;
}

ArchiveEntry MakeRecord(const std::string& name, uint32_t uncompressed, uint32_t stored,
                        int32_t method, bool run) {
    ArchiveEntry e;
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.szName, name.data(), std::min(name.size(), sizeof e.szName));
    e.nUncompressedSize = uncompressed;
    e.nStoredSize = stored;
    e.nMethod = method;
    e.bRun = run ? 1 : 0;
    return e;
}

void AppendArchive(Bytes* file, const ArchiveHeader& header, std::vector<ArchiveEntry> records,
                   const std::vector<Bytes>& data, bool fillOffsets) {
    const uint64_t markerAt = file->size();
    uint64_t dataAt = markerAt + 8 + ARCHIVE_HEADER_SIZE + (uint64_t)ARCHIVE_ENTRY_SIZE * records.size();
    if (fillOffsets) {
        for (size_t i = 0; i < records.size(); ++i) {
            records[i].nDataOffset = (uint32_t)dataAt;
            dataAt += records[i].nStoredSize;
        }
    }
    unsigned char word[4];
    WriteLE32(word, ARCHIVE_MARKER);
    file->insert(file->end(), word, word + 4);
    file->insert(file->end(), word, word + 4);
    unsigned char raw[ARCHIVE_ENTRY_SIZE];
    EncodeHeader(&header, raw);
    file->insert(file->end(), raw, raw + ARCHIVE_HEADER_SIZE);
    for (const ArchiveEntry& e : records) {
        EncodeEntry(&e, raw);
        file->insert(file->end(), raw, raw + ARCHIVE_ENTRY_SIZE);
    }
    for (const Bytes& d : data) file->insert(file->end(), d.begin(), d.end());
}

bool BuildSetup(const Bytes& stub, const std::vector<EntrySpec>& entries,
                const std::string& password, Bytes* out, std::string* error) {
    Bytes file;
    if (!PrepareStub(stub, &file, error)) return false;
    ArchiveHeader header;
    std::memset(&header, 0, sizeof header);
    if (!MakePasswordField(password, &header, error)) return false;
    header.nCount = (int32_t)entries.size();
    std::vector<ArchiveEntry> records;
    std::vector<Bytes> data;
    for (const EntrySpec& entry : entries) {
        int32_t method = entry.method;
        Bytes stored;
        if (method == METHOD_DEFLATE) {
            stored = Deflate(entry.data.data(), entry.data.size(), entry.level);
            if (entry.storeIfNotSmaller && stored.size() >= entry.data.size()) {
                method = METHOD_STORED;
                stored = entry.data;
            }
        } else {
            stored = entry.data;
        }
        records.push_back(MakeRecord(entry.name, (uint32_t)entry.data.size(), (uint32_t)stored.size(),
                                     method, entry.run));
        data.push_back(std::move(stored));
    }
    AppendArchive(&file, header, records, data);
    *out = std::move(file);
    return true;
}

bool SetupWriter::WriteAt(uint64_t offset, const void* data, size_t size, std::string* error) {
    out_->seekp((std::streamoff)offset);
    out_->write(static_cast<const char*>(data), (std::streamsize)size);
    if (!*out_) {
        *error = "cannot write the setup";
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
    directoryAt_ = markerAt + 8 + ARCHIVE_HEADER_SIZE;
    end_ = directoryAt_ + (uint64_t)ARCHIVE_ENTRY_SIZE * (uint64_t)count;
    if (end_ > MAX_SETUP_SIZE) {
        *error = "the setup would reach 4 GiB";
        return false;
    }
    Bytes head = paddedStub;
    unsigned char raw[ARCHIVE_HEADER_SIZE];
    WriteLE32(raw, ARCHIVE_MARKER);
    head.insert(head.end(), raw, raw + 4);
    head.insert(head.end(), raw, raw + 4);
    EncodeHeader(&header, raw);
    head.insert(head.end(), raw, raw + ARCHIVE_HEADER_SIZE);
    // The directory is written last; zeros hold its place.
    head.resize((size_t)end_, 0);
    return WriteAt(0, head.data(), head.size(), error);
}

bool SetupWriter::AddEntry(const std::string& name, std::istream& in, uint64_t size, int level,
                           bool run, const std::function<void(uint64_t)>& progress,
                           std::string* error) {
    if ((int32_t)records_.size() >= count_) {
        *error = "more entries than announced";
        return false;
    }
    if (name.empty() || name.size() >= (size_t)ARCHIVE_NAME_FIELD ||
        name.find('\0') != std::string::npos) {
        *error = "the name \"" + name + "\" does not fit the directory record";
        return false;
    }
    if (size > 0xFFFFFFFFull) {
        *error = name + " is 4 GiB or larger";
        return false;
    }
    const uint64_t start = end_;
    const std::streamoff inStart = in.tellg();
    if (inStart < 0) {
        *error = "cannot read " + name;
        return false;
    }
    out_->seekp((std::streamoff)start);
    if (!*out_) {
        *error = "cannot write the setup";
        return false;
    }

    // Reads up to `cap` bytes of the entry; -1 when its file ends early or fails.
    uint64_t taken = 0;
    bool shortRead = false;
    auto readEntry = [&](uint8_t* buf, size_t cap, bool report) -> int64_t {
        const size_t want = (size_t)std::min<uint64_t>(cap, size - taken);
        if (want == 0) return 0;
        in.read(reinterpret_cast<char*>(buf), (std::streamsize)want);
        const size_t got = (size_t)in.gcount();
        taken += got;
        if (got != want) {
            shortRead = !in.bad();
            return -1;
        }
        if (report && progress) progress(got);
        return (int64_t)got;
    };
    auto writeOut = [&](const uint8_t* p, size_t n) {
        out_->write(reinterpret_cast<const char*>(p), (std::streamsize)n);
        return (bool)*out_;
    };

    int32_t method = METHOD_STORED;
    uint64_t stored = 0;
    bool copyRaw = level == 0;
    bool deflateFailed = false;
    if (!copyRaw) {
        uint64_t inBytes = 0;
        const DeflateOutcome outcome = DeflateStream(
            level, size, [&](uint8_t* buf, size_t cap) { return readEntry(buf, cap, true); },
            writeOut, &inBytes, &stored);
        if (outcome == DeflateOutcome::Done) {
            method = METHOD_DEFLATE;
        } else if (outcome == DeflateOutcome::TooBig) {
            // Compression does not pay: the bytes go in as they are.
            copyRaw = true;
            in.clear();
            in.seekg(inStart);
            out_->seekp((std::streamoff)start);
            if (progress && taken < size) progress(size - taken);
            taken = 0;
        } else {
            deflateFailed = true;
        }
    }
    if (copyRaw) {
        std::vector<uint8_t> buf(DEFLATE_PIECE);
        stored = 0;
        for (;;) {
            const int64_t n = readEntry(buf.data(), buf.size(), level == 0);
            if (n <= 0 || !writeOut(buf.data(), (size_t)n)) break;
            stored += (uint64_t)n;
        }
    }
    if (shortRead || (!in.bad() && taken == size && in.peek() != std::char_traits<char>::eof())) {
        *error = name + " changed while it was read";
        return false;
    }
    if (in.bad()) {
        *error = "cannot read " + name;
        return false;
    }
    if (!*out_) {
        *error = "cannot write the setup";
        return false;
    }
    if (deflateFailed || taken != size || (method == METHOD_STORED && stored != size)) {
        *error = "cannot compress " + name;
        return false;
    }
    if (start + stored > MAX_SETUP_SIZE) {
        *error = "the setup would reach 4 GiB (at " + name + ")";
        return false;
    }
    ArchiveEntry record = MakeRecord(name, (uint32_t)size, (uint32_t)stored, method, run);
    record.nDataOffset = (uint32_t)start;
    records_.push_back(record);
    end_ = start + stored;
    return true;
}

bool SetupWriter::Finish(std::string* error) {
    if ((int32_t)records_.size() != count_) {
        *error = "fewer entries than announced";
        return false;
    }
    Bytes directory;
    directory.reserve(records_.size() * ARCHIVE_ENTRY_SIZE);
    unsigned char raw[ARCHIVE_ENTRY_SIZE];
    for (const ArchiveEntry& e : records_) {
        EncodeEntry(&e, raw);
        directory.insert(directory.end(), raw, raw + ARCHIVE_ENTRY_SIZE);
    }
    if (!directory.empty() && !WriteAt(directoryAt_, directory.data(), directory.size(), error))
        return false;
    out_->flush();
    if (!*out_) {
        *error = "cannot write the setup";
        return false;
    }
    return true;
}

}  // namespace pack
