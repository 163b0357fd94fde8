// SPDX-License-Identifier: Zlib
// Prints what the C++ cipher computes, for cipher_reference.py to compare with its
// own model. One request per input line, one answer line per request:
//
//   key <hex or -> <n>      ->  "<A> <B> <C> <n keystream bytes>" (registers after SetKey)
//   field <hex or ->        ->  "<result> <length> <40-byte field>" (EncipherPasswordField)
//   header <count> <hex>    ->  "<48 header bytes>" (EncodeHeader of an enciphered header)
//
// Keys go through SetKey as byte strings, so they may hold zero bytes; a key without
// zero bytes also goes through TransformBuffer, and the two must agree.
#include "archive/archive.h"
#include "crypto/crypto.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> FromHex(const std::string& text) {
    std::vector<unsigned char> out;
    if (text == "-") return out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back((unsigned char)std::stoul(text.substr(i, 2), nullptr, 16));
    return out;
}

std::string ToHex(const void* data, size_t n) {
    std::string out;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", ((const unsigned char*)data)[i]);
        out += buf;
    }
    return out;
}

std::string KeyAnswer(const std::vector<unsigned char>& key, int n) {
    CCrypto crypto;
    CKeyString keyString;
    keyString.Assign(key.data(), (int32_t)key.size());
    crypto.SetKey(keyString);
    char regs[40];
    std::snprintf(regs, sizeof regs, "%08x %08x %08x ", (unsigned)crypto.m_dwRegA,
                  (unsigned)crypto.m_dwRegB, (unsigned)crypto.m_dwRegC);
    std::vector<unsigned char> stream((size_t)n, 0);
    for (auto& byte : stream) crypto.TransformChar(&byte);

    if (key.empty() || std::memchr(key.data(), 0, key.size()) == nullptr) {
        const std::string text(key.begin(), key.end());
        std::vector<unsigned char> viaBuffer((size_t)n, 0);
        CCrypto other;
        other.TransformBuffer(text.c_str(), viaBuffer.data(), n, viaBuffer.data());
        if (viaBuffer != stream) return "TransformBuffer and TransformChar disagree";
    }
    return regs + ToHex(stream.data(), stream.size());
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string what, arg;
        in >> what >> arg;
        if (what == "key") {
            int n = 0;
            in >> n;
            std::cout << KeyAnswer(FromHex(arg), n) << "\n";
        } else if (what == "field") {
            const auto bytes = FromHex(arg);
            const std::string password(bytes.begin(), bytes.end());
            char field[40];
            std::memset(field, 0x5A, sizeof field);  // must be overwritten in full
            int32_t length = -1;
            const int ok = EncipherPasswordField(password.c_str(), field, &length);
            std::cout << ok << " " << length << " " << ToHex(field, sizeof field) << "\n";
        } else if (what == "header") {
            std::string hex;
            in >> hex;
            const auto bytes = FromHex(hex);
            const std::string password(bytes.begin(), bytes.end());
            ArchiveHeader header;
            std::memset(&header, 0, sizeof header);
            header.nCount = std::stoi(arg);
            EncipherPasswordField(password.c_str(), header.szPassword, &header.nPasswordLength);
            unsigned char raw[ARCHIVE_HEADER_SIZE];
            EncodeHeader(&header, raw);
            std::cout << ToHex(raw, sizeof raw) << "\n";
        } else {
            std::cout << "unknown request\n";
        }
    }
    return 0;
}
