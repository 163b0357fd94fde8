#include "writer.h"
#include "../../crypto/crypto.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace pack {

Bytes Deflate(const uint8_t* data, size_t size, int level) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (deflateInit(&s, level) != Z_OK) return {};
    Bytes out(deflateBound(&s, (uLong)size));
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = (uInt)size;
    s.next_out = out.data();
    s.avail_out = (uInt)out.size();
    const int rc = deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    if (rc != Z_STREAM_END) return {};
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
    for (const EntrySpec& spec : entries) {
        int32_t method = spec.method;
        Bytes stored;
        if (method == METHOD_DEFLATE) {
            stored = Deflate(spec.data.data(), spec.data.size(), spec.level);
            if (spec.storeIfNotSmaller && stored.size() >= spec.data.size()) {
                method = METHOD_STORED;
                stored = spec.data;
            }
        } else {
            stored = spec.data;
        }
        records.push_back(MakeRecord(spec.name, (uint32_t)spec.data.size(), (uint32_t)stored.size(),
                                     method, spec.run));
        data.push_back(std::move(stored));
    }
    AppendArchive(&file, header, records, data);
    *out = std::move(file);
    return true;
}

}  // namespace pack
