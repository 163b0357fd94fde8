// SPDX-License-Identifier: Zlib
// Byte conventions shared by everything that reads or writes a setup or the
// program it rides in: numbers stored little-endian (a setup's, a program's, deflate's
// own), the big-endian ones of the zlib format (its check value), and the folding of
// the ASCII letters 'A' to 'Z' by which names and passwords compare. Header-only, so
// that the loader, the packer and the tests use the one definition.
#pragma once

#include <stdint.h>

inline uint16_t ReadLE16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

inline uint32_t ReadLE32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline uint64_t ReadLE64(const unsigned char* p) {
    return (uint64_t)ReadLE32(p) | ((uint64_t)ReadLE32(p + 4) << 32);
}

inline void WriteLE16(unsigned char* p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

inline void WriteLE32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

inline void WriteLE64(unsigned char* p, uint64_t v) {
    WriteLE32(p, (uint32_t)v);
    WriteLE32(p + 4, (uint32_t)(v >> 32));
}

// Big-endian, most significant byte first: the zlib format's Adler-32 trailer, and
// what the packer reads of other formats (a big-endian ELF header, PNG, SHA-256).
inline uint16_t ReadBE16(const unsigned char* p) { return (uint16_t)((p[0] << 8) | p[1]); }

inline uint32_t ReadBE32(const unsigned char* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

inline void WriteBE32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// 'A'-'Z' to 'a'-'z'; every other byte, those of 0x80 and above included, stays:
// the loader knows no code page's letters.
inline char FoldLetter(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }
