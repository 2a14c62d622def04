// Uploads: the whole file from an offset (with the stream engine's rule for
// offsets of 0 or at the end), delta uploads, the group-space forms, and the
// rule that a cancelled, cut or short upload never ends its chunked body as
// if it were complete, so the server never takes part of a file for all of it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "NetTestSupport.h"
#include "net/CSpeedLimitation.h"
#include "net/HttpClient.h"
#include "net/TransferProgressSink.h"

namespace {

using nettest::patternBytes;
using nettest::RecordingCallback;
using nettest::ServerTest;
using tavlo::test::ReadFile;
using tavlo::test::WriteFile;

// 33554432 is 32 × 1024 × 1024; the resume table builds its large file a little past this size so
// that the resume point lies above it.
constexpr std::uint64_t kUpload32MiB = 33554432;

class HttpClientUploadTest : public ServerTest {
protected:
    // The speed limit and the progress sink are process-wide, reached through instance() and
    // install(), so each test puts them back to 0 and nullptr; otherwise the limit of 64 set in
    // the slow-upload test would carry into every later test.
    void TearDown() override {
        CSpeedLimitation::instance().setUploadLimit(0);
        TransferProgressSink::install(nullptr);
    }

    // Every test reuses this one local path, so each row of a table overwrites the file the row
    // before it wrote.
    std::string local() const { return dir.file("up.bin"); }

    // Sends the whole local file to "/up.bin". version is passed by reference so the tests can
    // check whether a call changed it; the result is 0, ERR_NETWORK or a code from the server.
    int upload(HttpClient& client, std::uint64_t offset, std::uint64_t length, std::string& version) {
        return client.uploadFile(local(), "/up.bin", version, offset, length, "");
    }

    // The upload request the server received last.
    tavlo::test::RequestRecord lastUpload() const {
        // The latest "uploadFile" record, or a default-built record when the server has seen none.
        const auto records = server.requests("uploadFile");
        return records.empty() ? tavlo::test::RequestRecord{} : records.back();
    }
};

TEST_F(HttpClientUploadTest, ResumeTable) {
    struct Case {
        const char* name;
        std::uint64_t size;
        std::uint64_t cutAfter;    // 0: no earlier cut upload
        std::int64_t offsetShift;  // offset = held bytes + shift (equal/beyond rows use the size)
        // When set, the offset is the file size plus offsetShift and any held count is ignored, so
        // offsetShift only has an effect in these rows.
        bool useSize;
        // 0 means the expected body is the file size minus the resume offset.
        std::uint64_t bodyBytes;  // bytes the resumed request must carry
    };
    const std::uint64_t small = 300000;
    // 33554432 + 196608 + 17 = 33751057 bytes; cutting at 33555432 leaves the resume point above
    // 32 MiB with a tail that is not a whole number of 65536-byte blocks.
    const std::uint64_t large = kUpload32MiB + 3 * 65536 + 17;
    // The equal and beyond rows expect all 300000 bytes: an offset at or past the end makes the
    // client send the file from its start.
    const std::vector<Case> cases = {
        {"offset 0", small, 0, 0, false, small},
        {"middle after a cut upload", small, 100000, 0, false, 0},
        {"equal to the size: whole file", small, 0, 0, true, small},
        {"beyond the size: whole file", small, 0, 5, true, small},
        {"middle above 32 MiB", large, kUpload32MiB + 1000, 0, false, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        // ++index gives each row its own second argument to patternBytes, starting at 1.
        const std::string content = patternBytes(c.size, static_cast<unsigned>(++index));
        WriteFile(local(), content);
        // A fresh client for each row, so no row inherits state from another row's upload.
        auto client = fileClient();
        std::string version;
        std::uint64_t offset = 0;
        // Cut rows first run an upload the server breaks off after cutAfter bytes, then ask
        // preprocess how many bytes it holds; that count, not cutAfter, becomes the resume offset,
        // and it must be above 0.
        if (c.cutAfter > 0) {
            server.cutTransferAfter(c.cutAfter, "uploadFile");
            EXPECT_EQ(upload(*client, 0, c.size, version), ERR_NETWORK) << c.name;
            std::int64_t held = 0;
            ASSERT_EQ(client->preprocess("/up.bin", "", c.size, 1, "", held), 0) << c.name;
            EXPECT_GT(held, 0) << c.name;
            offset = static_cast<std::uint64_t>(held);
        }
        if (c.useSize) offset = c.size + static_cast<std::uint64_t>(c.offsetShift);
        // Clearing here keeps the cut request out of sent(), so the one record checked below is
        // the resumed request.
        server.clearRequests();
        EXPECT_EQ(upload(*client, offset, c.size, version), 0) << c.name << server.describeViolations();
        EXPECT_FALSE(version.empty()) << c.name;
        EXPECT_EQ(server.currentVersion("alice", "/up.bin"), version) << c.name;
        // EXPECT_TRUE over == prints only the row name on failure, not the file contents.
        EXPECT_TRUE(server.readFile("alice", "/up.bin") == content) << c.name << ": the server's copy differs";
        const auto sent = this->sent(1, "uploadFile");
        // Exactly one uploadFile request may follow the clear.
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].param("params.offset"), std::to_string(offset)) << c.name;
        // If held came back as 100000 in the middle row, the body must carry 300000 - 100000 =
        // 200000 bytes.
        EXPECT_EQ(sent[0].bodyBytes, c.bodyBytes ? c.bodyBytes : c.size - offset) << c.name;
        // The resumed body must be ended, unlike the cut one before it.
        EXPECT_TRUE(sent[0].bodyComplete) << c.name;
    }
    expectNoViolations();
}

// Each of these must end with the connection dropped mid-body: the server
// sees a body that never ended and keeps the version it had.
TEST_F(HttpClientUploadTest, ShortOrCancelledUploadsAreNeverCommitted) {
    const std::string content = patternBytes(200000);
    // putFile returns the version the server gives this copy; every row must end with that version
    // and these exact bytes still on the server.
    const std::string before = server.putFile("alice", "/up.bin", "the server's copy");
    struct Case {
        const char* name;
        std::uint64_t announced;  // fileLength the client is told
        // Runs after the file is written and before the upload; both rows leave it empty.
        std::function<void()> arrange;
    };
    // 205000 announced with 200000 bytes on disk, then 195000 announced with 200000 on disk; in
    // both the server must receive a body that never ended.
    const std::vector<Case> cases = {
        {"local file shorter than announced", content.size() + 5000, [] {}},
        {"local file longer than announced", content.size() - 5000, [] {}},
    };
    for (const Case& c : cases) {
        WriteFile(local(), content);
        c.arrange();
        server.clearRequests();
        auto client = fileClient();
        // version starts as the server's current one, so the check below shows the failed call
        // left it untouched.
        std::string version = before;
        EXPECT_EQ(upload(*client, 0, c.announced, version), ERR_NETWORK) << c.name;
        EXPECT_EQ(version, before) << c.name;
        const auto sent = this->sent(1, "uploadFile");
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_FALSE(sent[0].bodyComplete) << c.name;
        EXPECT_EQ(server.currentVersion("alice", "/up.bin"), before) << c.name;
        EXPECT_EQ(server.readFile("alice", "/up.bin"), "the server's copy") << c.name;
    }
    expectNoViolations();
}

TEST_F(HttpClientUploadTest, CancelAndShrinkDuringASlowUpload) {
    const std::string before = server.putFile("alice", "/up.bin", "the server's copy");
    // 64 KB/s: one 64 KiB block per second, so there is time to act.
    CSpeedLimitation::instance().setUploadLimit(64);
    // 1 MiB at one 64 KiB block per second would take about 16 seconds, well past the 6-second
    // bound below, so finishing in time shows the upload stopped early.
    const std::string content = patternBytes(1 << 20);

    struct Case {
        const char* name;
        // Called on another thread while upload() is running.
        std::function<void(HttpClient&)> act;
    };
    // One row cancels the client mid-upload; the other shrinks the local file to 100000 bytes
    // under the running upload.
    const std::vector<Case> cases = {
        {"cancel", [](HttpClient& client) { client.cancel(); }},
        {"file truncated", [&](HttpClient&) { std::filesystem::resize_file(local(), 100000); }},
    };
    for (const Case& c : cases) {
        WriteFile(local(), content);
        server.clearRequests();
        auto client = fileClient();
        // The actor waits 400 ms so the upload is under way, then acts. It captures c and client
        // by reference, which holds because it is joined before the iteration ends; a std::thread
        // destroyed while still joinable calls std::terminate.
        std::thread actor([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            c.act(*client);
        });
        std::string version = before;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(upload(*client, 0, content.size(), version), ERR_NETWORK) << c.name;
        actor.join();
        // The elapsed time includes the wait inside join, so a late actor also counts against the
        // bound.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6)) << c.name;
        const auto sent = this->sent(1, "uploadFile");
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_FALSE(sent[0].bodyComplete) << c.name;
        // Fewer bytes than the file must have gone out.
        EXPECT_LT(sent[0].bodyBytes, content.size()) << c.name;
        EXPECT_EQ(server.currentVersion("alice", "/up.bin"), before) << c.name;
    }
}

TEST_F(HttpClientUploadTest, ServerAnswersAndMissingFiles) {
    WriteFile(local(), "hello");
    auto client = fileClient();
    std::string version = "old";
    // failNext makes the next uploadFile answer with the code 60001; the client returns that code
    // and leaves version as "old".
    server.failNext(1, 60001, "uploadFile");
    EXPECT_EQ(upload(*client, 0, 5, version), 60001);
    EXPECT_EQ(version, "old");
    // dropNext breaks the next request off, which the client reports as ERR_NETWORK.
    server.dropNext("uploadFile");
    EXPECT_EQ(upload(*client, 0, 5, version), ERR_NETWORK);

    server.clearRequests();
    // A missing local file fails before any request is made: the request list stays empty after
    // the clear.
    EXPECT_EQ(client->uploadFile(dir.file("missing.bin"), "/m.bin", version, 0, 5, ""), ERR_NETWORK);
    EXPECT_TRUE(server.requests().empty());

    // The same client then uploads normally, so none of the three failures left it unusable.
    EXPECT_EQ(upload(*client, 0, 5, version), 0);
    EXPECT_EQ(server.readFile("alice", "/up.bin"), "hello");
    EXPECT_EQ(version, server.currentVersion("alice", "/up.bin"));
}

TEST_F(HttpClientUploadTest, AnUploadReportsOnceAtTheEndWhenShort) {
    struct Sink : TransferProgressSink {
        // Locked because the test thread reads records after the upload.
        void postTransferProgress(std::unique_ptr<TransferProgress> record) override {
            std::lock_guard<std::mutex> guard(lock);
            // Stores a copy; the unique_ptr frees its object when the call returns.
            records.push_back(*record);
        }
        std::mutex lock;
        std::vector<TransferProgress> records;
    };
    // A shared_ptr keeps the sink alive while installed; TearDown uninstalls it.
    auto sink = std::make_shared<Sink>();
    TransferProgressSink::install(sink);
    WriteFile(local(), patternBytes(200000));
    auto client = fileClient();
    RecordingCallback callback;
    client->setCallback(&callback);
    std::string version;
    EXPECT_EQ(upload(*client, 0, 200000, version), 0);
    // For a 200000-byte upload the callback gets exactly one progress call, of type
    // TRANSFER_UPLOAD, and the sink exactly one record.
    ASSERT_EQ(callback.progress.size(), 1u);
    EXPECT_EQ(callback.progress[0].type, TRANSFER_UPLOAD);
    EXPECT_TRUE(callback.bytes.empty());  // uploads have no data callbacks
    ASSERT_EQ(sink->records.size(), 1u);
    EXPECT_EQ(sink->records[0].getState(), PROGRESS_UPLOAD_DONE);
    EXPECT_EQ(sink->records[0].getServerPath(), "/up.bin");
}

// A librsync delta against the server's version becomes the new version.
TEST_F(HttpClientUploadTest, PatchFileSendsADelta) {
    const std::string basis = patternBytes(300000, 3);
    std::string changed = basis;
    // Overwrites 5 bytes at offset 1000 and appends 4, so the delta carries a changed block and
    // new data at the end.
    changed.replace(1000, 5, "HELLO");
    changed += "tail";
    const std::string version = server.putFile("alice", "/doc.bin", basis);
    WriteFile(dir.file("basis"), basis);
    WriteFile(dir.file("new"), changed);
    const std::string sig = dir.file("sig"), delta = dir.file("delta");
    // Builds a signature of the basis with -b 2048 and -S 8, then the delta of the new file
    // against it; paths are single-quoted for the shell, and the test needs rdiff on the PATH.
    const std::string rdiff = "rdiff -b 2048 -S 8 signature '" + dir.file("basis") + "' '" + sig +
                              "' && rdiff delta '" + sig + "' '" + dir.file("new") + "' '" + delta + "'";
    ASSERT_EQ(std::system(rdiff.c_str()), 0);
    auto client = fileClient();
    std::string v = version;
    // v goes in as the version the delta was made against and comes out as the new one; the fourth
    // argument is the delta's size in bytes.
    EXPECT_EQ(client->patchFile("/doc.bin", delta, v, std::filesystem::file_size(delta), ""), 0)
        << server.describeViolations();
    EXPECT_NE(v, version);
    EXPECT_TRUE(server.readFile("alice", "/doc.bin") == changed);

    // A delta against an unknown version is the server's error; the version stays.
    std::string stale = "no-such-version";
    // Any positive result passes, as the code is the server's; stale must be left as it was.
    EXPECT_GT(client->patchFile("/doc.bin", delta, stale, std::filesystem::file_size(delta), ""), 0);
    EXPECT_EQ(stale, "no-such-version");
}

TEST_F(HttpClientUploadTest, GroupBlocksGoUpAndComeBack) {
    tavlo::test::GroupSetup group;
    group.groupId = "g1";
    group.name = "Team";
    group.serialNum = "7";
    group.members = {"alice"};
    ASSERT_TRUE(server.addGroup(group));
    // This client talks to the shareGroup.action endpoint and uses the fixture's token instead of
    // logging in.
    HttpClient client(endpoint("/shareGroup.action"));
    client.token = token;
    const std::string content = patternBytes(100000);
    WriteFile(local(), content);
    FileNode node;
    // "g1" in the last argument selects the group space; node is filled in from the reply.
    ASSERT_EQ(client.uploadFile4w(nullptr, nullptr, node, local(), "/g.bin", "", content.size(), 0, "g1"), 0)
        << server.describeViolations();
    EXPECT_FALSE(node.vsesionNumber.empty());
    EXPECT_EQ(node.name, "g.bin");

    char buffer[64];
    // count starts at -5 so the check below proves the call wrote it.
    int count = -5;
    // Reads 64 bytes from offset 1000 of the uploaded content.
    EXPECT_EQ(client.openFile4w("/g.bin", node.vsesionNumber, 1000, "", "g1", buffer, 64, count), 0)
        << server.describeViolations();
    ASSERT_EQ(count, 64);
    EXPECT_EQ(std::string(buffer, 64), content.substr(1000, 64));

    // Past the end there is no data: -1 and a count of 0.
    EXPECT_EQ(client.openFile4w("/g.bin", node.vsesionNumber, content.size(), "", "g1", buffer, 64, count),
              ERR_NOT_SENT);
    EXPECT_EQ(count, 0);
    // A server error gives the same ERR_NOT_SENT and count 0 as a read past the end, so the result
    // alone does not tell the two apart.
    server.failNext(1, 60002, "openFile4w");
    EXPECT_EQ(client.openFile4w("/g.bin", node.vsesionNumber, 0, "", "g1", buffer, 64, count), ERR_NOT_SENT);
    EXPECT_EQ(count, 0);

    // This seven-argument form takes the bytes "abc" directly instead of a local file.
    EXPECT_EQ(client.uploadFile4w("/blocks.bin", "abc", 0, 3, "g1", 3, 1), 0) << server.describeViolations();
    expectNoViolations();
}

}  // namespace
