/*
 * Exercises the test server's fault injection over the wire. Each test logs in as alice and stores
 * a known 5000-byte file. It then arms one fault (fail, omitted header, cut, hold, drop, raw
 * reply, stall) and checks what the client sees. It also checks how the server records the fault
 * in its request log, and that the next call is normal again.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "support/testserver/TestServerFixture.h"

namespace tavlo::test {
namespace {

class ServerFaultInjectionTest : public TestServerFixture {
protected:
    void SetUp() override {
        TestServerFixture::SetUp();
        token = login("alice", "pw");
        ASSERT_FALSE(token.empty());
        // The digits 0 to 9 repeat 500 times, so a substring at any offset is known and a shifted
        // byte shows up in the comparison.
        for (int i = 0; i < 5000; ++i) content += static_cast<char>('0' + i % 10);
        // putFile returns the stored version, which the download requests name.
        version = server.putFile("alice", "/f.bin", content);
    }

    WireReply heartbeat(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        return WireCall(server.port(), "/uspace",
                        {.endpoint = "/file.action",
                         .headerMethod = "heartbeat",
                         .token = token,
                         .jsonParams = R"({"method":"heartbeat", "params":{}, "token":")" + token + "\"}",
                         .timeout = timeout});
    }

    WireReply download(std::uint64_t offset = 0) {
        // The request mixes eight tabs, an unquoted key and single-quoted strings into the JSON,
        // so these tests also require the server to read such text.
        return transfer("downloadFile",
                        "{\"method\":\"downloadFile\",\"params\":" + std::string(8, '\t') +
                            R"({"filePath":{path:'/f.bin',"version":')" + version + R"('},"userId":"","offset":)" +
                            std::to_string(offset) + R"(},"token":")" + token + "\"}",
                        token);
    }

    std::string uploadText(std::uint64_t offset) {
        return R"({"method":"uploadFile","params":{"filePath":{path:'/up.bin',"version":''},"userId":"","offset":)" +
               std::to_string(offset) + R"(,"fileLength":)" + std::to_string(content.size()) + R"(},"token":")" +
               token + "\"}";
    }

    std::string preprocessText() {
        return R"({"method":"preprocess","params":{"filePath":{"path":'/up.bin',"version":''},"size":)" +
               std::to_string(content.size()) + R"(,"operationState":1,"userId":""},"token":")" + token + "\"}";
    }

    std::string token;
    std::string content;
    std::string version;
};

TEST_F(ServerFaultInjectionTest, FailNextCallsOfOneMethod) {
    // Arms two failures with code 5 for heartbeat only: the listDir in between is not counted, and
    // the third heartbeat succeeds.
    server.failNext(2, 5, "heartbeat");
    EXPECT_EQ(errorCodeOf(heartbeat()), 5);
    auto other = call("/file.action", "listDir",
                      withToken(R"({"method":"listDir","params":{"path":"/","userId":""}})", token), token);
    EXPECT_EQ(errorCodeOf(other), 0);
    EXPECT_EQ(errorCodeOf(heartbeat()), 5);
    EXPECT_EQ(errorCodeOf(heartbeat()), 0);
    EXPECT_EQ(server.requests("heartbeat").at(0).fault, "fail with 5");
    EXPECT_EQ(server.requests("heartbeat").at(0).errorCode, 5);
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
}

TEST_F(ServerFaultInjectionTest, DownloadFailureAndMissingErrorCodeHeader) {
    server.failNext(1, 60002, "downloadFile");
    auto refused = download();
    EXPECT_EQ(refused.headers["errorCode"], "60002");

    // The header is left out only for the next download: the body still arrives, and the download
    // after it has errorCode 0 again.
    server.omitDownloadErrorCode();
    auto bare = download();
    EXPECT_FALSE(bare.hasHeader("errorCode"));
    EXPECT_EQ(bare.body, content);

    auto normal = download();
    EXPECT_EQ(normal.headers["errorCode"], "0");
}

TEST_F(ServerFaultInjectionTest, CutDownloadEndsEarly) {
    // Cutting after 1000 bytes: a download from offset 100 still announces 4900 bytes, but
    // delivers only content[100, 1100). The cut applies once.
    server.cutTransferAfter(1000, "downloadFile");
    auto cut = download(100);
    EXPECT_EQ(cut.headers["Content-Length"], std::to_string(content.size() - 100));
    EXPECT_EQ(cut.body, content.substr(100, 1000));
    EXPECT_EQ(download().body, content);
}

// A cut upload keeps what arrived; preprocess reports it and the upload
// resumes from there.
TEST_F(ServerFaultInjectionTest, CutUploadIsHeldAndResumes) {
    // The server keeps the first 1200 bytes without creating the file. preprocess reports 1200,
    // and the resumed upload sends the remaining 3800 bytes.
    server.cutTransferAfter(1200, "uploadFile");
    auto cut = transfer("uploadFile", uploadText(0), token, content);
    EXPECT_FALSE(cut.ok);
    EXPECT_FALSE(server.exists("alice", "/up.bin"));
    auto held = call("/file.action", "preprocess", preprocessText(), token);
    EXPECT_EQ(resultOf(held), "1200");

    auto resumed = transfer("uploadFile", uploadText(1200), token, content.substr(1200));
    EXPECT_EQ(errorCodeOf(resumed), 0) << resumed.body;
    EXPECT_EQ(server.readFile("alice", "/up.bin"), content);
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
}

TEST_F(ServerFaultInjectionTest, HeldUploadKeepsItsFirstBytesUntilReleased) {
    // The upload stops after 1200 bytes until released. waitUntilStalled makes sure the hold has
    // started before the release, which ends the upload as failed.
    server.holdUploadAfter(1200, "uploadFile");
    auto pending =
        std::async(std::launch::async, [this] { return transfer("uploadFile", uploadText(0), token, content); });
    ASSERT_TRUE(server.waitUntilStalled(std::chrono::milliseconds(10000)));
    server.releaseStalls();
    EXPECT_FALSE(pending.get().ok);
    EXPECT_FALSE(server.exists("alice", "/up.bin"));
    EXPECT_EQ(resultOf(call("/file.action", "preprocess", preprocessText(), token)), "1200");
    EXPECT_EQ(server.requests("uploadFile").at(0).fault, "held after 1200 bytes");
}

TEST_F(ServerFaultInjectionTest, DropClosesWithoutReply) {
    // The connection closes without any reply; only the next heartbeat is dropped.
    server.dropNext("heartbeat");
    auto dropped = heartbeat();
    EXPECT_FALSE(dropped.ok);
    EXPECT_EQ(server.requests("heartbeat").at(0).fault, "drop");
    EXPECT_TRUE(heartbeat().ok);
}

TEST_F(ServerFaultInjectionTest, RawReplies) {
    // The status and body are sent exactly as given; the 500 reply's errorCode 77 is still read
    // from the body.
    server.replyRawNext({.status = 500, .body = R"({"errorCode":77,"errorMessage":"boom"})"}, "heartbeat");
    auto status500 = heartbeat();
    EXPECT_EQ(status500.status, 500);
    EXPECT_EQ(errorCodeOf(status500), 77);

    // With no method named, the raw reply goes to the next request of any method.
    server.replyRawNext({.body = "<html>not json</html>"});
    EXPECT_EQ(heartbeat().body, "<html>not json</html>");

    // cutAfter 12 ends the body after its first 12 bytes, which is exactly `{"errorCode"`.
    server.replyRawNext({.body = R"({"errorCode":0,"result":123456})", .cutAfter = 12});
    auto cut = heartbeat();
    EXPECT_EQ(cut.body, R"({"errorCode")");

    // A 10000-level nested body must pass through unchanged.
    server.replyRawNext(RawReply::deeplyNested(10000));
    auto nested = heartbeat();
    EXPECT_EQ(nested.body, RawReply::deeplyNested(10000).body);
}

TEST_F(ServerFaultInjectionTest, StallForATimeOrUntilReleased) {
    server.stallNext(std::chrono::milliseconds(2000), "heartbeat");
    // A 2000 ms stall against a 200 ms client timeout makes the call fail.
    auto timedOut = heartbeat(std::chrono::milliseconds(200));
    EXPECT_FALSE(timedOut.ok);

    server.stallNextUntilReleased("heartbeat");
    auto pending = std::async(std::launch::async, [this] { return heartbeat(); });
    // The 300 ms wait shows that the call is still held until releaseStalls.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    server.releaseStalls();
    auto released = pending.get();
    EXPECT_TRUE(released.ok) << released.error;
    EXPECT_EQ(errorCodeOf(released), 0);
}

TEST_F(ServerFaultInjectionTest, StopEndsAStalledRequest) {
    server.stallNextUntilReleased("heartbeat");
    auto pending = std::async(std::launch::async, [this] { return heartbeat(); });
    ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // stop must end a request held until release, so the pending call finishes within 10 seconds.
    server.stop();
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(server.running());
}

}  // namespace
}  // namespace tavlo::test
