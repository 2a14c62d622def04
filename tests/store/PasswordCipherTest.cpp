// The saved-password cipher: the DES core checked against OpenSSL's DES,
// the stored form's inverse, the blob form and the installation's key file.
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The reference DES: OpenSSL's legacy single-block functions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/des.h>
#pragma GCC diagnostic pop

#include "store/DesCipher.h"
#include "store/PasswordCipher.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

namespace {

using Block = std::array<unsigned char, 8>;

Block RandomBlock() {
    Block b{};
    // Eight random bytes from OpenSSL's generator.
    RAND_bytes(b.data(), static_cast<int>(b.size()));
    return b;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// One block through OpenSSL's DES; the unchecked key setup ignores parity bits and weak keys, so
// any random key works.
Block OpenSslDes(const Block& key, const Block& in, bool decrypt) {
    DES_cblock k;
    std::copy(key.begin(), key.end(), k);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&k, &schedule);
    DES_cblock input;
    DES_cblock output;
    std::copy(in.begin(), in.end(), input);
    DES_ecb_encrypt(&input, &output, &schedule, decrypt ? DES_DECRYPT : DES_ENCRYPT);
    Block out{};
    std::copy(output, output + 8, out.begin());
    return out;
}

// Two-key triple DES: encrypt with key1, decrypt with key2, encrypt with key1 again.
Block OpenSslEde2(const Block& key1, const Block& key2, const Block& in) {
    DES_cblock k1;
    DES_cblock k2;
    std::copy(key1.begin(), key1.end(), k1);
    std::copy(key2.begin(), key2.end(), k2);
    DES_key_schedule s1;
    DES_key_schedule s2;
    DES_set_key_unchecked(&k1, &s1);
    DES_set_key_unchecked(&k2, &s2);
    DES_cblock input;
    DES_cblock output;
    std::copy(in.begin(), in.end(), input);
    DES_ecb3_encrypt(&input, &output, &s1, &s2, &s1, DES_ENCRYPT);
    Block out{};
    std::copy(output, output + 8, out.begin());
    return out;
}
#pragma GCC diagnostic pop

// One block through the DesCipher core in the form given: a key schedule, then a single block in
// either direction.
Block Des(const Block& key, const Block& in, bool decrypt, DesForm form) {
    DesKeySchedule schedule;
    MakeKeySchedule(key.data(), schedule, form);
    Block out{};
    DesEncryptBlock(schedule, in.data(), out.data(), decrypt);
    return out;
}

// Moves bit i to bit 7-i: 0x01 becomes 0x80, and 0x13 (00010011) becomes 0xC8 (11001000).
unsigned char ReverseBits(unsigned char b) {
    unsigned char r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<unsigned char>(r | (((b >> i) & 1) << (7 - i)));
    return r;
}

Block ReverseEachByte(Block b) {
    for (unsigned char& c : b) c = ReverseBits(c);
    return b;
}

TEST(DesCore, StandardFormEqualsOpenSslDes) {
    // 200 random keys and blocks, each checked in both directions.
    for (int i = 0; i < 200; ++i) {
        Block key = RandomBlock();
        Block in = RandomBlock();
        SCOPED_TRACE(i);
        EXPECT_EQ(Des(key, in, false, kFips46DesForm), OpenSslDes(key, in, false));
        EXPECT_EQ(Des(key, in, true, kFips46DesForm), OpenSslDes(key, in, true));
    }
}

TEST(DesCore, LeastSignificantBitFirstIsDesOnBitReversedBytes) {
    // Reading bytes least significant bit first is standard DES on the
    // bit-reversed bytes of key and block, with the result reversed back.
    DesForm lsbOnly = kFips46DesForm;
    // Only the bit order differs from the standard form here.
    lsbOnly.lsbFirstBits = true;
    for (int i = 0; i < 100; ++i) {
        Block key = RandomBlock();
        Block in = RandomBlock();
        SCOPED_TRACE(i);
        EXPECT_EQ(Des(key, in, false, lsbOnly),
                  ReverseEachByte(OpenSslDes(ReverseEachByte(key), ReverseEachByte(in), false)));
    }
}

TEST(DesCore, EachDifferenceOfTheStoredFormChangesTheResult) {
    // A fixed key and block, so a difference does not depend on chance.
    Block key = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    Block in = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    Block stored = Des(key, in, false, kStoredDesForm);
    // Each copy turns off one of the stored form's three flags; every copy must change the block,
    // so each flag matters.
    DesForm without[3] = {kStoredDesForm, kStoredDesForm, kStoredDesForm};
    without[0].lsbFirstBits = false;
    without[1].sboxLsbFirst = false;
    without[2].noFinalSwap = false;
    for (const DesForm& form : without) EXPECT_NE(Des(key, in, false, form), stored);
}

TEST(DesCore, DecryptInvertsEncryptInEveryForm) {
    // The form without the final swap is where running the rounds with the
    // subkeys reversed would not give the plain block back.
    for (int bits = 0; bits < 8; ++bits) {
        // The three low bits of bits fill the three flags in declaration order, so the loop covers
        // all eight forms.
        DesForm form{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
        for (int i = 0; i < 50; ++i) {
            Block key = RandomBlock();
            Block in = RandomBlock();
            SCOPED_TRACE(testing::Message() << "form " << bits << " case " << i);
            // Decrypting an encryption and encrypting a decryption must both return the block.
            EXPECT_EQ(Des(key, Des(key, in, false, form), true, form), in);
            EXPECT_EQ(Des(key, Des(key, in, true, form), false, form), in);
        }
    }
}

TEST(PasswordBlock, IsTwoKeyTripleDesEncryptDecryptEncrypt) {
    for (int i = 0; i < 50; ++i) {
        Block key1 = RandomBlock();
        Block key2 = RandomBlock();
        Block in = RandomBlock();
        PasswordKeys keys;
        // Both schedules use the standard form so the result can be checked against OpenSSL's EDE
        // with key1, key2, key1.
        MakeKeySchedule(key1.data(), keys.key1, kFips46DesForm);
        MakeKeySchedule(key2.data(), keys.key2, kFips46DesForm);
        Block block = in;
        EncipherPasswordBlock(keys, block.data());
        EXPECT_EQ(block, OpenSslEde2(key1, key2, in));
        DecipherPasswordBlock(keys, block.data());
        EXPECT_EQ(block, in);
    }
}

// Keys from the key file of the current environment; a setup failure fails the test.
PasswordKeys Keys() {
    PasswordKeys keys;
    EXPECT_TRUE(SetupPasswordKeys(keys));
    return keys;
}

// Repeats unit until there are enough bytes and cuts there: Repeat("0123456789", 12) gives
// "012345678901".
std::string Repeat(const std::string& unit, std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    return s.substr(0, bytes);
}

TEST(PasswordBlob, RoundTripsAtEveryLength) {
    PasswordKeys keys = Keys();
    const std::vector<std::string> passwords = {
        "abc",                                               // 3 bytes: padded to one block
        "abcdefgh",                                          // 8: exactly one block
        "abcdefghijkl",                                      // 12: one block and a partial one
        "abcdefghijklmnop",                                  // 16: two blocks
        "abcdefghabcdefghabcdefgh",                          // repeated blocks
        Repeat("pass-word", 259),                            // the longest that can be saved
        "",                                                  // nothing
        "\xE5\xAF\x86\xE7\xA0\x81\xE4\xB8\xAD\xE6\x96\x87",  // 密码中文 (12 bytes)
        "\xF0\x9F\x94\x91\xF0\x9F\x98\x80"
        "key",                        // 🔑😀key (11 bytes)
        Repeat("\xE5\xAF\x86", 258),  // 86 CJK characters
    };
    // Lengths 1 to 40 meet every remainder modulo 8 over five blocks.
    for (std::size_t n = 1; n <= 40; ++n) {
        std::string blob;
        std::string password = Repeat("0123456789", n);
        ASSERT_TRUE(EncipherPassword(keys, password, blob)) << n;
        EXPECT_EQ(DecipherPassword(keys, blob), password) << n;
    }
    for (const std::string& password : passwords) {
        SCOPED_TRACE(testing::Message() << password.size() << " bytes");
        std::string blob;
        ASSERT_TRUE(EncipherPassword(keys, password, blob));
        // The blob is at least one block and otherwise keeps the password's length: 12 bytes give
        // 12, the empty password gives 8.
        EXPECT_EQ(blob.size(), std::max<std::size_t>(8, password.size()));
        EXPECT_EQ(DecipherPassword(keys, blob), password);
    }
}

TEST(PasswordBlob, NoPartOfThePasswordIsStoredInClear) {
    PasswordKeys keys = Keys();
    for (const std::string& password : {std::string("abcdefghijkl"), Repeat("secret-tail!", 100)}) {
        std::string blob;
        ASSERT_TRUE(EncipherPassword(keys, password, blob));
        // Bytes 8 to 11 are the partial last block of the 12-byte password; neither they nor the
        // last four bytes of the long one appear in the blob.
        EXPECT_EQ(blob.find(password.substr(8, 4)), std::string::npos) << password.size();
        EXPECT_EQ(blob.find(password.substr(password.size() - 4)), std::string::npos) << password.size();
    }
}

TEST(PasswordBlob, ShortPasswordIsTheTripleDesOfItsPaddedBlock) {
    PasswordKeys keys = Keys();
    std::string blob;
    ASSERT_TRUE(EncipherPassword(keys, "abc", blob));
    // "abc" is padded with zero bytes to one block, which then goes alone through the triple DES
    // block.
    Block block = {'a', 'b', 'c', 0, 0, 0, 0, 0};
    EncipherPasswordBlock(keys, block.data());
    EXPECT_EQ(blob, std::string(block.begin(), block.end()));
}

TEST(PasswordBlob, LongerThanTheLimitIsRejected) {
    PasswordKeys keys = Keys();
    std::string blob = "unchanged";
    // 260 bytes is one over the limit; the failure leaves blob untouched.
    EXPECT_FALSE(EncipherPassword(keys, std::string(260, 'x'), blob));
    EXPECT_EQ(blob, "unchanged");
}

TEST(PasswordBlob, AnotherKeyDoesNotReadTheBlob) {
    PasswordKeys keys = Keys();
    std::string blob;
    ASSERT_TRUE(EncipherPassword(keys, "abcdefghijkl", blob));
    PasswordKeys other;
    Block k1 = RandomBlock();
    Block k2 = RandomBlock();
    // MakeKeySchedule without a form argument, as in the key-file tests below.
    MakeKeySchedule(k1.data(), other.key1);
    MakeKeySchedule(k2.data(), other.key2);
    EXPECT_NE(DecipherPassword(other, blob), "abcdefghijkl");
}

// The key file of a fresh data folder, for the length of one test.
class PasswordKeyFile : public testing::Test {
protected:
    // Points TAVLO_HOME at a temporary folder so each test gets its own key file; TearDown sets
    // the saved value back.
    void SetUp() override {
        const char* old = std::getenv("TAVLO_HOME");
        oldHome_ = old ? old : "";
        setenv("TAVLO_HOME", home_.str().c_str(), 1);
    }
    void TearDown() override { setenv("TAVLO_HOME", oldHome_.c_str(), 1); }

    tavlo::test::TempDir home_;
    std::string oldHome_;
};

TEST_F(PasswordKeyFile, IsMadeOnceOwnerOnlyAndReused) {
    std::string path = PasswordKeyPath();
    // The key file lives in the config folder under TAVLO_HOME and does not exist before the first
    // setup.
    EXPECT_EQ(path, home_.str() + "/config/password.key");
    ASSERT_FALSE(std::filesystem::exists(path));

    PasswordKeys first;
    ASSERT_TRUE(SetupPasswordKeys(first));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read and write the key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = tavlo::test::ReadFile(path);
    EXPECT_EQ(text.size(), 33u);  // 16 bytes as hex digits and a line break
    // The first character outside the lower-case hex digits is the line break at position 32.
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), 32u);

    std::string blob;
    ASSERT_TRUE(EncipherPassword(first, "kept across runs", blob));
    PasswordKeys later;
    // A second setup reads the existing file instead of writing a new one, and can read blobs made
    // with the first keys.
    ASSERT_TRUE(SetupPasswordKeys(later));
    EXPECT_EQ(tavlo::test::ReadFile(path), text);
    EXPECT_EQ(DecipherPassword(later, blob), "kept across runs");
}

TEST_F(PasswordKeyFile, AKeyWriteThatFailsPartWayLeavesNoKeyFile) {
    const std::filesystem::path config = std::filesystem::path(PasswordKeyPath()).parent_path();
    {
        // The key file may not grow past 10 of its 33 bytes.
        tavlo::test::FileSizeLimit limit(10);
        // Without a working limit the test could not make the write fail.
        ASSERT_TRUE(limit.ok());
        PasswordKeys keys;
        // The write stops part way, so setup fails.
        EXPECT_FALSE(SetupPasswordKeys(keys));
    }
    // No key file, not even a cut one that a later run would read as damaged
    // for good; no temporary file either.
    EXPECT_FALSE(std::filesystem::exists(PasswordKeyPath()));
    // The config folder may have been created, but nothing may be left in it.
    if (std::filesystem::exists(config)) {
        EXPECT_TRUE(std::filesystem::is_empty(config));
    }
    PasswordKeys keys;
    // With the limit gone, a setup writes a whole 33-byte key file.
    ASSERT_TRUE(SetupPasswordKeys(keys));
    EXPECT_EQ(tavlo::test::ReadFile(PasswordKeyPath()).size(), 33u);
}

TEST_F(PasswordKeyFile, EachInstallationMakesItsOwnKey) {
    PasswordKeys keys;
    ASSERT_TRUE(SetupPasswordKeys(keys));
    std::string blob;
    ASSERT_TRUE(EncipherPassword(keys, "abcdefgh", blob));
    std::string firstKey = tavlo::test::ReadFile(PasswordKeyPath());

    tavlo::test::TempDir otherHome;
    // A second home means a second key file, made with its own random key.
    setenv("TAVLO_HOME", otherHome.str().c_str(), 1);
    PasswordKeys other;
    ASSERT_TRUE(SetupPasswordKeys(other));
    EXPECT_NE(tavlo::test::ReadFile(PasswordKeyPath()), firstKey);
    EXPECT_NE(DecipherPassword(other, blob), "abcdefgh");
}

TEST_F(PasswordKeyFile, KeyWrittenByHandIsUsed) {
    // Upper-case hex and a CRLF line end are accepted; the first 16 digits give key1 and the last
    // 16 give key2.
    ASSERT_TRUE(tavlo::test::WriteFile(PasswordKeyPath(), "00112233445566778899AABBCCDDEEFF\r\n"));
    PasswordKeys keys;
    ASSERT_TRUE(SetupPasswordKeys(keys));
    PasswordKeys expected;
    Block k1 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    Block k2 = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    MakeKeySchedule(k1.data(), expected.key1);
    MakeKeySchedule(k2.data(), expected.key2);
    std::string blob;
    ASSERT_TRUE(EncipherPassword(expected, "by hand", blob));
    EXPECT_EQ(DecipherPassword(keys, blob), "by hand");
}

TEST_F(PasswordKeyFile, DamagedKeyFileIsNeitherUsedNorReplaced) {
    // Damaged forms: empty, too short, a non-hex digit, and two digits too many.
    for (const char* damaged : {"", "0011", "zz112233445566778899aabbccddeeff", "00112233445566778899aabbccddeeff00"}) {
        SCOPED_TRACE(damaged);
        ASSERT_TRUE(tavlo::test::WriteFile(PasswordKeyPath(), damaged));
        PasswordKeys keys;
        EXPECT_FALSE(SetupPasswordKeys(keys));
        // The file keeps its damaged content instead of being overwritten with a new key.
        EXPECT_EQ(tavlo::test::ReadFile(PasswordKeyPath()), damaged);
    }
}

}  // namespace
