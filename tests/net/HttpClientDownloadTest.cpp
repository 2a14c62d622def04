// Downloads: resume by offset from the client's own partial file, the result
// in the reply header, and the rule that a download never damages the local
// copy: the bytes go to "<target>.tavlo-part" and replace the target only
// when the whole file is there. The data callback always sees the whole file
// (the digest of a resumed download covers the part already on disk).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "NetTestSupport.h"
#include "net/HttpClient.h"
#include "net/TransferProgress.h"
#include "net/TransferProgressSink.h"

namespace {

using nettest::patternBytes;
using nettest::RecordingCallback;
using nettest::ServerTest;
using tavlo::test::ReadFile;
using tavlo::test::WriteFile;

// 32 MiB, or 33554432 bytes; the large resume cases cut on both sides of it.
constexpr std::uint64_t k32MiB = 33554432;

// Collects the records transfers post for the window.
class RecordingSink : public TransferProgressSink {
public:
    // Copies each record under the lock; the test reads the records after the download has
    // returned.
    void postTransferProgress(std::unique_ptr<TransferProgress> record) override {
        std::lock_guard<std::mutex> guard(lock);
        records.push_back(*record);
    }
    std::mutex lock;
    std::vector<TransferProgress> records;
};

class HttpClientDownloadTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // Gives the target and its partial file an existing parent folder.
        std::filesystem::create_directories(dir.file("local"));
    }
    // Uninstalls the sink so later tests do not post into this test's recorder.
    void TearDown() override { TransferProgressSink::install(nullptr); }

    std::string target() const { return dir.file("local/file.bin"); }
    std::string partial() const { return HttpClient::partialPath(target()); }

    // Passes the server's current version at the time of each call, so a download made after the
    // file changes asks for the new version.
    int download(HttpClient& client, std::uint64_t total, std::uint64_t offset) {
        return client.downloadFile(target(), "/file.bin", server.currentVersion("alice", "/file.bin"), total, offset,
                                   "");
    }
};

// A partial file comes from an earlier attempt that was cut; the offset the
// caller passes is what a resume flag would give (the partial file's size),
// or another value. Only the client's own partial file of the same version
// can back an offset.
TEST_F(HttpClientDownloadTest, ResumeTable) {
    enum class Offset { Zero, Resume, Beyond, Fixed };
    struct Case {
        const char* name;
        std::uint64_t size;
        std::uint64_t cutAfter;      // earlier attempt cut after this many bytes (0: none)
        bool firstAttemptTooLong;    // earlier attempt expecting one byte more than the file
        const char* foreignPartial;  // a file of that name not written by the client
        bool newVersionAfterCut;     // the server's file changes after the earlier attempt
        Offset offset;
        std::uint64_t fixedOffset;
        std::uint64_t sentOffset;  // what the request must carry
        std::size_t requests;
    };
    const std::uint64_t small = 300000;
    const std::uint64_t large = k32MiB + 5 * 65536 + 123;
    // Worked cases: "middle" cuts after 100000 bytes, and the resume offset 100000 is sent. "equal
    // to the size" leaves the whole file in the partial, so no request is made. In "offset the
    // partial cannot back", a 10-byte partial cannot back 100000, so 0 is sent. In "a foreign file
    // of the right size", a one-byte partial not written by the client cannot back offset 1.
    const std::vector<Case> cases = {
        {"offset 0", small, 0, false, nullptr, false, Offset::Zero, 0, 0, 1},
        {"offset 0 over a foreign partial", small, 0, false, "junk", false, Offset::Zero, 0, 0, 1},
        {"middle", small, 100000, false, nullptr, false, Offset::Resume, 0, 100000, 1},
        {"equal to the size", small, 0, true, nullptr, false, Offset::Resume, 0, 0, 0},
        {"beyond the size", small, 1000, false, nullptr, false, Offset::Beyond, 0, 0, 1},
        {"offset the partial cannot back", small, 10, false, nullptr, false, Offset::Fixed, 100000, 0, 1},
        {"a partial of an older version", small, 100000, false, nullptr, true, Offset::Resume, 0, 0, 1},
        {"a foreign file of the right size", small, 0, false, "x", false, Offset::Fixed, 1, 0, 1},
        {"middle above 32 MiB", large, k32MiB + 7, false, nullptr, false, Offset::Resume, 0, k32MiB + 7, 1},
        {"middle below 32 MiB of a large file", large, 1000000, false, nullptr, false, Offset::Resume, 0, 1000000, 1},
    };
    for (const Case& c : cases) {
        // The pattern seed is the size mod 97, so the small and large files differ.
        std::string content = patternBytes(c.size, static_cast<unsigned>(c.size % 97));
        server.putFile("alice", "/file.bin", content);
        std::filesystem::remove_all(dir.file("local"));
        std::filesystem::create_directories(dir.file("local"));
        // The old copy must survive every earlier failed attempt, which the check before the final
        // download asserts.
        WriteFile(target(), "the user's old copy");
        auto client = fileClient();
        if (c.cutAfter > 0) {
            server.cutTransferAfter(c.cutAfter, "downloadFile");
            EXPECT_EQ(download(*client, c.size, 0), ERR_NETWORK) << c.name;
        }
        if (c.firstAttemptTooLong) {
            EXPECT_EQ(download(*client, c.size + 1, 0), ERR_NETWORK) << c.name;
        }
        if (c.foreignPartial) WriteFile(partial(), c.foreignPartial);
        // Changing the file after the cut leaves a partial of the older version, so the resumed
        // offset has to be dropped to 0.
        if (c.newVersionAfterCut) {
            content = patternBytes(c.size, 11);
            server.putFile("alice", "/file.bin", content);
        }
        EXPECT_EQ(ReadFile(target()), "the user's old copy") << c.name;
        std::uint64_t offset = 0;
        switch (c.offset) {
        case Offset::Zero: offset = 0; break;
        case Offset::Resume: offset = HttpClient::resumeOffset(target()); break;
        case Offset::Beyond: offset = c.size + 10; break;
        case Offset::Fixed: offset = c.fixedOffset; break;
        }
        server.clearRequests();
        RecordingCallback callback;
        client->setCallback(&callback);
        EXPECT_EQ(download(*client, c.size, offset), 0) << c.name;
        // After success the target is the server's file and the partial file is gone.
        EXPECT_TRUE(ReadFile(target()) == content) << c.name << ": the local file is not the server's";
        EXPECT_FALSE(std::filesystem::exists(partial())) << c.name;
        // The callback gets the whole file even when only the tail was fetched, and exactly one
        // last call.
        EXPECT_TRUE(callback.bytes == content)
            << c.name << ": the data callback saw " << callback.bytes.size() << " bytes";
        EXPECT_EQ(callback.lastCalls, 1) << c.name;
        // c.requests is 0 only in the "equal to the size" case; there the file is finished without
        // a request.
        const auto sent = this->sent(c.requests, "downloadFile");
        ASSERT_EQ(sent.size(), c.requests) << c.name;
        if (!sent.empty()) {
            EXPECT_EQ(sent[0].param("params.offset"), std::to_string(c.sentOffset)) << c.name;
        }
    }
    expectNoViolations();
}

TEST_F(HttpClientDownloadTest, FailuresLeaveTheLocalFileAlone) {
    const std::string content = patternBytes(200000);
    server.putFile("alice", "/file.bin", content);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int expected;
    };
    const std::vector<Case> cases = {
        {"server error in the header", [&] { server.failNext(1, 60002, "downloadFile"); }, 60002},
        {"no errorCode header", [&] { server.omitDownloadErrorCode(1); }, ERR_BAD_REPLY},
        {"cut after 70000 bytes", [&] { server.cutTransferAfter(70000, "downloadFile"); }, ERR_NETWORK},
        {"connection dropped", [&] { server.dropEvery("downloadFile"); }, ERR_NETWORK},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir.file("local"));
        WriteFile(target(), "the user's old copy");
        c.arrange();
        auto client = fileClient();
        EXPECT_EQ(download(*client, content.size(), 0), c.expected) << c.name;
        // Faults are cleared so the next case starts from a working server.
        server.clearFaults();
        EXPECT_EQ(ReadFile(target()), "the user's old copy") << c.name;
    }
    expectNoViolations();
}

TEST_F(HttpClientDownloadTest, ACutDownloadResumesFromItsPartialFile) {
    const std::string content = patternBytes(500000);
    server.putFile("alice", "/file.bin", content);
    server.cutTransferAfter(123456, "downloadFile");
    auto client = fileClient();
    EXPECT_EQ(download(*client, content.size(), 0), ERR_NETWORK);
    // With no earlier copy, a cut download creates no target, only a partial of 123456 bytes,
    // which resumeOffset reports.
    EXPECT_FALSE(std::filesystem::exists(target()));
    EXPECT_EQ(HttpClient::resumeOffset(target()), 123456u);

    server.clearRequests();
    RecordingCallback callback;
    client->setCallback(&callback);
    EXPECT_EQ(download(*client, content.size(), HttpClient::resumeOffset(target())), 0);
    EXPECT_TRUE(ReadFile(target()) == content);
    EXPECT_TRUE(callback.bytes == content);
    const auto sent = this->sent(1, "downloadFile");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("params.offset"), "123456");
}

TEST_F(HttpClientDownloadTest, MoreBytesThanExpectedAreNotAFile) {
    server.putFile("alice", "/file.bin", patternBytes(5000));
    WriteFile(target(), "old");
    auto client = fileClient();
    // The server sends 5000 bytes where 4000 are expected; the excess fails the download, keeps
    // the old file and also removes the partial.
    EXPECT_EQ(download(*client, 4000, 0), ERR_NETWORK);
    EXPECT_EQ(ReadFile(target()), "old");
    EXPECT_FALSE(std::filesystem::exists(partial()));
}

TEST_F(HttpClientDownloadTest, CancelStopsAtTheNextBlock) {
    // 4 MiB, so the transfer spans many blocks and the cancel can land before most of them.
    const std::string content = patternBytes(4 << 20);
    server.putFile("alice", "/file.bin", content);
    WriteFile(target(), "old");
    auto client = fileClient();
    // Cancels from inside the first data report, as a service stop would
    // from another thread.
    struct CancellingCallback : RecordingCallback {
        HttpClient* client = nullptr;
        // Cancels after recording the first block, so at most 65536 bytes arrive, and the callback
        // still gets its single last call.
        void onData(const char* data, int length, bool last) override {
            RecordingCallback::onData(data, length, last);
            client->cancel();
        }
    } callback;
    callback.client = client.get();
    client->setCallback(&callback);
    EXPECT_EQ(download(*client, content.size(), 0), ERR_NETWORK);
    EXPECT_EQ(callback.lastCalls, 1);
    EXPECT_LE(callback.bytes.size(), 65536u);
    EXPECT_EQ(ReadFile(target()), "old");
    // Once cancelled, the client stays cancelled.
    EXPECT_EQ(download(*client, content.size(), 0), ERR_NETWORK);
    EXPECT_EQ(ReadFile(target()), "old");
}

TEST_F(HttpClientDownloadTest, AStalledServerTimesOut) {
    server.putFile("alice", "/file.bin", "hello");
    auto client = fileClient();
    client->setTimeout(300 * 1000);
    server.stallNextUntilReleased("downloadFile");
    const auto start = std::chrono::steady_clock::now();
    // The stalled request must fail with ERR_NETWORK well before 5 seconds.
    EXPECT_EQ(download(*client, 5, 0), ERR_NETWORK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    server.releaseStalls();
}

// Every download, whoever starts it, keeps a local file changed while the
// transfer ran: without a noted stamp the start of the transfer counts.
TEST_F(HttpClientDownloadTest, ALocalFileChangedDuringTheTransferIsKept) {
    server.putFile("alice", "/file.bin", "from the server");
    WriteFile(target(), "before");
    auto client = fileClient();
    server.stallNextUntilReleased("downloadFile");
    int result = -1;
    // 15 is the length of "from the server". The download runs on its own thread so the test can
    // change the local file while the server holds the request.
    std::thread transfer([&] { result = download(*client, 15, 0); });
    EXPECT_TRUE(server.waitUntilStalled(std::chrono::seconds(10)));
    WriteFile(target(), "changed meanwhile");
    server.releaseStalls();
    transfer.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(target()), "from the server");
    std::vector<std::string> kept;
    // Exactly one other file remains in the folder, holding the content written during the
    // transfer.
    for (const auto& e : std::filesystem::directory_iterator(dir.file("local"))) {
        if (e.path().string() != target()) kept.push_back(ReadFile(e.path().string()));
    }
    EXPECT_EQ(kept, std::vector<std::string>{"changed meanwhile"});
}

TEST_F(HttpClientDownloadTest, AShortTransferReportsOnceAtTheEnd) {
    auto sink = std::make_shared<RecordingSink>();
    TransferProgressSink::install(sink);
    const std::string content = patternBytes(300000);
    server.putFile("alice", "/file.bin", content);
    auto client = fileClient();
    RecordingCallback callback;
    client->setCallback(&callback);
    EXPECT_EQ(download(*client, content.size(), 0), 0);
    // A 300000-byte transfer gives a single progress report, at the full size, and a single
    // finished record in the installed sink.
    ASSERT_EQ(callback.progress.size(), 1u);
    EXPECT_EQ(callback.progress[0].position, content.size());
    EXPECT_EQ(callback.progress[0].type, TRANSFER_DOWNLOAD);
    ASSERT_EQ(sink->records.size(), 1u);
    const TransferProgress& record = sink->records[0];
    EXPECT_FLOAT_EQ(record.getPercent(), 1.0f);
    EXPECT_EQ(record.getDone(), 1);
    EXPECT_EQ(record.getState(), PROGRESS_DOWNLOAD_DONE);
    EXPECT_EQ(record.getLocalPath(), target());
    EXPECT_EQ(record.getDisplayPath(), target());
    EXPECT_EQ(record.getServerPath(), "/file.bin");
    EXPECT_EQ(record.getTotal(), content.size());
}

TEST_F(HttpClientDownloadTest, AnEmptyFileMovesNoBlockAndReportsNothing) {
    server.putFile("alice", "/file.bin", "");
    auto client = fileClient();
    RecordingCallback callback;
    client->setCallback(&callback);
    // A zero-byte download still creates an empty target, but reports no progress.
    EXPECT_EQ(download(*client, 0, 0), 0);
    EXPECT_TRUE(std::filesystem::exists(target()));
    EXPECT_EQ(ReadFile(target()), "");
    EXPECT_TRUE(callback.progress.empty());
}

TEST_F(HttpClientDownloadTest, AGroupDownloadFillsItsCallersProgressRecord) {
    tavlo::test::GroupSetup group;
    group.groupId = "g1";
    group.name = "Team";
    group.serialNum = "7";
    group.members = {"alice"};
    ASSERT_TRUE(server.addGroup(group));
    const std::string content = patternBytes(100000);
    HttpClient client(endpoint("/shareGroup.action"));
    client.token = token;
    WriteFile(dir.file("g.bin"), content);
    FileNode uploaded;
    // The group file is first uploaded through the share-group endpoint; its version number feeds
    // the download.
    ASSERT_EQ(client.uploadFile4w(nullptr, nullptr, uploaded, dir.file("g.bin"), "/g.bin", "", content.size(), 0, "g1"),
              0)
        << server.describeViolations();
    TransferProgress mine;
    // This overload takes the caller's progress record and the user id as a string, and fills the
    // record with the group download type and the final position.
    EXPECT_EQ(client.downloadFile(nullptr, &mine, target(), "/g.bin", uploaded.vsesionNumber, content.size(), 0, "g1",
                                  std::to_string(server.account("alice").userId)),
              0)
        << server.describeViolations();
    EXPECT_TRUE(ReadFile(target()) == content);
    EXPECT_EQ(mine.getTransferType(), TRANSFER_GROUP_DOWNLOAD);
    EXPECT_EQ(mine.getPosition(), content.size());
    EXPECT_EQ(mine.getDisplayPath(), target());
}

}  // namespace
