/*
 * Checks the SHA-256 fingerprint helpers against one-shot OpenSSL digests. Sha256OfFile hashes a
 * file whole up to kWholeHashLimit and, above it, only three pieces of kHashPieceSize bytes; it
 * gives an empty string for empty, missing or unreadable paths. Sha256OfWholeFile reads every byte
 * and gives the empty-input digest for an empty file. Sha256Stream keeps one running digest across
 * calls until a final call, while each Sha256Digest object holds its own. SmallSampling shrinks
 * the sampling sizes through a test hook for the span of its scope.
 */
#include "store/Fingerprint.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "support/TempDir.h"

namespace {

using tavlo::test::TempDir;
using tavlo::test::WriteFile;

// These are the expected hex digests of the three bytes "abc" and of no bytes, as the tests below
// use them.
constexpr char kShaAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kShaEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// This is the reference digest over the bytes in one call, turned to hex by the module's own
// DigestToHex. The buffer holds 64 hex digits and a terminator.
std::string OneShotSha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    char hex[65];
    DigestToHex(digest, hex);
    return hex;
}

// A fixed seed makes each failing run repeatable, and only the low byte of each draw is kept.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

// A sparse file of `size` zero bytes with `marks` written at their offsets.
void WriteSparse(const std::string& path, long long size, const std::vector<std::pair<long long, std::string>>& marks) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // ftruncate gives the file its full length first, so marks that fall inside it do not change
    // its size.
    ASSERT_EQ(::ftruncate(fileno(f), size), 0);
    for (const auto& [offset, text] : marks) {
        ASSERT_EQ(fseeko(f, offset, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    }
    std::fclose(f);
}

TEST(Sha256OfFileTest, KnownContents) {
    TempDir dir;
    // Adding 17 bytes to 3 MiB makes a length that is not a round block multiple, so the last read
    // is partial.
    const std::string big = RandomBytes(3 * 1024 * 1024 + 17, 7);
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    } cases[] = {
        {"abc", "abc", kShaAbc},
        {"one byte", "x", OneShotSha256("x")},
        {"3 MiB across read blocks", big, OneShotSha256(big)},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(WriteFile(path, c.content));
        EXPECT_EQ(Sha256OfFile(path), c.expected) << c.name;
    }
}

TEST(Sha256OfFileTest, NoFingerprintForEmptyMissingOrUnreadable) {
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.file("empty"), ""));
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // Not the digest of empty input: an empty file has no fingerprint.
    EXPECT_EQ(Sha256OfFile(dir.file("empty")), "");
    EXPECT_EQ(Sha256OfFile(dir.file("missing")), "");
    EXPECT_EQ(Sha256OfFile(""), "");
    EXPECT_EQ(Sha256OfFile(dir.str()), "") << "a folder";
    EXPECT_EQ(Sha256OfFile(dir.file("pipe")), "") << "a named pipe, without blocking";

    ASSERT_TRUE(WriteFile(dir.file("locked"), "secret"));
    ASSERT_EQ(::chmod(dir.file("locked").c_str(), 0), 0);
    // Root can read a file despite mode 0, so the refusal is only checked for other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(Sha256OfFile(dir.file("locked")), "");
    }
}

TEST(Sha256OfFileTest, HundredMiBIsHashedWholeOneByteMoreFromThreePieces) {
    TempDir dir;
    const long long limit = kWholeHashLimit;
    const long long piece = kHashPieceSize;

    // Exactly at the limit: the digest of the whole file, a mark in the
    // middle included.
    std::string whole(static_cast<std::size_t>(limit), '\0');
    // This mark in the middle proves that at the limit every byte counts, not only the sampled
    // pieces.
    whole.replace(static_cast<std::size_t>(limit / 2), 4, "MIDL");
    WriteSparse(dir.file("at-limit"), limit, {{limit / 2, "MIDL"}});
    EXPECT_EQ(Sha256OfFile(dir.file("at-limit")), OneShotSha256(whole));

    // One byte more: the pieces at 0, size / 4 and size - 16 MiB, in order.
    const long long size = limit + 1;
    const std::vector<std::pair<long long, std::string>> marks = {
        {0, "HEAD"}, {size / 4, "QUAR"}, {size - piece, "TAIL"}, {size - 1, "Z"}};
    WriteSparse(dir.file("above"), size, marks);
    std::string pieces(static_cast<std::size_t>(3 * piece), '\0');
    pieces.replace(0, 4, "HEAD");
    pieces.replace(static_cast<std::size_t>(piece), 4, "QUAR");
    pieces.replace(static_cast<std::size_t>(2 * piece), 4, "TAIL");
    pieces.back() = 'Z';
    const std::string fingerprint = Sha256OfFile(dir.file("above"));
    EXPECT_EQ(fingerprint, OneShotSha256(pieces));

    // Bytes between the pieces do not take part.
    auto gapMarks = marks;
    // A mark at size / 2 lies outside all three pieces, so the fingerprint must not change.
    gapMarks.push_back({size / 2, "GAP!"});
    WriteSparse(dir.file("above-gap"), size, gapMarks);
    EXPECT_EQ(Sha256OfFile(dir.file("above-gap")), fingerprint);
}

TEST(Sha256StreamTest, FinalCallEndsTheStreamAndTheNextCallStartsANewOne) {
    std::string out = "untouched";
    // Calls that are not final only feed the digest and leave out as it is.
    Sha256Stream("a", 1, out, false);
    Sha256Stream("bc", 2, out, false);
    EXPECT_EQ(out, "untouched") << "only a final call writes the fingerprint";
    Sha256Stream(nullptr, 0, out, true);
    EXPECT_EQ(out, kShaAbc);

    // After a final call the next call starts a fresh stream. A final call with bytes hashes just
    // those bytes, and one with none gives the empty digest.
    Sha256Stream("abc", 3, out, true);
    EXPECT_EQ(out, kShaAbc) << "a new stream, with the bytes of the final call";

    Sha256Stream(nullptr, 0, out, true);
    EXPECT_EQ(out, kShaEmpty) << "a transfer of no bytes";
}

// The sampled form shrunk to small sizes for the length of a test.
class SmallSampling {
public:
    // The setting lasts for this object's scope: construction sets the hook, and destruction calls
    // it with zeros.
    SmallSampling(long long limit, long long piece) { SetSha256SamplingForTest(limit, piece); }
    ~SmallSampling() { SetSha256SamplingForTest(0, 0); }
};

TEST(Sha256OfWholeFileTest, TheRowFormCoversEveryByteWhereTheSampledFormDoesNot) {
    TempDir dir;
    // A 64 KiB limit with 4 KiB pieces puts the 200 KiB file above the limit, so Sha256OfFile
    // samples it.
    const SmallSampling sampling(64 * 1024, 4 * 1024);
    const std::string bytes = RandomBytes(200 * 1024, 3);
    WriteFile(dir.file("f"), bytes);
    EXPECT_EQ(Sha256OfWholeFile(dir.file("f")), OneShotSha256(bytes));
    EXPECT_NE(Sha256OfFile(dir.file("f")), OneShotSha256(bytes)) << "above the limit the server form samples";

    // A same-size edit between the samples: only the row form sees it.
    std::string edited = bytes;
    // The pieces start at 0, 50 KiB (200 / 4) and 196 KiB, each 4 KiB long. The byte at 100 KiB
    // lies outside all of them, so only the whole-file form changes.
    edited[100 * 1024] = static_cast<char>(edited[100 * 1024] ^ 0x5a);
    WriteFile(dir.file("g"), edited);
    EXPECT_EQ(Sha256OfFile(dir.file("g")), Sha256OfFile(dir.file("f")));
    EXPECT_NE(Sha256OfWholeFile(dir.file("g")), Sha256OfWholeFile(dir.file("f")));

    // An empty file holds the digest of no bytes (as its download does);
    // what cannot be read has none.
    WriteFile(dir.file("empty"), "");
    // Unlike Sha256OfFile, an empty file here gives the empty digest, not an empty string.
    EXPECT_EQ(Sha256OfWholeFile(dir.file("empty")), kShaEmpty);
    EXPECT_EQ(Sha256OfWholeFile(dir.file("missing")), "");
    EXPECT_EQ(Sha256OfWholeFile(dir.str()), "");
}

TEST(Sha256DigestTest, EachTransferHasItsOwnRunningDigest) {
    Sha256Digest one;
    Sha256Digest two;
    // Two transfers whose blocks arrive interleaved.
    one.add("a", 1);
    two.add("x", 1);
    one.add("bc", 2);
    two.add("yz", 2);
    // The counter covers only this object's bytes, 1 plus 2, however the two transfers interleave.
    EXPECT_EQ(one.bytesAdded(), 3u);
    EXPECT_EQ(one.finish(), kShaAbc);
    EXPECT_EQ(two.finish(), OneShotSha256("xyz"));
    // finish resets the object, so calling it again without adding yields the empty digest.
    EXPECT_EQ(one.finish(), kShaEmpty) << "finish starts over";
}

}  // namespace
