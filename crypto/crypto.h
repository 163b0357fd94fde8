// SPDX-License-Identifier: Zlib
// The stream cipher that hides the password stored in an archive header.
//
// Three 32-bit registers A, B and C: at every step A decides whether B or C steps,
// and the keystream bit is the XOR of the bits last given by B and C. Eight steps
// make one keystream byte, XOR-ed onto the data byte, so enciphering and
// deciphering are the same operation. The first 12 characters of the key load the
// registers. Every value below is part of the archive format: whatever writes
// archives must use the same ones (docs/format.md).
#pragma once

#include "../archive/archive.h"

#include <stdint.h>

// ---- The fixed values of the cipher -------------------------------------------------
// Their values are set in one block at the top of crypto.cpp.

// Register start values: put in by the constructor, and put back by SetKey into a
// register that the key leaves at 0. None is 0.
extern const uint32_t CRYPTO_START_A, CRYPTO_START_B, CRYPTO_START_C;

// Tap masks. Each has bit 1 set: in a 1-step the register is XOR-ed with the mask
// shifted right by one, which clears bit 0 again; without bit 1 a register whose
// bit 0 is 1 would give 1 at every step from then on.
extern const uint32_t CRYPTO_TAP_A, CRYPTO_TAP_B, CRYPTO_TAP_C;

// AND-ed into a register after a 0-step (they clear its top 1, 2 and 4 bits), and
// OR-ed into it after a 1-step (they set the same bits).
extern const uint32_t CRYPTO_ZERO_MASK_A, CRYPTO_ZERO_MASK_B, CRYPTO_ZERO_MASK_C;
extern const uint32_t CRYPTO_ONE_MASK_A, CRYPTO_ONE_MASK_B, CRYPTO_ONE_MASK_C;

// Characters of a key that load the registers; a shorter key is repeated.
const int CRYPTO_KEY_CHARS = 12;

// The key used in place of an empty one: 12 ASCII characters.
extern const char CRYPTO_DEFAULT_KEY[];

// The key of the header's password field: 13 ASCII characters, the 13th without
// effect. Its first keystream byte is a control character (0x01 to 0x1F), so no
// password that can be typed enciphers to a field that begins with a zero byte.
extern const char PASSWORD_FIELD_KEY[];

// ---- Key string ---------------------------------------------------------------------

// A byte string of explicit length that may hold any byte, zeros included. Up to
// KEY_INLINE_BYTES bytes live inside the object; a longer copy takes a block from
// LoaderAlloc. A string may also refer to bytes that its owner keeps alive, which
// costs nothing and cannot fail. Not copyable: use Assign.
class CKeyString {
public:
    static const int32_t KEY_INLINE_BYTES = 64;

    CKeyString();
    ~CKeyString();
    CKeyString(const CKeyString&) = delete;
    CKeyString& operator=(const CKeyString&) = delete;

    // Copies `length` bytes (a negative length or null bytes count as empty).
    // Returns 1, or 0 when no block could be allocated; the string is then empty.
    int Assign(const void* bytes, int32_t length);
    int Assign(const CKeyString& other);

    // Refers to `length` bytes owned by the caller, without copying them.
    void Refer(const void* bytes, int32_t length);

    // Makes the string empty and gives back a block it owns.
    void Clear();

    const unsigned char* Data() const { return m_pData; }
    int32_t Length() const { return m_nLength; }

private:
    const unsigned char* m_pData;  // m_inline, m_pHeap or the referred bytes
    unsigned char* m_pHeap;        // owned block, or null
    int32_t m_nLength;
    unsigned char m_inline[KEY_INLINE_BYTES];
};

// ---- The cipher ---------------------------------------------------------------------

// The state is open so that tests and archive writers can check it; only SetKey and
// TransformChar change it.
class CCrypto {
public:
    CCrypto();
    virtual ~CCrypto();
    CCrypto(const CCrypto&) = delete;
    CCrypto& operator=(const CCrypto&) = delete;

    // Loads the registers from the first 12 characters of `key` (repeated when it is
    // shorter, CRYPTO_DEFAULT_KEY when it is empty), each character sign-extended.
    // A register left at 0 gets its start value. The registers are taken from the
    // argument itself, so the keystream is right even when m_strKey cannot hold a
    // copy of a long key (m_strKey is then empty).
    void SetKey(const CKeyString& key);

    // XORs the next keystream byte onto *p.
    void TransformChar(unsigned char* p);

    // Keys the object with `key` (NUL-terminated; null is the empty key), then
    // transforms `count` bytes from `input` to `output` (nothing when count <= 0).
    // `output` may equal `input`; otherwise the two must not overlap.
    void TransformBuffer(const char* key, const void* input, int32_t count, void* output);

    CKeyString m_strKey;  // the key last given to SetKey, as given
    uint32_t m_dwRegA, m_dwRegB, m_dwRegC;
    uint32_t m_dwTapA, m_dwTapB, m_dwTapC;
    uint32_t m_dwZeroMaskA, m_dwZeroMaskB, m_dwZeroMaskC;
    uint32_t m_dwOneMaskA, m_dwOneMaskB, m_dwOneMaskC;
};

// ---- The password's rules -----------------------------------------------------------

// The most bytes a password has: the loader's box takes no more, and the header's
// field keeps its terminator.
const int32_t PASSWORD_MAX_LENGTH = ARCHIVE_PASSWORD_FIELD - 1;

// The uses of a password, each with the rules of the one before and more:
//   PASSWORD_TYPED     typed into the loader's box: at most 39 bytes, no NUL;
//   PASSWORD_STORED    stored in a header: also not empty, and enciphering to a field
//                      that does not begin with zero (that would read as no password);
//   PASSWORD_PORTABLE  stored by the packer: also printable ASCII only (0x20 to 0x7E),
//                      the bytes that every code page types the same.
const int32_t PASSWORD_TYPED = 1;
const int32_t PASSWORD_STORED = 2;
const int32_t PASSWORD_PORTABLE = 3;

// Why a password cannot be used (PasswordRefusal), each with its words.
const int32_t PASSWORD_OK = 0;
const int32_t PASSWORD_EMPTY = 1;
const int32_t PASSWORD_TOO_LONG = 2;
const int32_t PASSWORD_NUL = 3;
const int32_t PASSWORD_CONTROL = 4;
const int32_t PASSWORD_NOT_ASCII = 5;
const int32_t PASSWORD_UNSTORABLE = 6;
const int32_t PASSWORD_REFUSALS = 7;  // the number of codes

// Why the `length` bytes at `password` cannot serve `use`, or PASSWORD_OK. *pAt (when
// not null) gets the index of the byte at fault, where one is.
int32_t PasswordRefusal(const char* password, int32_t length, int32_t use, int32_t* pAt);
// The words for a reason ("the password is empty"); "" for PASSWORD_OK.
const char* PasswordRefusalText(int32_t refusal);

// ---- For writers of archives --------------------------------------------------------

// Fills the 40-byte password field of an archive header: `password` enciphered under
// PASSWORD_FIELD_KEY, then zeros; *pLength (when pLength is not null) gets the
// password's length. Returns 1, or 0 when the password is null or PasswordRefusal
// refuses it for PASSWORD_STORED (empty, longer than 39 bytes, or enciphering to a
// field that begins with zero, which a reader would take for an unprotected
// archive); on failure the field is all zeros and *pLength 0.
int EncipherPasswordField(const char* password, char field[ARCHIVE_PASSWORD_FIELD], int32_t* pLength);

// ---- The password of a protected archive (password.cpp)

// Reads the 48-byte header with one ReadFile (bytes not delivered read as zero) and,
// when the stored password field begins with a non-zero byte and nPasswordLength is
// above 0, deciphers that many bytes of it in place (never more than its 40).
void ReadArchiveHeader(CSetupArchive* archive, ArchiveHeader* pHeader);
// Stores the typed text (null: empty) in m_szPassword: at most 39 characters, with
// 'A'-'Z' lower-cased. A null archive is ignored.
void SetArchivePassword(CSetupArchive* archive, const char* text);
// Whether the typed password matches the header's, 'A'-'Z' folded to 'a'-'z'.
// Neither side is read past its 40-byte field.
int ArchivePasswordMatches(const char typed[ARCHIVE_PASSWORD_FIELD], const char stored[ARCHIVE_PASSWORD_FIELD]);
// Non-zero when the header, as ReadArchiveHeader left it, carries a password: its
// deciphered szPassword is a non-empty string (the first byte is not zero).
int ArchiveIsProtected(const ArchiveHeader* pHeader);
