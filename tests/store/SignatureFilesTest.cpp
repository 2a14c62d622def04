/*
 * Tests the signature, delta and patch functions, and the helpers that store signatures under
 * stamped names in a sync root's hidden data folder. RoundTrip chains MakeSignature on a basis,
 * MakeDelta of a new file against that signature, and patchFile of the basis with that delta. The
 * output must equal the new file. Further tests pin the signature's header and size, and the
 * result code 100 with no output file left when an input cannot be opened or the output cannot be
 * written. They also check that stamped names stay unique across threads and across a forked
 * process. Each test works in its own TempDir.
 */
#include "store/SignatureFiles.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/RsyncFiles.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tavlo::test::ReadFile;
using tavlo::test::TempDir;
using tavlo::test::WriteFile;

// kDone is success. kCannotOpen is the code the tests expect when an input cannot be opened or the
// output cannot be made or written.
constexpr int kDone = 0;
constexpr int kCannotOpen = 100;

// "f/YYMMDD/HHMMSS_mmm.f", or with a sequence number "..._mmm_<n>.f".
bool IsSignatureReference(const std::string& r) {
    // Returns true only if all n characters from `at` are decimal digits. A range running past the
    // end is false.
    auto digits = [&](std::size_t at, std::size_t n) {
        if (at + n > r.size()) return false;
        for (std::size_t i = at; i < at + n; ++i)
            if (r[i] < '0' || r[i] > '9') return false;
        return true;
    };
    // The plain form is exactly 21 characters: "f/", six digits, '/', six digits, '_', three
    // digits (indexes 16 to 18), then ".f".
    if (r.size() < 21 || r.compare(0, 2, "f/") != 0 || !digits(2, 6) || r[8] != '/' || !digits(9, 6) || r[15] != '_' ||
        !digits(16, 3) || r.compare(r.size() - 2, 2, ".f") != 0)
        return false;
    if (r.size() == 21) return true;
    // With a sequence number, index 19 must be '_' and indexes 20 up to size-3 must be digits. For
    // example, "..._001_17.f" is 24 long and checks digits(20, 2). An empty sequence is 22 long
    // and fails the size > 22 test.
    return r[19] == '_' && r.size() > 22 && digits(20, r.size() - 22);
}

std::string RandomBytes(std::size_t n, unsigned seed) {
    // A fixed seed gives the same bytes on every run, since mt19937's sequence is fixed by the
    // standard, so a failure reproduces.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

// A few MiB where the new version has bytes changed, inserted and removed in
// the middle, so the delta holds both copies and literals.
std::pair<std::string, std::string> EditedInTheMiddle() {
    // The odd length leaves a partial last block. The insert at 2000000 shifts every later offset,
    // so blocks after it can only be matched by content, not by position.
    const std::string basis = RandomBytes(3 * 1024 * 1024 + 1234, 11);
    std::string changed = basis;
    changed.replace(1500000, 5000, RandomBytes(5000, 12));
    changed.insert(2000000, "inserted text that shifts every later block");
    changed.erase(2500000, 777);
    return {basis, changed};
}

// Signature of the basis, delta of the new file, patch: the output must be
// the new file byte for byte.
std::string RoundTrip(const TempDir& dir, const std::string& basis, const std::string& changed) {
    const std::string b = dir.file("basis"), n = dir.file("new"), s = dir.file("sig"), d = dir.file("delta"),
                      o = dir.file("out");
    EXPECT_TRUE(WriteFile(b, basis));
    EXPECT_TRUE(WriteFile(n, changed));
    EXPECT_EQ(MakeSignature(b, s), kDone);
    // MakeDelta needs only the signature and the new file; the basis is read again only by
    // patchFile.
    EXPECT_EQ(MakeDelta(s, n, d), kDone);
    EXPECT_EQ(rsyncfiles::patchFile(b.c_str(), d.c_str(), o.c_str()), kDone);
    return ReadFile(o);
}

TEST(RsyncFilesTest, PatchRebuildsTheNewFileExactly) {
    const auto [big, bigEdited] = EditedInTheMiddle();
    struct Case {
        const char* name;
        std::string basis;
        std::string changed;
    } cases[] = {
        {"small change", "hello world, first version\n", "hello brave world, second version\n"},
        {"both empty", "", ""},
        {"empty basis", "", "all new"},
        {"emptied file", "was here", ""},
        {"same content", big, big},
        {"few MiB changed in the middle", big, bigEdited},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A fresh TempDir per case keeps one case's files from being read as another's.
        EXPECT_EQ(RoundTrip(dir, c.basis, c.changed), c.changed) << c.name;
    }
}

TEST(RsyncFilesTest, DeltaOfAMiddleEditIsSmall) {
    TempDir dir;
    const auto [basis, changed] = EditedInTheMiddle();
    RoundTrip(dir, basis, changed);
    // For a file of about 3 MiB, the delta must stay under 64 KiB. The changed region is only
    // about 5000 replaced bytes plus a short insert and a 777-byte cut.
    EXPECT_LT(fs::file_size(dir.file("delta")), 64u * 1024u) << "the unchanged blocks are copied, not sent";
}

TEST(RsyncFilesTest, SignatureHeaderIsMd4Block2048Strong8) {
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.file("basis"), RandomBytes(5000, 3)));
    ASSERT_EQ(MakeSignature(dir.file("basis"), dir.file("sig")), kDone);
    const std::string sig = ReadFile(dir.file("sig"));
    const std::string header(
        "rs\x01\x36"
        "\x00\x00\x08\x00"
        "\x00\x00\x00\x08",
        12);
    // Stops here if the file is shorter than the header, so the comparisons below never run on a
    // truncated signature.
    ASSERT_GE(sig.size(), 12u);
    EXPECT_EQ(sig.substr(0, 12), header);
    // 5000 bytes split into 2048-byte blocks gives 2048 + 2048 + 904, which is three blocks. At 12
    // bytes per block, the expected size is 12 + 36 = 48.
    EXPECT_EQ(sig.size(), 12u + 3 * (4 + 8)) << "three blocks of 2048 bytes, 4-byte weak and 8-byte strong sums";
}

TEST(RsyncFilesTest, FilesThatCannotBeOpenedGive100AndNoOutput) {
    TempDir dir;
    const std::string b = dir.file("basis"), s = dir.file("sig"), d = dir.file("delta"), o = dir.file("out");
    const std::string missing = dir.file("missing"), noFolder = dir.file("no/such/folder/out");
    ASSERT_TRUE(WriteFile(b, "basis bytes"));
    ASSERT_EQ(MakeSignature(b, s), kDone);
    ASSERT_EQ(MakeDelta(s, b, d), kDone);

    struct Case {
        const char* name;
        int result;
        std::string output;  // must not exist afterwards
    } cases[] = {
        {"signature of a missing basis", MakeSignature(missing, dir.file("sig2")), dir.file("sig2")},
        {"signature of an empty path", MakeSignature("", dir.file("sig3")), dir.file("sig3")},
        {"signature into a missing folder", MakeSignature(b, noFolder), noFolder},
        {"signature of a folder", MakeSignature(dir.str(), dir.file("sig4")), dir.file("sig4")},
        {"delta with a missing signature", MakeDelta(missing, b, dir.file("d2")), dir.file("d2")},
        {"delta of a missing new file", MakeDelta(s, missing, dir.file("d3")), dir.file("d3")},
        {"delta into a missing folder", MakeDelta(s, b, noFolder), noFolder},
        {"patch of a missing basis", rsyncfiles::patchFile(missing.c_str(), d.c_str(), o.c_str()), o},
        {"patch with a missing delta", rsyncfiles::patchFile(b.c_str(), missing.c_str(), o.c_str()), o},
        {"patch with null paths", rsyncfiles::patchFile(nullptr, nullptr, nullptr), o},
    };
    // Every result was computed when the array was built. The loop only checks each code and that
    // no output file was left behind.
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, kCannotOpen) << c.name;
        EXPECT_FALSE(fs::exists(c.output)) << c.name;
    }
}

TEST(RsyncFilesTest, AFullDiskIsNoSuccess) {
    // Opening /dev/full succeeds but writes fail with no space. A function that ignored write or
    // close errors would therefore wrongly report kDone.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    const std::string b = dir.file("basis"), s = dir.file("sig"), d = dir.file("delta");
    ASSERT_TRUE(WriteFile(b, std::string(1000, 'b')));  // small: everything waits in the buffer until closing
    ASSERT_EQ(MakeSignature(b, s), kDone);
    ASSERT_EQ(MakeDelta(s, b, d), kDone);
    EXPECT_EQ(MakeSignature(b, "/dev/full"), kCannotOpen);
    EXPECT_EQ(MakeDelta(s, b, "/dev/full"), kCannotOpen);
    EXPECT_EQ(rsyncfiles::patchFile(b.c_str(), d.c_str(), "/dev/full"), kCannotOpen);
}

TEST(RsyncFilesTest, DeltaAgainstAFileThatIsNoSignatureFails) {
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.file("garbage"), "this is not a signature at all"));
    ASSERT_TRUE(WriteFile(dir.file("new"), "new"));
    // Unreadable signature content must give a failure that is neither success nor the cannot-open
    // code.
    const int r = MakeDelta(dir.file("garbage"), dir.file("new"), dir.file("delta"));
    EXPECT_NE(r, kDone);
    EXPECT_NE(r, kCannotOpen);
}

class SignatureFolderTest : public ::testing::Test {
protected:
    // Makes a sync root folder with its hidden data folder and a 10000-byte source file. Data maps
    // a reference to its file inside that data folder.
    void SetUp() override {
        root = dir.file("Sync");
        fs::create_directories(root + "/.Fenwix");
        source = root + "/doc.txt";
        ASSERT_TRUE(WriteFile(source, RandomBytes(10000, 5)));
    }
    std::string Data(const std::string& reference) const { return root + "/.Fenwix/" + reference; }

    TempDir dir;
    std::string root, source;
};

TEST_F(SignatureFolderTest, SignatureLandsInTodaysFolderUnderAStampName) {
    const std::string reference = MakeSignatureFile(root, source);
    EXPECT_TRUE(IsSignatureReference(reference)) << reference;
    EXPECT_FALSE(IsSignatureReference("f/250101/120000_001_.f"));
    EXPECT_TRUE(IsSignatureReference("f/250101/120000_001_17.f"));
    ASSERT_EQ(MakeSignature(source, dir.file("expected.sig")), kDone);
    // The stored file must match, byte for byte, a signature made directly from the same source.
    EXPECT_EQ(ReadFile(Data(reference)), ReadFile(dir.file("expected.sig")));

    // A root given with a trailing separator names the same data folder.
    const std::string second = MakeSignatureFile(root + "/", source);
    EXPECT_TRUE(fs::exists(Data(second))) << second;
}

TEST_F(SignatureFolderTest, FailureGivesAnEmptyReferenceAndLeavesNoFile) {
    // The failed attempt must give an empty reference, and every day folder under the data
    // folder's "f" must be empty. A reserved name that was never filled would show up there.
    EXPECT_EQ(MakeSignatureFile(root, root + "/missing.txt"), "");
    for (const auto& day : fs::directory_iterator(root + "/.Fenwix/f"))
        EXPECT_TRUE(fs::is_empty(day.path())) << day.path();

    // Without a data folder (a sync root that is not there) nothing is made.
    const std::string bare = dir.file("Bare");
    fs::create_directories(bare);
    // With no data folder, nothing is made and the folder is not created on demand.
    EXPECT_EQ(MakeSignatureFile(bare, source), "");
    EXPECT_FALSE(fs::exists(bare + "/.Fenwix"));
}

TEST_F(SignatureFolderTest, CopyToStampedNameGivesTheCopyItsOwnName) {
    const std::string reference = MakeSignatureFile(root, source);
    ASSERT_FALSE(reference.empty());
    std::string copy;
    // The copy gets a fresh name in the same day folder with the same bytes.
    ASSERT_TRUE(CopyToStampedName(root, reference, copy));
    EXPECT_NE(copy, reference);
    EXPECT_EQ(copy.substr(0, copy.rfind('/')), reference.substr(0, reference.rfind('/'))) << "same day folder";
    EXPECT_EQ(ReadFile(Data(copy)), ReadFile(Data(reference)));

    std::string out = "unchanged";
    // A reference without a '/' is refused, and the out parameter keeps its value.
    EXPECT_FALSE(CopyToStampedName(root, "no-folder-part.f", out));
    EXPECT_EQ(out, "unchanged");

    const std::string gone = reference.substr(0, reference.rfind('/')) + "/gone.f";
    // Counts the day folder's entries before and after a copy from a missing source.
    const auto before = std::distance(fs::directory_iterator(fs::path(Data(reference)).parent_path()), {});
    EXPECT_FALSE(CopyToStampedName(root, gone, out));
    const auto after = std::distance(fs::directory_iterator(fs::path(Data(reference)).parent_path()), {});
    EXPECT_EQ(after, before) << "a failed copy leaves no reserved name behind";
}

TEST_F(SignatureFolderTest, NamesAreUniqueAcrossThreadsInTheSameMillisecond) {
    // 8 threads times 200 calls must give 1600 distinct, non-empty references. The 4-byte source
    // makes each file a 12-byte header plus one 12-byte block.
    constexpr int kThreads = 8, kPerThread = 200;
    ASSERT_TRUE(WriteFile(source, "tiny"));
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) made[t].push_back(MakeSignatureFile(root, source));
        });
    }
    for (auto& th : threads) th.join();

    std::set<std::string> unique;
    for (const auto& list : made) {
        for (const std::string& reference : list) {
            EXPECT_FALSE(reference.empty());
            unique.insert(reference);
        }
    }
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kPerThread));
    for (const std::string& reference : unique) {
        ASSERT_EQ(fs::file_size(Data(reference)), 12u + 12u) << reference << " is a whole signature of one block";
    }
}

TEST(CreateUniqueStampNameTest, TwoProcessesNeverGetTheSameName) {
    // Each process keeps its own clock of names, so only the folder itself
    // can tell two processes apart: every name is taken by creating its file.
    constexpr int kPerProcess = 800;
    TempDir dir;
    auto makeNames = [&] {
        int failures = 0;
        // Counts calls that returned an empty name; any such call is a failure.
        for (int i = 0; i < kPerProcess; ++i) failures += CreateUniqueStampName(dir.str()).empty() ? 1 : 0;
        return failures;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit, so it does not run the test framework's exit handling a second
    // time. Its status tells the parent whether all of its names were made.
    if (child == 0) _exit(makeNames() == 0 ? 0 : 1);
    EXPECT_EQ(makeNames(), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // 1600 files in the folder show that no name was handed to both processes, since a shared name
    // would leave fewer files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2 * kPerProcess);
}

}  // namespace
