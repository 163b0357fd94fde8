// The password of a protected archive: reading the header with its deciphered
// password, the typed password, and their comparison.
#include "crypto.h"

#include "../archive/archive.h"

#include <string.h>

namespace {

// Only 'A' to 'Z' are folded: bytes of 0x80 and more are never letters here.
inline unsigned char FoldCase(unsigned char ch) {
    return (ch >= 'A' && ch <= 'Z') ? (unsigned char)(ch - 'A' + 'a') : ch;
}

}  // namespace

void ReadArchiveHeader(CSetupArchive* archive, ArchiveHeader* pHeader) {
    if (!archive || !pHeader) return;

    // One read; a failed or short one is not looked at: the bytes it did not deliver
    // stay zero, so a header read from nothing has no entries and no password.
    unsigned char raw[ARCHIVE_HEADER_SIZE];
    memset(raw, 0, sizeof raw);
    DWORD got = 0;
    ReadFile(archive->m_hFile, raw, ARCHIVE_HEADER_SIZE, &got, nullptr);
    DecodeHeader(raw, pHeader);

    // A field that begins with zero as stored is an archive without password, and a
    // length of 0 or less leaves the field as stored.
    if (pHeader->szPassword[0] == 0) return;
    if (pHeader->nPasswordLength <= 0) return;

    // A length beyond the field is cut to the field.
    int32_t count = pHeader->nPasswordLength;
    if (count > ARCHIVE_PASSWORD_FIELD) count = ARCHIVE_PASSWORD_FIELD;
    CCrypto crypto;
    crypto.TransformBuffer(PASSWORD_FIELD_KEY, pHeader->szPassword, count, pHeader->szPassword);
}

void SetArchivePassword(CSetupArchive* archive, const char* text) {
    if (!archive) return;
    char* dest = archive->m_szPassword;
    memset(dest, 0, ARCHIVE_PASSWORD_FIELD);
    if (!text) return;
    // At most 39 characters, so the terminator always fits.
    for (int i = 0; i < ARCHIVE_PASSWORD_FIELD - 1 && text[i]; ++i)
        dest[i] = (char)FoldCase((unsigned char)text[i]);
}

int ArchivePasswordMatches(const char typed[40], const char stored[40]) {
    if (!typed || !stored) return 0;
    for (int i = 0; i < ARCHIVE_PASSWORD_FIELD; ++i) {
        const unsigned char a = FoldCase((unsigned char)typed[i]);
        const unsigned char b = FoldCase((unsigned char)stored[i]);
        if (a != b) return 0;
        if (a == 0) return 1;
    }
    // Neither field holds a terminator: their 40 bytes are all there is to compare.
    return 1;
}

int ArchiveIsProtected(const ArchiveHeader* pHeader) {
    return pHeader && pHeader->szPassword[0] != 0;
}

int EncipherPasswordField(const char* password, char field[40], int32_t* pLength) {
    if (pLength) *pLength = 0;
    if (!field) return 0;
    memset(field, 0, ARCHIVE_PASSWORD_FIELD);
    if (!password) return 0;
    int32_t length = 0;
    while (length < ARCHIVE_PASSWORD_FIELD && password[length]) ++length;
    if (length == 0 || length > ARCHIVE_PASSWORD_FIELD - 1) return 0;

    memcpy(field, password, (size_t)length);
    CCrypto crypto;
    crypto.TransformBuffer(PASSWORD_FIELD_KEY, field, length, field);
    if (field[0] == 0) {
        memset(field, 0, ARCHIVE_PASSWORD_FIELD);
        return 0;
    }
    if (pLength) *pLength = length;
    return 1;
}
