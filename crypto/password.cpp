// SPDX-License-Identifier: Zlib
// The password of a protected archive: reading the header with its deciphered
// password, the typed password, and their comparison.
#include "crypto.h"

#include "../archive/archive.h"

#include <string.h>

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
    for (int i = 0; i < PASSWORD_MAX_LENGTH && text[i]; ++i) dest[i] = FoldLetter(text[i]);
}

int ArchivePasswordMatches(const char typed[ARCHIVE_PASSWORD_FIELD], const char stored[ARCHIVE_PASSWORD_FIELD]) {
    if (!typed || !stored) return 0;
    for (int i = 0; i < ARCHIVE_PASSWORD_FIELD; ++i) {
        const char a = FoldLetter(typed[i]);
        const char b = FoldLetter(stored[i]);
        if (a != b) return 0;
        if (a == 0) return 1;
    }
    // Neither field holds a terminator: their 40 bytes are all there is to compare.
    return 1;
}

int ArchiveIsProtected(const ArchiveHeader* pHeader) {
    return pHeader && pHeader->szPassword[0] != 0;
}

namespace {

// The words of each reason, in the order of the codes. The words are held in the
// table itself, so that a program that never asks for them (the loader) does not
// carry them. PASSWORD_TOO_LONG's words give the limit as a number.
static_assert(PASSWORD_MAX_LENGTH == 39, "PASSWORD_TOO_LONG's words name the limit");
const char kPasswordText[PASSWORD_REFUSALS][136] = {
    "",
    "the password is empty",
    "a password has at most 39 bytes (the loader's box takes no more)",
    "the password holds a NUL byte",
    "the password holds a control character, which cannot be typed into the password box",
    "the password holds a byte outside ASCII; the loader compares the bytes typed in the "
    "Windows ANSI code page, so use printable ASCII only",
    "this password cannot be stored: it enciphers to a field that begins with a zero byte, "
    "which reads as no password",
};

}  // namespace

int32_t PasswordRefusal(const char* password, int32_t length, int32_t use, int32_t* pAt) {
    if (pAt) *pAt = 0;
    if (!password || length <= 0) return use >= PASSWORD_STORED ? PASSWORD_EMPTY : PASSWORD_OK;
    if (length > PASSWORD_MAX_LENGTH) return PASSWORD_TOO_LONG;
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char c = (unsigned char)password[i];
        int32_t refusal = PASSWORD_OK;
        if (c == 0) refusal = PASSWORD_NUL;
        else if (use >= PASSWORD_PORTABLE && (c < 0x20 || c == 0x7F)) refusal = PASSWORD_CONTROL;
        else if (use >= PASSWORD_PORTABLE && c >= 0x80) refusal = PASSWORD_NOT_ASCII;
        if (refusal != PASSWORD_OK) {
            if (pAt) *pAt = i;
            return refusal;
        }
    }
    if (use >= PASSWORD_STORED) {
        // Only the first byte decides: the field must not begin with zero.
        char first = password[0];
        CCrypto crypto;
        crypto.TransformBuffer(PASSWORD_FIELD_KEY, &first, 1, &first);
        if (first == 0) return PASSWORD_UNSTORABLE;
    }
    return PASSWORD_OK;
}

const char* PasswordRefusalText(int32_t refusal) {
    return refusal >= 0 && refusal < PASSWORD_REFUSALS ? kPasswordText[refusal] : "";
}

int EncipherPasswordField(const char* password, char field[ARCHIVE_PASSWORD_FIELD], int32_t* pLength) {
    if (pLength) *pLength = 0;
    if (!field) return 0;
    memset(field, 0, ARCHIVE_PASSWORD_FIELD);
    if (!password) return 0;
    int32_t length = 0;
    while (length < ARCHIVE_PASSWORD_FIELD && password[length]) ++length;
    if (PasswordRefusal(password, length, PASSWORD_STORED, nullptr) != PASSWORD_OK) return 0;

    memcpy(field, password, (size_t)length);
    CCrypto crypto;
    crypto.TransformBuffer(PASSWORD_FIELD_KEY, field, length, field);
    if (pLength) *pLength = length;
    return 1;
}
