// SPDX-License-Identifier: Zlib
// Small ELF programs made from nothing, for the ELF reader's tests and the seeds of
// its fuzz target: a header, one PT_LOAD over the whole file, a PT_INTERP, a
// PT_DYNAMIC whose entries name libraries (DT_NEEDED), the string table, PIE flags
// and version needs (DT_VERNEED), in either class and byte order. What it returns
// says where each part lies, so that a test can damage one field.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace elftest {

using Bytes = std::vector<uint8_t>;

struct Shape {
    bool is64 = true;
    bool big = false;
    uint16_t type = 3;     // ET_DYN
    uint16_t machine = 62; // x86-64
    std::string interpreter = "/lib64/ld-linux-x86-64.so.2";  // "": no PT_INTERP
    bool dynamic = true;                                      // a PT_DYNAMIC
    bool pie = true;                                          // DT_FLAGS_1 DF_1_PIE
    bool dynamicFirst = false;  // the dynamic section before the tables it points into, not after
    std::vector<std::string> needed = {"libm.so.6", "libc.so.6"};
    // Each library and the versions asked of it (DT_VERNEED); none: no DT_VERNEED.
    std::vector<std::pair<std::string, std::vector<std::string>>> versions = {
        {"libm.so.6", {"GLIBC_2.29"}},
        {"libc.so.6", {"GLIBC_2.2.5", "GLIBC_2.34", "GLIBC_2.4", "GLIBC_PRIVATE", "GLIBC_ABI_DT_RELR"}}};
};

// The program and where its parts lie (file offsets; the segment maps offset X at
// address BASE + X).
struct Built {
    Bytes bytes;
    uint64_t phoff = 0, phentsize = 0;
    uint64_t interpAt = 0, strtabAt = 0, strtabSize = 0, verneedAt = 0, dynamicAt = 0, dynamicSize = 0;
    static const uint64_t BASE = 0x10000;
    // The tag's entry in the dynamic section (its file offset), or 0.
    std::vector<std::pair<uint64_t, uint64_t>> dynamicEntries;  // tag, offset of the entry
    uint64_t EntryOf(uint64_t tag) const {
        for (const auto& e : dynamicEntries)
            if (e.first == tag) return e.second;
        return 0;
    }
};

class Writer {
public:
    Writer(Bytes* b, bool big, bool is64) : b_(b), big_(big), is64_(is64) {}
    void Put(uint64_t at, uint64_t v, int n) {
        if (b_->size() < at + n) b_->resize(at + n);
        for (int i = 0; i < n; ++i) (*b_)[at + (big_ ? n - 1 - i : i)] = (uint8_t)(v >> (8 * i));
    }
    void U16(uint64_t at, uint64_t v) { Put(at, v, 2); }
    void U32(uint64_t at, uint64_t v) { Put(at, v, 4); }
    void Word(uint64_t at, uint64_t v) { Put(at, v, is64_ ? 8 : 4); }

private:
    Bytes* b_;
    bool big_, is64_;
};

inline Built Build(const Shape& s) {
    Built out;
    Bytes& b = out.bytes;
    Writer w(&b, s.big, s.is64);
    const uint64_t header = s.is64 ? 64 : 52, ph = s.is64 ? 56 : 32, word = s.is64 ? 8 : 4;
    const int phnum = 1 + (s.interpreter.empty() ? 0 : 1) + (s.dynamic ? 1 : 0);
    b.assign(header + ph * phnum, 0);
    out.phoff = header;
    out.phentsize = ph;
    // The dynamic section's room: its entries are written once the tables are.
    const uint64_t entries = s.dynamic ? s.needed.size() + 2 + (s.pie ? 1 : 0) + (s.versions.empty() ? 0 : 2) + 1 : 0;
    auto reserveDynamic = [&]() {
        out.dynamicAt = b.size();
        out.dynamicSize = entries * 2 * word;
        b.resize(b.size() + out.dynamicSize, 0);
    };
    if (s.dynamicFirst) reserveDynamic();

    // The interpreter's name, then the string table.
    out.interpAt = b.size();
    if (!s.interpreter.empty()) b.insert(b.end(), s.interpreter.c_str(), s.interpreter.c_str() + s.interpreter.size() + 1);
    out.strtabAt = b.size();
    b.push_back(0);
    auto addString = [&](const std::string& t) {
        const uint64_t at = b.size() - out.strtabAt;
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
        return at;
    };
    std::vector<uint64_t> neededAt;
    for (const std::string& n : s.needed) neededAt.push_back(addString(n));
    std::vector<std::pair<uint64_t, std::vector<uint64_t>>> versionAt;
    for (const auto& v : s.versions) {
        versionAt.push_back({addString(v.first), {}});
        for (const std::string& name : v.second) versionAt.back().second.push_back(addString(name));
    }
    out.strtabSize = b.size() - out.strtabAt;
    while (b.size() % 8) b.push_back(0);

    // Version needs: each Verneed followed by its Vernaux, 16 bytes each.
    out.verneedAt = b.size();
    for (size_t i = 0; i < versionAt.size(); ++i) {
        const uint64_t at = b.size();
        const size_t count = versionAt[i].second.size();
        b.resize(at + 16 * (1 + count), 0);
        w.U16(at, 1);
        w.U16(at + 2, count);
        w.U32(at + 4, versionAt[i].first);
        w.U32(at + 8, 16);
        w.U32(at + 12, i + 1 < versionAt.size() ? 16 * (1 + count) : 0);
        for (size_t j = 0; j < count; ++j) {
            const uint64_t a = at + 16 * (1 + j);
            w.U32(a + 8, versionAt[i].second[j]);
            w.U32(a + 12, j + 1 < count ? 16 : 0);
        }
    }

    // The dynamic section.
    if (!s.dynamicFirst) reserveDynamic();
    uint64_t next = out.dynamicAt;
    auto dyn = [&](uint64_t tag, uint64_t value) {
        w.Word(next, tag);
        w.Word(next + word, value);
        out.dynamicEntries.push_back({tag, next});
        next += 2 * word;
    };
    if (s.dynamic) {
        for (uint64_t n : neededAt) dyn(1, n);
        dyn(5, Built::BASE + out.strtabAt);
        dyn(10, out.strtabSize);
        if (s.pie) dyn(0x6ffffffb, 0x08000001);
        if (!s.versions.empty()) {
            dyn(0x6ffffffe, Built::BASE + out.verneedAt);
            dyn(0x6fffffff, s.versions.size());
        }
        dyn(0, 0);
    }

    // The header and the program headers, now that the sizes are known.
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F';
    b[4] = s.is64 ? 2 : 1;
    b[5] = s.big ? 2 : 1;
    b[6] = 1;
    w.U16(16, s.type);
    w.U16(18, s.machine);
    w.U32(20, 1);
    w.Word(s.is64 ? 32 : 28, header);  // e_phoff
    w.U16(s.is64 ? 52 : 40, header);   // e_ehsize
    w.U16(s.is64 ? 54 : 42, ph);
    w.U16(s.is64 ? 56 : 44, phnum);
    auto phdr = [&](int i, uint32_t type, uint64_t offset, uint64_t size) {
        const uint64_t at = header + ph * i;
        w.U32(at, type);
        w.Word(at + (s.is64 ? 8 : 4), offset);
        w.Word(at + (s.is64 ? 16 : 8), Built::BASE + offset);
        w.Word(at + (s.is64 ? 24 : 12), Built::BASE + offset);
        w.Word(at + (s.is64 ? 32 : 16), size);
        w.Word(at + (s.is64 ? 40 : 20), size);
    };
    int i = 0;
    phdr(i++, 1, 0, b.size());
    if (!s.interpreter.empty()) phdr(i++, 3, out.interpAt, s.interpreter.size() + 1);
    if (s.dynamic) phdr(i++, 2, out.dynamicAt, out.dynamicSize);
    return out;
}

}  // namespace elftest
