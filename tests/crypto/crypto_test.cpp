// SPDX-License-Identifier: Zlib
// The stream cipher: known answers, the register rules, keying and buffer handling.
#include "../../crypto/crypto.h"
#include "../../platform/fault.h"
#include "../../platform/platform.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A literal passes through std::string and so ends at its first zero byte; keys that hold zeros
// are written as brace lists instead.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Hex(const Bytes& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char b : bytes) {
        // Two digits, a space and the terminator make four bytes, exactly what buf holds.
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    // Drops the space behind the last byte so that the result can equal the vector strings. The
    // check is needed because pop_back on an empty string is undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

// Keys the object with raw key bytes (zeros allowed) through SetKey.
void Key(CCrypto& crypto, const Bytes& key) {
    CKeyString keyString;
    // A failed ASSERT_EQ returns from this function alone, so the caller goes on with an object
    // that was not keyed.
    ASSERT_EQ(1, keyString.Assign(key.data(), (int32_t)key.size()));
    // keyString is destroyed on return. KeepsTheKeyAsGiven reads m_strKey after that, so it
    // depends on the object holding its own copy of the bytes.
    crypto.SetKey(keyString);
}

// The next n keystream bytes of an object, taken with TransformChar.
Bytes Next(CCrypto& crypto, size_t n) {
    Bytes out(n, 0);
    // The keystream is XOR-ed into the byte passed in, so a byte that starts as zero comes out as
    // the keystream byte itself.
    for (auto& b : out) crypto.TransformChar(&b);
    return out;
}

// The first n keystream bytes of a key given as raw bytes.
Bytes StreamOf(const Bytes& key, size_t n) {
    CCrypto crypto;
    Key(crypto, key);
    return Next(crypto, n);
}

// The first n keystream bytes of a NUL-terminated key, through TransformBuffer.
Bytes BufferStream(const char* key, size_t n) {
    CCrypto crypto;
    Bytes out(n, 0);
    // The key is a C string here and ends at its first zero byte, so a key such as {0, 'x', 0} can
    // be tested through StreamOf but not this way.
    crypto.TransformBuffer(key, out.data(), (int32_t)n, out.data());
    return out;
}

struct Registers {
    uint32_t a, b, c;
    bool operator==(const Registers& o) const { return a == o.a && b == o.b && c == o.c; }
};

// gtest uses this operator to print a failed comparison; without it the struct would show as raw
// bytes. The text takes 32 characters and a terminator, which fits buf.
std::ostream& operator<<(std::ostream& os, const Registers& r) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "A=%08X B=%08X C=%08X", r.a, r.b, r.c);
    return os << buf;
}

Registers RegistersOf(const CCrypto& crypto) {
    return {crypto.m_dwRegA, crypto.m_dwRegB, crypto.m_dwRegC};
}

Registers RegistersAfterKey(const Bytes& key) {
    CCrypto crypto;
    Key(crypto, key);
    return RegistersOf(crypto);
}

// 0xE9 and 0xEF each stand last in a group of four, where sign extension overwrites the most: A
// loses 'c', 'a' and 'f' and becomes 0xFFFFFFE9, and B becomes 0xFFFFFFEF. The third group is
// plain ASCII and gives 0x76652121.
const Bytes kHighKey = {'c', 'a', 'f', 0xE9, '-', 'n', 'a', 0xEF, 'v', 'e', '!', '!'};

}  // namespace

// ---- Known answers (the same vectors as docs/format.md) ----------------------------

TEST(CipherVectors, KeystreamAndRegisters) {
    struct Case {
        const char* what;
        Bytes key;
        Registers regs;
        const char* stream;  // first 32 bytes
    };
    // A short key is repeated until it fills three registers of four characters. "plumb" becomes
    // plum, bplu, mbpl, and so 0x706C756D, 0x62706C75, 0x6D62706C.
    const std::vector<Case> cases = {
        {"empty key", {}, {0x61523273, 0x2D372158, 0x50784E67},
         "ED D5 6C C2 35 08 8B C4 D8 05 29 91 0C B2 0A D0 "
         "1A 1A 2A 29 2A 65 C5 1E 40 2D EB 4A 04 DF 35 31"},
        {"one character", B("k"), {0x6B6B6B6B, 0x6B6B6B6B, 0x6B6B6B6B},
         "29 26 4A 90 80 15 D5 2A 0A 49 CA 44 CA 0A ED 2A "
         "2A 24 82 06 CD D6 2A 2A 03 0E CA 66 C9 D5 D0 2A"},
        {"five characters", B("plumb"), {0x706C756D, 0x62706C75, 0x6D62706C},
         "E9 C3 C6 13 0A 91 1D FD 05 CA 20 F3 15 2A 0B 10 "
         "2A 66 2E 10 16 0D 0A 6A D5 A2 00 DB D6 CA 34 D0"},
        {"PASSWORD_FIELD_KEY", B(PASSWORD_FIELD_KEY), {0x2E466452, 0x686B5952, 0x73485458},
         "0A 0C 77 A3 52 D2 13 1A 52 4A 94 0B D5 15 A5 D5 "
         "20 C1 1A 68 F5 15 18 B3 D6 2C 2B 95 9A 12 02 15"},
        {"bytes of 0x80 and more", kHighKey, {0xFFFFFFE9, 0xFFFFFFEF, 0x76652121},
         "3A E5 F5 D8 66 34 C1 95 84 96 14 2C 7E D2 28 D5 "
         "15 C8 66 02 29 F0 8A 95 31 15 D0 2B 0C C5 A3 E9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Checking the registers apart from the stream tells a fault in keying from a fault in
        // stepping.
        EXPECT_EQ(c.regs, RegistersAfterKey(c.key));
        EXPECT_EQ(c.stream, Hex(StreamOf(c.key, 32)));
        // None of these keys holds a zero byte, so each survives the change to a C string and
        // TransformBuffer must give the same stream as SetKey followed by TransformChar.
        const std::string text(c.key.begin(), c.key.end());
        EXPECT_EQ(c.stream, Hex(BufferStream(text.c_str(), 32)));
    }
}

// ---- The fixed values ---------------------------------------------------------------

TEST(CipherConstants, MeetTheirRules) {
    // A key group of four zero bytes leaves the start value in its register. A register at zero
    // stays at zero, as A does in HandSetRegisters, so a start value of zero could leave it stuck.
    EXPECT_NE(0u, CRYPTO_START_A);
    EXPECT_NE(0u, CRYPTO_START_B);
    EXPECT_NE(0u, CRYPTO_START_C);
    // A 1-step XORs the register with the tap shifted right by one, which brings the tap's bit 1
    // down to bit 0. With that bit set, the 1-step turns bit 0 from 1 to 0; TapWithoutBitOneSticks
    // shows what happens otherwise.
    for (uint32_t tap : {CRYPTO_TAP_A, CRYPTO_TAP_B, CRYPTO_TAP_C}) EXPECT_EQ(2u, tap & 2u) << tap;
    // Twelve characters fill the three registers once, with nothing repeated and nothing ignored.
    EXPECT_EQ(12u, std::strlen(CRYPTO_DEFAULT_KEY));
    EXPECT_EQ(13u, std::strlen(PASSWORD_FIELD_KEY));
    // Printable ASCII stays below 0x80, so no character of these keys is sign-extended over the
    // ones before it.
    for (const char* key : {CRYPTO_DEFAULT_KEY, PASSWORD_FIELD_KEY})
        for (const char* p = key; *p; ++p) EXPECT_TRUE(*p > 0x20 && *p < 0x7F) << key;

    // No password that can be typed enciphers to a field beginning with zero.
    const unsigned char first = BufferStream(PASSWORD_FIELD_KEY, 1)[0];
    // At 0 the first character of a password would be stored unchanged, since c XOR 0 is c.
    EXPECT_GE(first, 0x01);
    // The first stored byte is zero just when the password's first character equals this keystream
    // byte. The known answer above begins with 0x0A, a control character, so a printable first
    // character cannot meet it.
    EXPECT_LE(first, 0x1F);
}

TEST(CipherConstants, NoShortPeriodInFirst64KiB) {
    const size_t n = 65536;
    for (const char* key : {PASSWORD_FIELD_KEY, CRYPTO_DEFAULT_KEY}) {
        SCOPED_TRACE(key);
        const Bytes s = BufferStream(key, n);
        // The second half may not repeat itself with any period below its length.
        size_t period = 0;
        // Compares the second half with itself moved by p. The length n / 2 - p keeps the read
        // inside the buffer: for p = 5, bytes 32768 to 65530 are set against 32773 to 65535. The
        // loop ends at the first period found, so a failure reports the shortest one.
        for (size_t p = 1; p < n / 2 && !period; ++p)
            if (std::memcmp(&s[n / 2], &s[n / 2 + p], n / 2 - p) == 0) period = p;
        EXPECT_EQ(0u, period);
    }
}

// ---- Register rules, with registers set by hand --------------------------------------

// A = 0 never gives a 1-step, so C steps eight times and B never.
TEST(CipherSteps, HandSetRegisters) {
    // The state C reaches from a value of 1: no shift, the XOR with the shifted tap, then the mask
    // OR-ed in last, so those bits are set whatever the XOR gave.
    const uint32_t afterOneStepC = (1u ^ (CRYPTO_TAP_C >> 1)) | CRYPTO_ONE_MASK_C;
    struct Case {
        const char* what;
        Registers before;
        unsigned char k;
        Registers after;
    };
    // The first step's bit ends up as the top bit of k. In the first row C gives seven 0s and a 1,
    // hence 0x01; in the second the constant b = 1 inverts each of them, hence 0xFE. In the third
    // the first step turns 0xF0000000 into 0x08000000, not 0x78000000, and seven more shifts give
    // 0x00100000.
    const std::vector<Case> cases = {
        // C's single bit walks down in seven 0-steps, then the eighth is a 1-step: the
        // register is not shifted, only XOR-ed with the shifted tap and its top 4 bits set.
        {"C walks to its 1-step", {0, 0, 0x80}, 0x01, {0, 0, afterOneStepC}},
        // b comes from B's bit 0 at the start of the byte, though B never steps.
        {"b taken from a register that does not step", {0, 1, 0x80}, 0xFE, {0, 1, afterOneStepC}},
        // 0-steps of C clear its top 4 bits.
        {"zero mask of C", {0, 0, 0xF0000000}, 0x00, {0, 0, 0x00100000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CCrypto crypto;
        // The registers are written directly because no key can give them: SetKey would replace a
        // zero group by the start value.
        crypto.m_dwRegA = c.before.a;
        crypto.m_dwRegB = c.before.b;
        crypto.m_dwRegC = c.before.c;
        unsigned char byte = 0;
        crypto.TransformChar(&byte);
        EXPECT_EQ(c.k, byte);
        EXPECT_EQ(c.after, RegistersOf(crypto));
    }

    // An odd A steps B first, so the first bit of k is B's output XOR C's bit 0 as it
    // stood at the start of the byte.
    for (uint32_t c : {1u, 2u}) {
        CCrypto crypto;
        crypto.m_dwRegA = 1;
        crypto.m_dwRegB = 2;  // its 0-step gives 0
        crypto.m_dwRegC = c;
        unsigned char byte = 0;
        crypto.TransformChar(&byte);
        // With B giving 0, the top bit is C's bit 0 alone: 0x80 for C = 1 and 0 for C = 2. The
        // lower seven bits depend on the tap masks and are left out.
        EXPECT_EQ((c & 1u) << 7, byte & 0x80u) << c;
    }
}

// With a tap mask whose bit 1 is 0, a register whose bit 0 is 1 keeps it at 1: it
// gives 1 at every step and takes at most two values in turn.
TEST(CipherSteps, TapWithoutBitOneSticks) {
    CCrypto crypto;
    // Changes the mask of this one object; a new CCrypto, such as real below, has the normal mask
    // again.
    crypto.m_dwTapC = CRYPTO_TAP_C & ~2u;
    // A = 0 makes C step for every bit, and B = 0 adds nothing to the output, so the byte shows
    // C's bits alone.
    crypto.m_dwRegA = 0;
    crypto.m_dwRegB = 0;
    crypto.m_dwRegC = 0x12345679;
    std::vector<uint32_t> seen;
    for (int i = 0; i < 8; ++i) {
        unsigned char byte = 0;
        crypto.TransformChar(&byte);
        EXPECT_EQ(0xFF, byte);
        EXPECT_EQ(1u, crypto.m_dwRegC & 1u);
        seen.push_back(crypto.m_dwRegC);
    }
    // XOR-ing the same shifted tap twice cancels out, and the top bits stay set once they are set,
    // so the register can only swap between two values.
    for (size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i - 2], seen[i]);

    // Our own masks clear bit 0 in the 1-step, so the same register moves on.
    CCrypto real;
    real.m_dwRegA = 0;
    real.m_dwRegC = 0x12345679;
    unsigned char byte = 0;
    real.TransformChar(&byte);
    EXPECT_NE(0xFF, byte);
}

// ---- Keying -------------------------------------------------------------------------

TEST(CipherKeying, RegistersFromKeyBytes) {
    struct Case {
        const char* what;
        Bytes key;
        Registers regs;
    };
    // The expected values follow from moving the register left 8 bits for each character and
    // OR-ing the character in sign-extended. For 0x01, 0x80, 0x02, 0x03 that gives 0x00000001,
    // 0xFFFFFF80, 0xFFFF8002 and 0xFF800203. In character 8 the extension bits are shifted out
    // again by the three characters that follow, so 0xC4 does no harm there.
    const std::vector<Case> cases = {
        {"plain ASCII, character 0 in the top byte", B("ABCDEFGHIJKL"),
         {0x41424344, 0x45464748, 0x494A4B4C}},
        {"characters after the twelfth ignored", B("ABCDEFGHIJKLzzzz"),
         {0x41424344, 0x45464748, 0x494A4B4C}},
        {"0x80 in character 1 wipes character 0", {0x01, 0x80, 0x02, 0x03, 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'},
         {0xFF800203, 0x65666768, 0x696A6B6C}},
        {"0xFF last wipes the whole register", {'a', 'b', 'c', 0xFF, 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'},
         {0xFFFFFFFF, 0x65666768, 0x696A6B6C}},
        {"0xC4 in character 8 stays in the top byte", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xC4, 'j', 'k', 'l'},
         {0x61626364, 0x65666768, 0xC46A6B6C}},
        {"four zero bytes keep A's start value", {0, 0, 0, 0, 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'},
         {CRYPTO_START_A, 0x65666768, 0x696A6B6C}},
        {"four zero bytes keep B's start value", {'a', 'b', 'c', 'd', 0, 0, 0, 0, 'i', 'j', 'k', 'l'},
         {0x61626364, CRYPTO_START_B, 0x696A6B6C}},
        {"four zero bytes keep C's start value", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0, 0, 0, 0},
         {0x61626364, 0x65666768, CRYPTO_START_C}},
        {"three zero bytes and a one", {0, 0, 0, 1, 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'},
         {0x00000001, 0x65666768, 0x696A6B6C}},
        {"one zero byte repeated", {0}, {CRYPTO_START_A, CRYPTO_START_B, CRYPTO_START_C}},
        {"two bytes repeated", B("xy"), {0x78797879, 0x78797879, 0x78797879}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.regs, RegistersAfterKey(c.key));
    }
}

TEST(CipherKeying, EquivalentKeys) {
    struct Case {
        const char* what;
        Bytes key, same;
    };
    // Each pair loads the same three registers by different means. In the eleven-character key,
    // position 11 wraps round to character 0, so 'a' comes last; 0x9A in character 7 is the last
    // byte of B, so its extension covers characters 4 to 6.
    const std::vector<Case> cases = {
        {"empty key is the default key", {}, B(CRYPTO_DEFAULT_KEY)},
        {"one character is that character 12 times", B("k"), B("kkkkkkkkkkkk")},
        {"five characters are repeated", B("plumb"), B("plumbplumbpl")},
        {"eleven characters take their first again", B("abcdefghijk"), B("abcdefghijka")},
        {"only twelve characters act", B("abcdefghijklmnop"), B("abcdefghijklXYZ")},
        {"the thirteenth character of the field key has no effect", B(PASSWORD_FIELD_KEY),
         B(std::string(PASSWORD_FIELD_KEY, 12))},
        {"0x80 in character 1 hides character 0", {'a', 0x80, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'},
         {'z', 0x80, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}},
        {"0x9A in character 7 hides characters 4 to 6", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x9A, 'i', 'j', 'k', 'l'},
         {'a', 'b', 'c', 'd', 'E', 'F', 'G', 0x9A, 'i', 'j', 'k', 'l'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Hex(StreamOf(c.same, 64)), Hex(StreamOf(c.key, 64)));
    }
}

TEST(CipherKeying, DistinctKeys) {
    struct Case {
        const char* what;
        Bytes key, other;
    };
    // These are the near misses of the rules in EquivalentKeys. 0x7F is the highest byte that is
    // not sign-extended, and character 4 opens B, so its extension cannot touch A. A lone "k"
    // fills all registers with 0x6B, while the zero-filled key gives A = 0x6B000000 and leaves B
    // and C at their start values.
    const std::vector<Case> cases = {
        {"character 11 acts", B("abcdefghijkl"), B("abcdefghijkL")},
        {"character 0 acts when character 1 is below 0x80", {'a', 0x7F, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'},
         {'z', 0x7F, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}},
        {"0x80 in character 4 does not reach into A", {'a', 'b', 'c', 'd', 0x80, 'f', 'g', 'h', 'i', 'j', 'k', 'l'},
         {'z', 'b', 'c', 'd', 0x80, 'f', 'g', 'h', 'i', 'j', 'k', 'l'}},
        {"a short key is not padded with zeros", B("k"), {'k', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"the field key is not the default key", B(PASSWORD_FIELD_KEY), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(Hex(StreamOf(c.other, 64)), Hex(StreamOf(c.key, 64)));
    }
}

TEST(CipherKeying, ReKeyingRestartsTheStream) {
    CCrypto crypto;
    Key(crypto, B("plumb"));
    const Bytes first = Next(crypto, 48);
    // Successive TransformChar calls continue one stream.
    Key(crypto, B("plumb"));
    // 20 and 28 bytes add up to the 48 taken in one go above; a state lost between calls would
    // show from byte 20 on.
    Bytes split = Next(crypto, 20);
    const Bytes rest = Next(crypto, 28);
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_EQ(Hex(first), Hex(split));
    // Keying again, after any other key and any amount of stream, starts it afresh.
    Key(crypto, B("other key"));
    Next(crypto, 1000);
    Key(crypto, B("plumb"));
    EXPECT_EQ(Hex(first), Hex(Next(crypto, 48)));
    // An object never keyed runs from the start values: the keystream of a key whose
    // three groups are four zero bytes each.
    CCrypto fresh;
    EXPECT_EQ(Hex(StreamOf(Bytes(12, 0), 32)), Hex(Next(fresh, 32)));
}

TEST(CipherKeying, KeepsTheKeyAsGiven) {
    CCrypto crypto;
    EXPECT_EQ(0, crypto.m_strKey.Length());
    // The empty key must be kept as empty, not as the default key that it stands for. The 300-byte
    // key comes last so that the null key below has something long to replace.
    const std::vector<Bytes> keys = {B("ab"), {}, B(PASSWORD_FIELD_KEY), {0, 'x', 0}, Bytes(300, 0xA5)};
    for (const auto& key : keys) {
        Key(crypto, key);
        EXPECT_EQ(Hex(key), Hex(Bytes(crypto.m_strKey.Data(), crypto.m_strKey.Data() + crypto.m_strKey.Length())));
    }
    // A null key counts as an empty one and still re-keys the object. The null buffers are allowed
    // here because the count is 0.
    crypto.TransformBuffer(nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(0, crypto.m_strKey.Length());
}

// A key too long for the inline buffer needs a block; without one the registers are
// still loaded from the key itself.
TEST(CipherKeying, LongKeyWithoutMemory) {
    // The two odd bytes make the registers differ from each other: A = 0x41717171, B = 0xFFC97171
    // with 'q' in character 4 wiped, and C = 0x71717171. Loading from an empty copy, which means
    // the default key, would therefore show.
    Bytes key(100, 'q');
    key[0] = 'A';
    key[5] = 0xC9;
    // The reference values come from normal runs and must be taken before the fault is armed.
    const Registers want = RegistersAfterKey(key);
    const Bytes wantStream = StreamOf(key, 32);
    const long blocks = PlatformLiveBlocks();
    {
        CKeyString keyString;
        ASSERT_EQ(1, keyString.Assign(key.data(), (int32_t)key.size()));
        CCrypto crypto;
        // Armed after keyString has its own block, so that the failure strikes the copy made
        // inside SetKey.
        FaultArm(FAULT_ALLOC, 1);
        crypto.SetKey(keyString);
        EXPECT_TRUE(FaultInjected());
        FaultReset();
        EXPECT_EQ(want, RegistersOf(crypto));
        // After a failed copy m_strKey is empty although the registers hold the long key, so
        // m_strKey does not tell which key is in use.
        EXPECT_EQ(0, crypto.m_strKey.Length());
        EXPECT_EQ(Hex(wantStream), Hex(Next(crypto, 32)));

        const std::string text(key.begin(), key.end());
        Bytes buf(32, 0);
        // The same failure on the way through TransformBuffer, with text and buf already built.
        // Just the result is checked here, not whether the fault struck.
        FaultArm(FAULT_ALLOC, 1);
        crypto.TransformBuffer(text.c_str(), buf.data(), 32, buf.data());
        FaultReset();
        EXPECT_EQ(Hex(wantStream), Hex(buf));
    }
    // Taken after the inner scope ends, when the destructors have given back the blocks of both
    // objects.
    EXPECT_EQ(blocks, PlatformLiveBlocks());
}

TEST(CipherKeying, FieldKeyNeedsNoMemory) {
    // Sets the call counter to zero, so that the final check counts this test's allocations alone.
    FaultReset();
    CCrypto crypto;
    char field[40] = "secret";
    crypto.TransformBuffer(PASSWORD_FIELD_KEY, field, 40, field);
    EXPECT_EQ(0u, FaultCalls(FAULT_ALLOC));
}

// ---- Buffers ------------------------------------------------------------------------

TEST(CipherBuffer, TransformIsItsOwnInverse) {
    const Bytes data = B("The quick brown fox\x00\x01\xFF jumps over the lazy dog 0123456789");
    // Null and "" both mean the default key. The last key has the same bytes as kHighKey and
    // brings sign extension into the round trip.
    for (const char* key : {(const char*)nullptr, "", "k", "plumb", PASSWORD_FIELD_KEY, "caf\xE9-na\xEFve!!"}) {
        SCOPED_TRACE(key ? key : "(null)");
        CCrypto crypto;
        Bytes once(data.size()), twice(data.size());
        crypto.TransformBuffer(key, data.data(), (int32_t)data.size(), once.data());
        // Without this check a transform that did nothing would pass the round trip below.
        EXPECT_NE(data, once);
        crypto.TransformBuffer(key, once.data(), (int32_t)once.size(), twice.data());
        EXPECT_EQ(data, twice);
        // The output is the input XOR the key's keystream.
        const Bytes stream = BufferStream(key, data.size());
        for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i] ^ stream[i], once[i]) << i;
    }
}

TEST(CipherBuffer, SameInputSameOutputWhateverCameBetween) {
    const Bytes data = B("same bytes, same key");
    CCrypto crypto;
    Bytes a(data.size()), b(data.size()), junk(500, 7);
    crypto.TransformBuffer("plumb", data.data(), (int32_t)data.size(), a.data());
    crypto.TransformBuffer("other", junk.data(), (int32_t)junk.size(), junk.data());
    // Moves the registers on from wherever "other" left them. The second "plumb" call can equal
    // the first only if TransformBuffer loads the key anew each time.
    for (int i = 0; i < 77; ++i) crypto.TransformChar(&junk[0]);
    crypto.TransformBuffer("plumb", data.data(), (int32_t)data.size(), b.data());
    EXPECT_EQ(a, b);
}

TEST(CipherBuffer, InPlaceEqualsSeparate) {
    for (int32_t n : {1, 2, 13, 40, 1000}) {
        SCOPED_TRACE(n);
        Bytes data(n);
        // 37 is odd, so the values run through all 256 bytes before they repeat, and a byte taken
        // from a nearby position would show.
        for (int32_t i = 0; i < n; ++i) data[i] = (unsigned char)(i * 37 + 11);
        CCrypto crypto;
        Bytes separate(n), inPlace = data;
        crypto.TransformBuffer("plumb", data.data(), n, separate.data());
        crypto.TransformBuffer("plumb", inPlace.data(), n, inPlace.data());
        EXPECT_EQ(separate, inPlace);
    }
}

TEST(CipherBuffer, CountZeroOrLessTransformsNothingButKeys) {
    // Negative counts, INT32_MIN above all, would become huge lengths if they were converted to
    // unsigned.
    for (int32_t count : {0, -1, -40, INT32_MIN}) {
        SCOPED_TRACE(count);
        CCrypto crypto;
        // Puts the object under another key and into the middle of its stream, so the registers
        // checked below can come only from the keying done by TransformBuffer.
        Key(crypto, B("something else"));
        Next(crypto, 5);
        // Both texts are nine bytes long and differ in every byte, so even a plain copy of the
        // input would be noticed.
        const Bytes input = B("untouched"), before = B("XXXXXXXXX");
        Bytes output = before;
        crypto.TransformBuffer("plumb", input.data(), count, output.data());
        EXPECT_EQ(before, output);
        EXPECT_EQ(RegistersAfterKey(B("plumb")), RegistersOf(crypto));
        EXPECT_EQ(5, crypto.m_strKey.Length());
    }
}

TEST(CipherBuffer, CountStopsExactly) {
    Bytes buf(16, 0x55);
    CCrypto crypto;
    crypto.TransformBuffer("plumb", buf.data(), 7, buf.data());
    const Bytes stream = BufferStream("plumb", 7);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(0x55 ^ stream[i], buf[i]);
    // The bytes behind the count must keep their old value; a transform that works in larger units
    // would spill into them.
    for (size_t i = 7; i < 16; ++i) EXPECT_EQ(0x55, buf[i]);
}

// ---- The key string -----------------------------------------------------------------

TEST(KeyString, HoldsAnyBytes) {
    const long blocks = PlatformLiveBlocks();
    {
        CKeyString s;
        EXPECT_EQ(0, s.Length());
        // The sizes sit on both sides of the inline limit, and their order matters: going from
        // 1000 bytes to one must free the block, since the short value lies inline again.
        const Bytes sizes[] = {Bytes{0, 'a', 0}, Bytes(CKeyString::KEY_INLINE_BYTES, 0x80),
                               Bytes(CKeyString::KEY_INLINE_BYTES + 1, 0x81), Bytes(1000, 0), B("x")};
        for (const auto& bytes : sizes) {
            ASSERT_EQ(1, s.Assign(bytes.data(), (int32_t)bytes.size()));
            EXPECT_EQ(bytes, Bytes(s.Data(), s.Data() + s.Length()));
            // A value up to KEY_INLINE_BYTES long owns no block and a longer one owns exactly one;
            // a block left over from the previous value would make the count too high.
            const long owned = bytes.size() > (size_t)CKeyString::KEY_INLINE_BYTES ? 1 : 0;
            EXPECT_EQ(blocks + owned, PlatformLiveBlocks()) << bytes.size();
        }
        // A null pointer with a length, or a negative length, counts as empty input: Assign
        // succeeds and the old value is gone.
        EXPECT_EQ(1, s.Assign(nullptr, 5));
        EXPECT_EQ(0, s.Length());
        EXPECT_EQ(1, s.Assign("abc", -1));
        EXPECT_EQ(0, s.Length());
    }
    EXPECT_EQ(blocks, PlatformLiveBlocks());
}

TEST(KeyString, AssignFromItself) {
    // Ten bytes lie inline and 200 in a block. In the first case source and destination overlap;
    // in the second, freeing the old block before copying would read freed memory.
    for (size_t n : {(size_t)10, (size_t)200}) {
        Bytes bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = (unsigned char)i;
        CKeyString s;
        ASSERT_EQ(1, s.Assign(bytes.data(), (int32_t)n));
        ASSERT_EQ(1, s.Assign(s));
        EXPECT_EQ(bytes, Bytes(s.Data(), s.Data() + s.Length()));
        // A tail of its own bytes.
        ASSERT_EQ(1, s.Assign(s.Data() + 3, s.Length() - 3));
        // Since each byte holds its own index, the result must start 3, 4, 5; a copy in the wrong
        // order over the overlap would break the sequence.
        EXPECT_EQ(Bytes(bytes.begin() + 3, bytes.end()), Bytes(s.Data(), s.Data() + s.Length()));
    }
}

TEST(KeyString, ReferCopiesNothing) {
    FaultReset();
    const Bytes big(500, 'r');
    const long blocks = PlatformLiveBlocks();
    CKeyString s;
    // s now points into big, so big must outlive it and must not change while s is in use.
    s.Refer(big.data(), (int32_t)big.size());
    EXPECT_EQ(big.data(), s.Data());
    EXPECT_EQ(500, s.Length());
    EXPECT_EQ(0u, FaultCalls(FAULT_ALLOC));
    CKeyString copy;
    ASSERT_EQ(1, copy.Assign(s));
    // Assigning from a referring string makes a real copy, which no longer depends on big.
    EXPECT_NE(big.data(), copy.Data());
    EXPECT_EQ(big, Bytes(copy.Data(), copy.Data() + copy.Length()));
    copy.Clear();
    // s still refers to big at this point but adds no block; copy's block went with Clear.
    EXPECT_EQ(blocks, PlatformLiveBlocks());
}

TEST(KeyString, FailedAllocationLeavesEmpty) {
    const long blocks = PlatformLiveBlocks();
    CKeyString s;
    ASSERT_EQ(1, s.Assign("abc", 3));
    const Bytes big(100, 'b');
    FaultArm(FAULT_ALLOC, 1);
    // A failed Assign does not keep the old value: "abc" is lost as well, and the result 0 is the
    // caller's sign of it.
    EXPECT_EQ(0, s.Assign(big.data(), (int32_t)big.size()));
    FaultReset();
    EXPECT_EQ(0, s.Length());
    EXPECT_EQ(blocks, PlatformLiveBlocks());
}
