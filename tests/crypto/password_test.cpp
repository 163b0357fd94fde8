// SPDX-License-Identifier: Zlib
// The password of a protected archive: reading the header, storing the typed text,
// comparing the two, and enciphering a field for writers.
#include "../testkit/testkit.h"
#include "../../crypto/crypto.h"
#include "../../platform/fault.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace testkit;

namespace {

// A block that ends right before an inaccessible page: reading or writing one byte
// past it faults.
class GuardedBlock {
public:
    explicit GuardedBlock(size_t size) : size_(size) {
        page_ = (size_t)sysconf(_SC_PAGESIZE);
        // Maps two pages and then closes the second. size must not exceed one page, because the
        // block lies wholly in the first.
        base_ = (unsigned char*)mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure with MAP_FAILED, not null; turning it into null lets the destructor
        // and get test a single value.
        if (base_ == MAP_FAILED) base_ = nullptr;
        if (base_) mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~GuardedBlock() {
        // Unmaps both pages, the protected one included.
        if (base_) munmap(base_, 2 * page_);
    }
    // Each object owns its mapping; a copy would unmap the same pages a second time.
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;
    // Counts back from the page border: with 4096-byte pages a 40-byte block starts at offset 4056
    // and ends at 4095. Access before the block still lands in the open page and does not fault.
    unsigned char* get() const { return base_ ? base_ + page_ - size_ : nullptr; }

private:
    size_t size_, page_ = 0;
    unsigned char* base_ = nullptr;
};

// A 40-byte field at the very end of its own guarded block.
class GuardedField {
public:
    explicit GuardedField(const std::string& bytes) : block_(40) {
        std::memset(block_.get(), 0, 40);
        // Shorter text keeps the zeros set above. Text of 40 bytes or more fills the field with no
        // terminator, so a scan that looks for one beyond the field faults.
        std::memcpy(block_.get(), bytes.data(), bytes.size() < 40 ? bytes.size() : 40);
    }
    char* get() const { return (char*)block_.get(); }

private:
    GuardedBlock block_;
};

// The length is given so that zeros are kept and the bytes behind a terminator are compared too.
std::string Field(const char* p) { return std::string(p, 40); }
// Appending 40 zeros before cutting gives exactly 40 bytes for any input, whether shorter or
// longer than the field.
std::string Padded(const std::string& s) { return (s + std::string(40, '\0')).substr(0, 40); }

Bytes Keystream(size_t n) {
    Bytes out(n, 0);
    CCrypto crypto;
    crypto.TransformBuffer(PASSWORD_FIELD_KEY, out.data(), (int32_t)n, out.data());
    return out;
}

// The 40 raw bytes `plain` enciphered under the field key over their first n bytes.
std::string Enciphered(const std::string& plain, int n) {
    std::string out = Padded(plain);
    const Bytes k = Keystream(40);
    // Works out the expected field from the bare keystream, without calling EncipherPasswordField.
    // Bytes from n on stay as they are, so the padding behind the text remains zero.
    for (int i = 0; i < n && i < 40; ++i) out[i] = (char)(out[i] ^ k[i]);
    return out;
}

// A loader file: a stub of 8 bytes, the marker, the raw header bytes, then `after`.
Bytes LoaderFile(int32_t count, const std::string& field, int32_t length, const Bytes& after = {},
                 size_t headerBytes = ARCHIVE_HEADER_SIZE) {
    // The stub keeps the marker away from the start of the file, so OpenArchive has to find it.
    Bytes file(8, 0x90);
    unsigned char word[4];
    WriteLE32(word, ARCHIVE_MARKER);
    // The marker is the same little-endian word twice in a row.
    for (int i = 0; i < 2; ++i) file.insert(file.end(), word, word + 4);
    unsigned char raw[ARCHIVE_HEADER_SIZE];
    // Header layout: the count in bytes 0 to 3, the password field in 4 to 43, its length in 44 to
    // 47.
    WriteLE32(raw, (uint32_t)count);
    std::memcpy(raw + 4, Padded(field).data(), 40);
    WriteLE32(raw + 44, (uint32_t)length);
    // Fewer header bytes make a file that breaks off inside the header. Such callers leave `after`
    // empty, since its bytes would otherwise be read as the missing part.
    file.insert(file.end(), raw, raw + headerBytes);
    file.insert(file.end(), after.begin(), after.end());
    return file;
}

// Leaves non-zero bytes on the stack where the next call's locals will lie, so that
// a buffer the reader forgot to clear shows.
__attribute__((noinline)) void PaintStack() {
    // volatile keeps the compiler from dropping writes to an array that nobody reads, and noinline
    // gives it a frame of its own for the next call to lie over.
    volatile unsigned char junk[4096];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = (unsigned char)(0xA5 ^ i);
}

// The starting values cannot come from these test files, so a member that was never filled in is
// not mistaken for a zero that was read.
struct ReadResult {
    bool opened = false;
    int32_t count = -12345;
    std::string field;
    int32_t length = -12345;
    int isProtected = -1;
    int nextByte = -1;  // the byte that follows the header, -1 at the end of the file
    unsigned readCalls = 0;
};

// Opens the file as an archive and reads its header as the extraction does, into a
// zero-filled header that ends right before an inaccessible page.
ReadResult ReadHeaderOf(const Bytes& file, bool failRead = false) {
    ScratchDir dir;
    const std::string path = dir / "loader.exe";
    WriteBytes(path, file);
    ReadResult r;
    CSetupArchive* archive = OpenArchive(path.c_str());
    // The caller sees opened still false and stops at its own ASSERT_TRUE.
    if (!archive) return r;
    r.opened = true;
    GuardedBlock block(sizeof(ArchiveHeader));
    ArchiveHeader* header = (ArchiveHeader*)block.get();
    // The expected zeros after a short read come from here: bytes that the file does not supply
    // keep this value.
    std::memset(header, 0, sizeof *header);
    // Done after OpenArchive, so that the failure hits the header read and the counter leaves out
    // the reads made while opening.
    if (failRead) FaultArm(FAULT_READFILE, 1);
    else FaultReset();
    // Must come directly before the reader; a call in between could lay its own frame over the
    // painted bytes.
    PaintStack();
    ReadArchiveHeader(archive, header);
    // Taken before FaultReset clears the counter and before the extra ReadFile below, which would
    // add to it.
    r.readCalls = FaultCalls(FAULT_READFILE);
    FaultReset();
    r.count = header->nCount;
    r.field = Field(header->szPassword);
    r.length = header->nPasswordLength;
    r.isProtected = ArchiveIsProtected(header);
    unsigned char next = 0;
    DWORD got = 0;
    // One more read from the archive's own handle shows where the header read stopped. At the end
    // of the file it succeeds with got = 0, and nextByte stays -1.
    if (ReadFile(archive->m_hFile, &next, 1, &got, nullptr) && got == 1) r.nextByte = next;
    CloseArchive(archive);
    return r;
}

const std::string kSample = "Kiwi-Orchard 7";

}  // namespace

// ---- ReadArchiveHeader --------------------------------------------------------------

TEST(ReadArchiveHeader, PasswordFieldCases) {
    // Exactly 40 characters, so it fills the field and leaves no room for a terminator.
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    // The length is needed because a plain "\0" literal would convert to an empty string.
    const std::string firstZero = std::string("\0", 1) + "rest of it";
    struct Case {
        const char* what;
        std::string stored;
        int32_t length;
        std::string read;  // the 40 bytes after ReadArchiveHeader
        int isProtected;
    };
    // The field is deciphered just when its first stored byte is not zero and the length is above
    // zero, over at most 40 bytes. With "abcdef" and length 3, bytes 0 to 2 become "abc" and bytes
    // 3 to 5 stay enciphered. In the empty-text row the stored byte is the keystream byte itself,
    // which XORs to zero and reads as unprotected.
    const std::vector<Case> cases = {
        {"no password", "", 0, Padded(""), 0},
        {"no password, length set", "", 5, Padded(""), 0},
        {"protected", Enciphered(kSample, (int)kSample.size()), (int32_t)kSample.size(), Padded(kSample), 1},
        {"one character", Enciphered("x", 1), 1, Padded("x"), 1},
        {"39 characters", Enciphered(forty.substr(0, 39), 39), 39, Padded(forty.substr(0, 39)), 1},
        {"stored bytes begin with zero: nothing deciphered", firstZero, 11, Padded(firstZero), 0},
        {"length 0: taken as stored", "Plain Text", 0, Padded("Plain Text"), 1},
        {"negative length: taken as stored", "Plain Text", -1, Padded("Plain Text"), 1},
        {"most negative length: taken as stored", "Plain Text", INT32_MIN, Padded("Plain Text"), 1},
        {"shorter length: the rest stays enciphered", Enciphered("abcdef", 6), 3,
         "abc" + Enciphered("abcdef", 6).substr(3), 1},
        {"deciphers to an empty text: unprotected", Enciphered("", 1), 1, Padded(""), 0},
        {"length 40: the whole field", Enciphered(forty, 40), 40, forty, 1},
        {"length 41: cut to the field", Enciphered(forty, 40), 41, forty, 1},
        {"huge length: cut to the field", Enciphered(forty, 40), INT32_MAX, forty, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 0xEE stands right behind the header; reading one byte too many or too few would give
        // another value for nextByte.
        const ReadResult r = ReadHeaderOf(LoaderFile(3, c.stored, c.length, {0xEE}));
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(3, r.count);
        EXPECT_EQ(c.read, r.field);
        EXPECT_EQ(c.length, r.length);  // deciphering never reaches the length field
        EXPECT_EQ(c.isProtected, r.isProtected);
        EXPECT_EQ(0xEE, r.nextByte);  // exactly 48 bytes were read
        // The header must come in with a single read, not one for each member.
        EXPECT_EQ(1u, r.readCalls);
    }
}

TEST(ReadArchiveHeader, ShortOrFailedRead) {
    const std::string stored = Enciphered(kSample, (int)kSample.size());
    struct Case {
        const char* what;
        size_t headerBytes;
        bool failRead;
        int32_t count;
        std::string field;
    };
    // 24 header bytes are the count and the first 20 of the field; 44 are the count and the whole
    // field. In both the length keeps its zero, and a length of zero means no deciphering.
    const std::vector<Case> cases = {
        {"nothing behind the marker", 0, false, 0, Padded("")},
        {"count only", 4, false, 3, Padded("")},
        // The length is missing (zero), so the stored bytes stay as they are.
        {"field without its length", 44, false, 3, stored},
        {"half the field", 24, false, 3, stored.substr(0, 20) + std::string(20, '\0')},
        {"the read fails", ARCHIVE_HEADER_SIZE, true, 0, Padded("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadResult r =
            ReadHeaderOf(LoaderFile(3, stored, (int32_t)kSample.size(), {}, c.headerBytes), c.failRead);
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(c.count, r.count);
        EXPECT_EQ(c.field, r.field);
        // The length lies in the last four bytes, so it is there only when all 48 were read.
        EXPECT_EQ(c.headerBytes == ARCHIVE_HEADER_SIZE && !c.failRead ? (int32_t)kSample.size() : 0, r.length);
        EXPECT_EQ(1u, r.readCalls);
    }
}

// ---- SetArchivePassword -------------------------------------------------------------

TEST(SetArchivePassword, StoresLowerCasedText) {
    const std::string longText(60, 'Q');
    struct Case {
        const char* what;
        const char* text;
        std::string stored;
    };
    // '@' and '[' stand just before 'A' and just after 'Z'; setting bit 0x20 everywhere would turn
    // them into '`' and '{'. Likewise 0xC4 must not become 0xE4. The cut at 39 leaves the last
    // byte for a terminator.
    const std::vector<Case> cases = {
        {"letters lower-cased", "Kiwi-ORCHARD 7", Padded("kiwi-orchard 7")},
        {"neighbours of the letters kept", "@[\\]^_`{|}~", Padded("@[\\]^_`{|}~")},
        {"bytes of 0x80 and more kept", "\xC4\xD6\xDC\xE4 Ab", Padded("\xC4\xD6\xDC\xE4 ab")},
        {"39 characters kept", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABC",
         Padded("abcdefghijklmnopqrstuvwxyz0123456789abc")},
        {"longer text cut to 39", longText.c_str(), Padded(std::string(39, 'q'))},
        {"empty text", "", Padded("")},
        {"null text", nullptr, Padded("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSetupArchive archive;
        // Also shows that a null text really clears the field instead of leaving it alone.
        std::memset(&archive, 0x7E, sizeof archive);  // earlier contents must not survive
        SetArchivePassword(&archive, c.text);
        EXPECT_EQ(c.stored, Field(archive.m_szPassword));
    }
    // A null archive must be accepted without any access; there is nothing to check but that the
    // call returns.
    SetArchivePassword(nullptr, "ignored");
}

// ---- ArchivePasswordMatches ---------------------------------------------------------

TEST(ArchivePasswordMatches, ComparisonCases) {
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    struct Case {
        const char* what;
        std::string typed, stored;  // 40-byte fields (shorter ones zero-padded)
        int matches;
    };
    // Only A to Z are folded, on both sides. Two full fields are compared over all 40 bytes and no
    // further: 'D' against 'd' in the last one matches, 'D' against 'Z' does not. A 39-character
    // text differs from a full field because its zero meets 'D'.
    const std::vector<Case> cases = {
        {"same text", "secret", "secret", 1},
        {"case of A-Z differs on the stored side", "kiwi-orchard 7", "Kiwi-ORCHARD 7", 1},
        {"case of A-Z differs on the typed side", "SECRET", "secret", 1},
        {"@ is not `", "@", "`", 0},
        {"[ is not {", "[", "{", 0},
        {"^ is not ~", "^", "~", 0},
        {"0xC4 is not 0xE4", "\xC4", "\xE4", 0},
        {"0xC4 matches itself", "a\xC4", "A\xC4", 1},
        {"empty typed text", "", "secret", 0},
        {"both empty", "", "", 1},
        {"typed text is a prefix", "secre", "secret", 0},
        {"stored text is a prefix", "secrets", "secret", 0},
        {"stored as 39 characters", forty.substr(0, 39), forty.substr(0, 39), 1},
        {"differs in character 39", forty.substr(0, 38) + "x", forty.substr(0, 39), 0},
        {"stored field without zero byte", forty.substr(0, 39), forty, 0},
        {"both fields without zero byte", forty, forty, 1},
        {"both without zero byte, last byte differs", forty, forty.substr(0, 39) + "Z", 0},
        {"both without zero byte, case of the last differs", forty, forty.substr(0, 39) + "d", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each field ends at its own protected page, so reading byte 40 of either one faults even
        // when the result would be right.
        GuardedField typed(c.typed), stored(c.stored);
        EXPECT_EQ(c.matches, ArchivePasswordMatches(typed.get(), stored.get()));
        // The result may not depend on which side is which, so each row is tried in both orders.
        EXPECT_EQ(c.matches, ArchivePasswordMatches(stored.get(), typed.get()));
    }
}

// What the gate does: the typed text, as stored, against the header as read.
TEST(ArchivePasswordMatches, TypedAgainstHeader) {
    const std::string stored = Enciphered(kSample, (int)kSample.size());
    struct Case {
        const char* what;
        std::string field;
        int32_t length;
        const char* typed;
        int matches;
    };
    // A null text is stored as an empty one, which cannot match a protected header. In the last
    // two rows length 0 leaves the field as stored, so "plain text" matches the stored text while
    // the real password meets enciphered bytes.
    const std::vector<Case> cases = {
        {"right password", stored, (int32_t)kSample.size(), "Kiwi-Orchard 7", 1},
        {"right password, other case", stored, (int32_t)kSample.size(), "KIWI-orchard 7", 1},
        {"wrong password", stored, (int32_t)kSample.size(), "Kiwi-Orchard 8", 0},
        {"nothing typed", stored, (int32_t)kSample.size(), "", 0},
        {"dialog cancelled", stored, (int32_t)kSample.size(), nullptr, 0},
        {"the enciphered bytes typed", stored, (int32_t)kSample.size(), stored.c_str(), 0},
        {"length 0 compares the stored bytes", "Plain Text", 0, "plain text", 1},
        {"length 0 does not decipher", stored, 0, "Kiwi-Orchard 7", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadResult r = ReadHeaderOf(LoaderFile(1, c.field, c.length));
        ASSERT_TRUE(r.opened);
        // Makes sure the row is about the comparison: an empty field would match empty typed text.
        ASSERT_EQ(1, r.isProtected);
        CSetupArchive archive;
        std::memset(&archive, 0, sizeof archive);
        SetArchivePassword(&archive, c.typed);
        // The typed side is lower-cased by now while the header keeps its capitals, so a match
        // relies on the folding inside the comparison.
        EXPECT_EQ(c.matches, ArchivePasswordMatches(archive.m_szPassword, r.field.data()));
    }
}

TEST(ArchiveIsProtected, LooksAtTheFirstByte) {
    ArchiveHeader header;
    std::memset(&header, 0, sizeof header);
    EXPECT_EQ(0, ArchiveIsProtected(&header));
    // Text further back and a length do not make a header protected while byte 0 is zero.
    header.szPassword[39] = 'x';
    header.nPasswordLength = 9;
    EXPECT_EQ(0, ArchiveIsProtected(&header));
    // 0x80 is negative where char is signed, so a test for greater than zero would miss it.
    header.szPassword[0] = '\x80';
    EXPECT_NE(0, ArchiveIsProtected(&header));
    EXPECT_EQ(0, ArchiveIsProtected(nullptr));
}

// ---- EncipherPasswordField ----------------------------------------------------------

TEST(EncipherPasswordField, FieldsForWriters) {
    const std::string thirtyNine(39, 'p'), forty(40, 'p');
    const unsigned char k0 = Keystream(1)[0];
    // This character XORs with the keystream's first byte to zero. Readers would take the field as
    // unprotected, so it has to be refused.
    const std::string collides(1, (char)k0);
    struct Case {
        const char* what;
        const char* password;
        int ok;
    };
    const std::vector<Case> cases = {
        {"sample", kSample.c_str(), 1},
        {"one character", "x", 1},
        {"39 characters", thirtyNine.c_str(), 1},
        {"high bytes", "\xC4\xFF\x80", 1},
        {"40 characters", forty.c_str(), 0},
        {"empty", "", 0},
        {"null", nullptr, 0},
        {"first byte enciphers to zero", collides.c_str(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled with a non-zero byte so that a part left unwritten shows, on success as well as
        // on refusal.
        GuardedField field(std::string(40, '\x5A'));
        int32_t length = -7;
        EXPECT_EQ(c.ok, EncipherPasswordField(c.password, field.get(), &length));
        // A refusal clears the field and the length. The row ends here, which also keeps the null
        // password away from std::string below.
        if (!c.ok) {
            EXPECT_EQ(0, length);
            EXPECT_EQ(Padded(""), Field(field.get()));
            continue;
        }
        const std::string plain(c.password);
        EXPECT_EQ((int32_t)plain.size(), length);
        // Compares all 40 bytes: the zeros behind the text must stay zero and not turn into bare
        // keystream.
        EXPECT_EQ(Enciphered(plain, length), Field(field.get()));
        EXPECT_NE(0, field.get()[0]);

        // What a reader makes of it.
        const ReadResult r = ReadHeaderOf(LoaderFile(2, Field(field.get()), length));
        EXPECT_EQ(Padded(plain), r.field);
        EXPECT_EQ(1, r.isProtected);
    }
    char field[40];
    // The length pointer may be null when the caller has no use for it.
    EXPECT_EQ(1, EncipherPasswordField("no length wanted", field, nullptr));
}

TEST(EncipherPasswordField, OnlyTheKeystreamsFirstByteIsRefused) {
    const unsigned char k0 = Keystream(1)[0];
    // Keeps the refused value inside the loop's range, so that exactly one of the 255 first bytes
    // is refused.
    ASSERT_GE(k0, 0x01);
    ASSERT_LE(k0, 0x1F);
    // Starts at 1 because a first byte of 0 would make an empty password, which is refused for
    // another reason.
    for (int first = 1; first < 256; ++first) {
        const char password[3] = {(char)first, 'z', 0};
        char field[40];
        int32_t length = 0;
        EXPECT_EQ(first != k0 ? 1 : 0, EncipherPasswordField(password, field, &length)) << first;
    }
}

// ---- PasswordRefusal ----------------------------------------------------------------

// One set of rules, three uses, each stricter than the one before: what the loader's
// box takes, what a header can store, and what the packer stores.
TEST(PasswordRefusal, OneSetOfRulesForEachUse) {
    const unsigned char k0 = Keystream(1)[0];
    const std::string collides(1, (char)k0);  // enciphers to a field that begins with zero
    struct Case {
        std::string password;
        int32_t typed, stored, portable;  // the refusal for each use
        int32_t at;                        // the byte at fault, where one is
    };
    // "tab\there" has its tab at index 3, and the two-byte character in the fourth-last kind of
    // row is reported at its first byte, 3. The colliding byte is a control character, so the
    // portable use names that before it comes to the storing rule.
    const std::vector<Case> cases = {
        {"Open Sesame", PASSWORD_OK, PASSWORD_OK, PASSWORD_OK, 0},
        {std::string(39, 'p'), PASSWORD_OK, PASSWORD_OK, PASSWORD_OK, 0},
        {"", PASSWORD_OK, PASSWORD_EMPTY, PASSWORD_EMPTY, 0},  // an empty box is typed as empty
        {std::string(40, 'p'), PASSWORD_TOO_LONG, PASSWORD_TOO_LONG, PASSWORD_TOO_LONG, 0},
        {std::string("a\0b", 3), PASSWORD_NUL, PASSWORD_NUL, PASSWORD_NUL, 1},
        {"tab\there", PASSWORD_OK, PASSWORD_OK, PASSWORD_CONTROL, 3},
        {"del\x7f", PASSWORD_OK, PASSWORD_OK, PASSWORD_CONTROL, 3},
        {"caf\xc3\xa9", PASSWORD_OK, PASSWORD_OK, PASSWORD_NOT_ASCII, 3},
        {collides, PASSWORD_OK, PASSWORD_UNSTORABLE, PASSWORD_CONTROL, 0},
    };
    for (const Case& c : cases) {
        const int32_t uses[] = {PASSWORD_TYPED, PASSWORD_STORED, PASSWORD_PORTABLE};
        const int32_t want[] = {c.typed, c.stored, c.portable};
        for (int u = 0; u < 3; ++u) {
            // Checked only for the refusals that point at a byte; the others have no position to
            // give.
            int32_t at = -1;
            EXPECT_EQ(PasswordRefusal(c.password.data(), (int32_t)c.password.size(), uses[u], &at), want[u])
                << c.password << " for use " << uses[u];
            if (want[u] == PASSWORD_NUL || want[u] == PASSWORD_CONTROL || want[u] == PASSWORD_NOT_ASCII)
                EXPECT_EQ(at, c.at) << c.password;
        }
        // What a header can store is what EncipherPasswordField stores.
        if (c.password.find('\0') == std::string::npos && c.password.size() <= 40) {
            // Passwords with a zero byte are skipped because EncipherPasswordField takes a C
            // string and would see just the part before it.
            char field[40];
            EXPECT_EQ(EncipherPasswordField(c.password.c_str(), field, nullptr), c.stored == PASSWORD_OK ? 1 : 0)
                << c.password;
        }
    }
    // A null pointer counts as empty whatever the length says, so 5 is not used to read anything.
    EXPECT_EQ(PasswordRefusal(nullptr, 5, PASSWORD_TYPED, nullptr), PASSWORD_OK);
    EXPECT_EQ(PasswordRefusal(nullptr, 5, PASSWORD_STORED, nullptr), PASSWORD_EMPTY);

    EXPECT_STREQ(PasswordRefusalText(PASSWORD_OK), "");
    // PASSWORD_REFUSALS is the bound behind the last refusal, and it gets an empty text just as
    // PASSWORD_OK does.
    EXPECT_STREQ(PasswordRefusalText(PASSWORD_REFUSALS), "");
    for (int32_t r = 1; r < PASSWORD_REFUSALS; ++r) {
        // Each value up to the bound needs a text of its own kind, so a refusal added without one
        // fails here.
        const std::string w = PasswordRefusalText(r);
        EXPECT_NE(w.find("password"), std::string::npos) << r << ": " << w;
    }
}
