// SPDX-License-Identifier: Zlib
// The stream cipher of the password field, and its key string.
#include "crypto.h"

#include "../platform/platform.h"

#include <string.h>

// ---- Every fixed value of the cipher ------------------------------------------------
// They belong to the archive format: an archive written with other values cannot be
// read. The start values and taps give each register a cycle of tens of millions of
// steps from the registers that these keys load, and the keystream of either key
// repeats nowhere in its first 64 KiB.
const uint32_t CRYPTO_START_A = 0xB4C07713u;
const uint32_t CRYPTO_START_B = 0x8FF52D13u;
const uint32_t CRYPTO_START_C = 0x90428332u;
const uint32_t CRYPTO_TAP_A = 0x77AE0BF3u;
const uint32_t CRYPTO_TAP_B = 0x837DA842u;
const uint32_t CRYPTO_TAP_C = 0xDC4037D3u;
const uint32_t CRYPTO_ZERO_MASK_A = 0x7FFFFFFFu;
const uint32_t CRYPTO_ZERO_MASK_B = 0x3FFFFFFFu;
const uint32_t CRYPTO_ZERO_MASK_C = 0x0FFFFFFFu;
const uint32_t CRYPTO_ONE_MASK_A = 0x80000000u;
const uint32_t CRYPTO_ONE_MASK_B = 0xC0000000u;
const uint32_t CRYPTO_ONE_MASK_C = 0xF0000000u;
const char CRYPTO_DEFAULT_KEY[] = "aR2s-7!XPxNg";
const char PASSWORD_FIELD_KEY[] = ".FdRhkYRsHTX-";

static_assert(sizeof CRYPTO_DEFAULT_KEY == CRYPTO_KEY_CHARS + 1, "default key: 12 characters");
static_assert(sizeof PASSWORD_FIELD_KEY == 14, "password field key: 13 characters");

// ---- CKeyString ---------------------------------------------------------------------

CKeyString::CKeyString() : m_pData(m_inline), m_pHeap(nullptr), m_nLength(0) {}

CKeyString::~CKeyString() { Clear(); }

void CKeyString::Clear() {
    if (m_pHeap) LoaderFree(m_pHeap);
    m_pHeap = nullptr;
    m_pData = m_inline;
    m_nLength = 0;
}

int CKeyString::Assign(const void* bytes, int32_t length) {
    if (!bytes || length < 0) length = 0;
    if (length <= KEY_INLINE_BYTES) {
        // memmove: the bytes may be this string's own.
        if (length > 0) memmove(m_inline, bytes, (size_t)length);
        if (m_pHeap) LoaderFree(m_pHeap);
        m_pHeap = nullptr;
        m_pData = m_inline;
        m_nLength = length;
        return 1;
    }
    unsigned char* block = (unsigned char*)LoaderAlloc((size_t)length);
    if (!block) {
        Clear();
        return 0;
    }
    memcpy(block, bytes, (size_t)length);  // before the old block goes: it may be the source
    if (m_pHeap) LoaderFree(m_pHeap);
    m_pHeap = block;
    m_pData = block;
    m_nLength = length;
    return 1;
}

int CKeyString::Assign(const CKeyString& other) {
    if (&other == this) return 1;
    return Assign(other.m_pData, other.m_nLength);
}

void CKeyString::Refer(const void* bytes, int32_t length) {
    Clear();
    if (!bytes || length <= 0) return;
    m_pData = (const unsigned char*)bytes;
    m_nLength = length;
}

// ---- CCrypto ------------------------------------------------------------------------

namespace {

// One step of a register. Bit 0 set: the register is XOR-ed with the tap mask
// shifted right by one (the register itself is not shifted) and its top bits set;
// the step gives 1. Bit 0 clear: the register is shifted right and its top bits
// cleared; the step gives 0.
inline uint32_t StepRegister(uint32_t* pReg, uint32_t tap, uint32_t zeroMask, uint32_t oneMask) {
    if (*pReg & 1u) {
        *pReg = (*pReg ^ (tap >> 1)) | oneMask;
        return 1;
    }
    *pReg = (*pReg >> 1) & zeroMask;
    return 0;
}

// Four key characters, each sign-extended to 32 bits, OR-ed in behind an 8-bit shift:
// a character of 0x80 or more turns every byte loaded before it into 0xFF.
inline uint32_t LoadRegister(const unsigned char* chars) {
    uint32_t reg = 0;
    for (int i = 0; i < 4; ++i) reg = (reg << 8) | (uint32_t)(int32_t)(signed char)chars[i];
    return reg;
}

}  // namespace

CCrypto::CCrypto()
    : m_dwRegA(CRYPTO_START_A), m_dwRegB(CRYPTO_START_B), m_dwRegC(CRYPTO_START_C),
      m_dwTapA(CRYPTO_TAP_A), m_dwTapB(CRYPTO_TAP_B), m_dwTapC(CRYPTO_TAP_C),
      m_dwZeroMaskA(CRYPTO_ZERO_MASK_A), m_dwZeroMaskB(CRYPTO_ZERO_MASK_B),
      m_dwZeroMaskC(CRYPTO_ZERO_MASK_C), m_dwOneMaskA(CRYPTO_ONE_MASK_A),
      m_dwOneMaskB(CRYPTO_ONE_MASK_B), m_dwOneMaskC(CRYPTO_ONE_MASK_C) {}

CCrypto::~CCrypto() { m_strKey.Clear(); }

void CCrypto::SetKey(const CKeyString& key) {
    // The working copy: the first 12 characters, a shorter key repeated (character j
    // is character j mod n), the default key in place of an empty one.
    const unsigned char* src = key.Data();
    int32_t n = key.Length();
    if (n <= 0) {
        src = (const unsigned char*)CRYPTO_DEFAULT_KEY;
        n = CRYPTO_KEY_CHARS;
    }
    unsigned char work[CRYPTO_KEY_CHARS];
    for (int32_t j = 0; j < CRYPTO_KEY_CHARS; ++j) work[j] = src[j < n ? j : j % n];

    m_dwRegA = LoadRegister(work + 0);
    m_dwRegB = LoadRegister(work + 4);
    m_dwRegC = LoadRegister(work + 8);
    if (m_dwRegA == 0) m_dwRegA = CRYPTO_START_A;
    if (m_dwRegB == 0) m_dwRegB = CRYPTO_START_B;
    if (m_dwRegC == 0) m_dwRegC = CRYPTO_START_C;

    // Only a key longer than the inline buffer can fail to be kept; the registers
    // above do not depend on it.
    m_strKey.Assign(key);
}

void CCrypto::TransformChar(unsigned char* p) {
    // b and c start from the registers' current bit 0 at every byte.
    uint32_t b = m_dwRegB & 1u;
    uint32_t c = m_dwRegC & 1u;
    uint32_t k = 0;
    for (int i = 0; i < 8; ++i) {
        if (StepRegister(&m_dwRegA, m_dwTapA, m_dwZeroMaskA, m_dwOneMaskA))
            b = StepRegister(&m_dwRegB, m_dwTapB, m_dwZeroMaskB, m_dwOneMaskB);
        else
            c = StepRegister(&m_dwRegC, m_dwTapC, m_dwZeroMaskC, m_dwOneMaskC);
        k = ((k << 1) | (b ^ c)) & 0xFFu;
    }
    *p = (unsigned char)(*p ^ k);
}

void CCrypto::TransformBuffer(const char* key, const void* input, int32_t count, void* output) {
    // The key is only referred to: making it into a string can then never fail.
    CKeyString keyString;
    if (key) keyString.Refer(key, (int32_t)strlen(key));
    SetKey(keyString);
    if (count <= 0) return;
    const unsigned char* in = (const unsigned char*)input;
    unsigned char* out = (unsigned char*)output;
    for (int32_t i = 0; i < count; ++i) {
        unsigned char byte = in[i];
        TransformChar(&byte);
        out[i] = byte;
    }
}
