#include "executable.h"

#include <cstring>

namespace pack {

namespace {

uint32_t Le16(const Bytes& b, size_t at) { return at + 2 <= b.size() ? ReadLE16(&b[at]) : 0; }

uint32_t Le32(const Bytes& b, size_t at) { return at + 4 <= b.size() ? ReadLE32(&b[at]) : 0; }

// The Windows machine type of a PE file, or 0.
uint32_t PeMachine(const Bytes& head) {
    if (head.size() < 64 || head[0] != 'M' || head[1] != 'Z') return 0;
    const uint32_t pe = Le32(head, 0x3C);
    if ((uint64_t)pe + 6 > head.size() || std::memcmp(&head[pe], "PE\0\0", 4) != 0) return 0;
    return Le16(head, pe + 4);
}

bool IsElf(const Bytes& head) {
    return head.size() >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

}  // namespace

std::string DescribeExecutable(const Bytes& head) {
    switch (PeMachine(head)) {
    case 0x8664: return "Windows x64 program";
    case 0x014C: return "Windows x86 program";
    case 0: break;
    default: return "Windows program";
    }
    return IsElf(head) ? "Linux program" : "";
}

std::string TargetOfExecutable(const Bytes& head) {
    switch (PeMachine(head)) {
    case 0x8664: return "win64";
    case 0x014C: return "win32";
    default: break;
    }
    return IsElf(head) ? "native" : "";
}

}  // namespace pack
