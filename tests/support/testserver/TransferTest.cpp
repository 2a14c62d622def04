/*
 * Runs the test server's transfer actions over real requests: delta and whole-file uploads,
 * version history and restore, the quota in MiB, resumed uploads and how uploads and copies record
 * the reads they follow and the versions they replace unseen. Each test logs in as alice in SetUp
 * and builds the request JSON by hand, so the exact text the server must parse is visible. Most
 * tests go through `transfer` or `call`. Tests about cut or slow bodies write a chunked request to
 * the socket themselves, using `rawUploadHead` and `chunk`.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/testserver/RsyncDelta.h"
#include "support/testserver/ServerCodes.h"
#include "support/testserver/TestServerFixture.h"

namespace tavlo::test {
namespace {

class ServerTransferTest : public TestServerFixture {
protected:
    // Every test needs a valid token, so a failed login stops the test here through the ASSERT,
    // before any request is sent.
    void SetUp() override {
        TestServerFixture::SetUp();
        token = login("alice", "pw");
        ASSERT_FALSE(token.empty());
    }

    // Builds uploadFile parameters in the relaxed form used here: the `path` key is unquoted and
    // the values are in single quotes. `offset` and `fileLength` go in as plain decimal numbers.
    std::string uploadText(const std::string& path, std::uint64_t offset, std::uint64_t length) {
        return R"({"method":"uploadFile","params":{"filePath":{path:')" + path +
               R"(',"version":''},"userId":"","offset":)" + std::to_string(offset) + R"(,"fileLength":)" +
               std::to_string(length) + R"(},"token":")" + token + "\"}";
    }

    // The three tabs between "params": and its object mean the server's parser has to get past
    // whitespace at that point. `basis` names the version that the delta was computed against.
    std::string patchText(const std::string& path, const std::string& basis) {
        return "{\"method\":\"patchFile\",\"params\":" + std::string(3, '\t') + R"({"srcFilePath":{"path":')" + path +
               R"(',"version":')" + basis + R"('},"userId":""},"token":")" + token + "\"}";
    }

    // The head of a chunked upload request, for tests that write the body
    // bytes themselves.
    std::string rawUploadHead(const std::string& json) {
        // The token goes in the `user` header and the JSON goes in the `jsonParams` header. The
        // head ends with an empty line and announces a chunked body, so the caller must add chunks
        // and, for a complete body, the "0\r\n\r\n" terminator.
        return "POST /uspace/file.action HTTP/1.1\r\nHost: 127.0.0.1\r\nmethod: uploadFile\r\nuser: " + token +
               "\r\nuser-agent: fenwix/1.3 (Linux 6.1)\r\njsonParams: " + json +
               "\r\nTransfer-Encoding: chunked\r\n\r\n";
    }

    // Frames one chunk as a hex size, a CRLF, the bytes and another CRLF. For example, 1500 bytes
    // become "5dc\r\n" followed by the bytes and "\r\n".
    static std::string chunk(const std::string& bytes) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        return size + bytes + "\r\n";
    }

    std::string token;
};

// Deterministic text: character i is 'a' + (i*7 + seed) % 26. With seed 1, i=0 gives 'b' and i=1
// gives 'i'. Because 7 and 26 share no factor, the pattern repeats every 26 characters, so the
// text is highly repetitive.
std::string textOfSize(std::size_t size, char seed) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + (i * 7 + seed) % 26);
    return text;
}

TEST_F(ServerTransferTest, DeltaUploadIsAppliedToTheBasisVersion) {
    const std::string basis = textOfSize(200000, 1);
    std::string changed = basis;
    // Ten characters at offset 50000 are overwritten and "tail" is appended, so `changed` is
    // 200004 bytes. Most of it still matches the basis.
    changed.replace(50000, 10, "CHANGED!!!");
    changed += "tail";
    const std::string v1 = server.putFile("alice", "/doc.txt", basis);

    ASSERT_TRUE(WriteFile(dir.file("basis"), basis));
    ASSERT_TRUE(WriteFile(dir.file("new"), changed));
    ASSERT_EQ(MakeRsyncDelta(dir.file("basis"), dir.file("new"), dir.file("delta")), 0);
    const std::string delta = ReadFile(dir.file("delta"));
    // A delta that really reuses the basis blocks must be under a tenth of the new file, which is
    // under 20001 bytes here.
    ASSERT_LT(delta.size(), changed.size() / 10);

    auto patched = transfer("uploadFile", patchText("/doc.txt", v1), token, delta);
    ASSERT_EQ(errorCodeOf(patched), 0) << patched.body;
    const std::string v2 = resultOf(patched);
    EXPECT_NE(v2, v1);
    EXPECT_EQ(server.readFile("alice", "/doc.txt"), changed);
    auto versions = server.versions("alice", "/doc.txt");
    // Versions are listed newest first, so the patch result v2 comes before the stored v1.
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].number, v2);
    EXPECT_EQ(versions[1].number, v1);
    EXPECT_EQ(server.readVersion("alice", "/doc.txt", v1), basis);
    EXPECT_EQ(server.requests("patchFile").at(0).headerMethod, "uploadFile");

    // A second delta against the old basis still applies to that version;
    // the version it replaced, which its sender did not name, is recorded.
    EXPECT_TRUE(server.unseenReplacements("alice").empty());
    // Applying the same delta to v1 again succeeds even though v2 is now current. Because of that,
    // v2 and its bytes are recorded as replaced without the sender having named them. The record
    // carries the second patch's seq and an earlier placement time.
    auto again = transfer("uploadFile", patchText("/doc.txt", v1), token, delta);
    EXPECT_EQ(errorCodeOf(again), 0);
    auto replaced = server.unseenReplacements("alice");
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].path, "/doc.txt");
    EXPECT_EQ(replaced[0].basis, v1);
    EXPECT_EQ(replaced[0].replacedVersion, v2);
    EXPECT_EQ(replaced[0].replacedBytes, changed);
    EXPECT_EQ(replaced[0].seq, server.requests("patchFile").at(1).seq);
    EXPECT_LT(replaced[0].replacedPlacedAt, server.requests("patchFile").at(1).arrived);
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();

    // The test expects 60006 for a basis version the path does not have, and 99999 plus exactly
    // one violation for a body that is not a delta.
    auto unknown = transfer("uploadFile", patchText("/doc.txt", "999"), token, delta);
    EXPECT_EQ(errorCodeOf(unknown), 60006);
    auto garbage = transfer("uploadFile", patchText("/doc.txt", v1), token, "not a delta at all");
    EXPECT_EQ(errorCodeOf(garbage), 99999);
    ASSERT_EQ(server.violations().size(), 1u);
    EXPECT_NE(server.violations()[0].what.find("delta does not apply"), std::string::npos);
}

TEST_F(ServerTransferTest, HistoryAndRestore) {
    const std::string v1 = server.putFile("alice", "/h.txt", "first");
    const std::string v2 = server.putFile("alice", "/h.txt", "second");
    // The eight tabs after "params": again make the server parse past whitespace. The history
    // comes back newest first.
    auto history = call("/file.action", "getHistoryVersion",
                        "{\"method\":\"getHistoryVersion\",\"params\":" + std::string(8, '\t') +
                            R"({"filePath":"/h.txt"},"token":")" + token + "\"}",
                        token);
    const JsonValue root = parse(history.body);
    ASSERT_NE(root.at("result.1.number"), nullptr) << history.body;
    EXPECT_EQ(root.at("result.0.number")->text(), v2);
    EXPECT_EQ(root.at("result.1.number")->text(), v1);
    EXPECT_EQ(root.at("result.1.versionFilePath")->text(), "/h.txt");

    // Restoring v1 adds a third version holding v1's bytes rather than removing v2. The new
    // current version is the one the reply returns.
    auto restored = call("/file.action", "reductionVersion",
                         R"({"method":"reductionVersion","params":{"filePath":"/h.txt", "versionNumber":")" + v1 +
                             R"("},"token":")" + token + "\"}",
                         token);
    ASSERT_EQ(errorCodeOf(restored), 0) << restored.body;
    EXPECT_EQ(server.readFile("alice", "/h.txt"), "first");
    EXPECT_EQ(server.currentVersion("alice", "/h.txt"), resultOf(restored));
    EXPECT_EQ(server.versions("alice", "/h.txt").size(), 3u);
}

// The stream engine sends the whole file when the offset is at or beyond
// the length, while the text keeps that offset.
// The hard limit is in MiB, as getAccountProperty reports it: a limit of 1
// takes one MiB of files and refuses the byte after it.
TEST_F(ServerTransferTest, TheHardLimitIsCountedInMebibytes) {
    // A hardLimit of 1 is in MiB, and getAccountProperty must report it as the same number 1, not
    // as bytes.
    ASSERT_TRUE(server.addUser({.userName = "carol", .password = "pw3", .hardLimit = 1}));
    const std::string carol = login("carol", "pw3");
    ASSERT_FALSE(carol.empty());
    const auto accountReply =
        call("/user.action", "getAccountProperty",
             R"({"method":"getAccountProperty","params":{"propertyName":"All"},"token":")" + carol + "\"}", carol);
    const JsonValue reply = parse(accountReply.body);
    const JsonValue* account = reply.find("result");
    ASSERT_NE(account, nullptr) << accountReply.body;
    ASSERT_NE(account->find("hardLimit"), nullptr) << accountReply.body;
    EXPECT_EQ(account->find("hardLimit")->asInt64().value_or(-1), 1);

    auto upload = [&](const std::string& path, std::uint64_t length) {
        const std::string json = R"({"method":"uploadFile","params":{"filePath":{path:')" + path +
                                 R"(',"version":''},"userId":"","offset":0,"fileLength":)" + std::to_string(length) +
                                 R"(},"token":")" + carol + "\"}";
        return errorCodeOf(transfer("uploadFile", json, carol, textOfSize(length, 3)));
    };
    EXPECT_EQ(upload("/a.bin", 700 * 1024), 0);
    // 716800 + 331776 = 1048576 bytes, exactly one MiB, so both uploads fit. Any further byte, as
    // in /c.txt, must get kSpaceFull.
    EXPECT_EQ(upload("/b.bin", 1024 * 1024 - 700 * 1024), 0);  // exactly 1 MiB in all
    EXPECT_EQ(upload("/c.bin", 1), codes::kSpaceFull);
}

TEST_F(ServerTransferTest, OffsetAtTheLengthMeansTheWholeFile) {
    const std::string bytes = textOfSize(3000, 2);
    // The offset is 3000, equal to the file length, yet all 3000 bytes are sent in the body and
    // the whole of them must be stored as the file.
    auto reply = transfer("uploadFile", uploadText("/w.txt", 3000, 3000), token, bytes);
    EXPECT_EQ(errorCodeOf(reply), 0) << reply.body;
    EXPECT_EQ(server.readFile("alice", "/w.txt"), bytes);
}

// An upload of a new file (no basis) at a name another device took first.
TEST_F(ServerTransferTest, ANewFileUploadOverAnExistingFileIsRecordedAsUnseen) {
    const std::string first = server.putFile("alice", "/n.txt", "the other device's");
    // The upload names no version (empty basis), so taking over /n.txt is recorded with basis ""
    // and with the other device's version and bytes.
    auto reply = transfer("uploadFile", uploadText("/n.txt", 0, 4), token, "mine");
    ASSERT_EQ(errorCodeOf(reply), 0) << reply.body;
    auto replaced = server.unseenReplacements("alice");
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].basis, "");
    EXPECT_EQ(replaced[0].replacedVersion, first);
    EXPECT_EQ(replaced[0].replacedBytes, "the other device's");
}

// An upload names the sender's own latest read of its path: not another
// sender's, not a read of another path, none when it never read it.
TEST_F(ServerTransferTest, AnUploadRecordsWhichReadOfItsPathItFollows) {
    server.putFile("alice", "/r.txt", "old");
    // A second login of the same user gives a separate sender. Its read of /r.txt must not count
    // as the first token's read.
    const std::string other = login("alice", "pw");
    ASSERT_FALSE(other.empty());
    auto properties = [&](const std::string& path, const std::string& sender) {
        return call("/file.action", "getFileProperties",
                    R"({"method":"getFileProperties","params":{"filePath":")" + path + R"(","userId":""},"token":")" +
                        sender + "\"}",
                    sender);
    };
    EXPECT_EQ(errorCodeOf(properties("/r.txt", token)), 0);
    const std::uint64_t mine = server.requests("getFileProperties").back().seq;
    EXPECT_EQ(errorCodeOf(properties("/r.txt", other)), 0);
    // A read of /s.txt belongs to a different path, so it must not count for the later upload of
    // /t.txt.
    properties("/s.txt", token);
    ASSERT_EQ(errorCodeOf(transfer("uploadFile", uploadText("/r.txt", 0, 3), token, "new")), 0);
    ASSERT_EQ(errorCodeOf(transfer("uploadFile", uploadText("/t.txt", 0, 3), token, "new")), 0);
    const auto uploads = server.requests("uploadFile");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].readFollowed("/r.txt"), mine);
    // `readFollowed` is 0 when the sender never read that path.
    EXPECT_EQ(uploads[1].readFollowed("/t.txt"), 0u);
}

// A copy names no version of its destination: one onto a file that stands
// there replaces it unseen, and the copy records the sender's latest read of
// that path; a copy to a free name replaces nothing.
TEST_F(ServerTransferTest, ACopyOverAnExistingFileIsRecordedAsUnseen) {
    const std::string theirs = server.putFile("alice", "/c.txt", "the other device's");
    server.putFile("alice", "/src.txt", "source");
    const auto copy = [&](const std::string& name) {
        return call("/file.action", "copy",
                    R"({"method":"copy","params":{"srcPathList":[{"path":"/src.txt","version":""}],"destPath":"/",)"
                    R"("destFileName":")" +
                        name + R"(","userId":"","destUserId":""},"token":")" + token + "\"}",
                    token);
    };
    // This read of /c.txt by the same sender is the one the first copy must name as followed.
    EXPECT_EQ(errorCodeOf(call("/file.action", "getFileProperties",
                               R"({"method":"getFileProperties","params":{"filePath":"/c.txt","userId":""},"token":")" +
                                   token + "\"}",
                               token)),
              0);
    const std::uint64_t read = server.requests("getFileProperties").back().seq;
    ASSERT_EQ(errorCodeOf(copy("c.txt")), 0);
    // The copy to a free name replaces nothing, so there is still exactly one unseen replacement,
    // and its seq is that of the first copy.
    ASSERT_EQ(errorCodeOf(copy("free.txt")), 0);
    const auto replaced = server.unseenReplacements("alice");
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].path, "/c.txt");
    EXPECT_EQ(replaced[0].replacedVersion, theirs);
    EXPECT_EQ(replaced[0].replacedBytes, "the other device's");
    EXPECT_EQ(server.readFile("alice", "/c.txt"), "source");
    const auto copies = server.requests("copy");
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].readFollowed("/c.txt"), read);
    EXPECT_EQ(replaced[0].seq, copies[0].seq);
}

// A body that ends as complete but is shorter than announced is what a
// cancelled upload must never send: refused, recorded, not stored.
TEST_F(ServerTransferTest, ShortBodyEndedAsCompleteIsAViolation) {
    // The body holds 60 bytes but the JSON announces 100, and the body ends normally. The server
    // must refuse it with 99999, store no file and record a violation quoting both numbers.
    auto reply = transfer("uploadFile", uploadText("/short.txt", 0, 100), token, std::string(60, 'x'));
    EXPECT_EQ(errorCodeOf(reply), 99999);
    EXPECT_FALSE(server.exists("alice", "/short.txt"));
    ASSERT_EQ(server.violations().size(), 1u);
    EXPECT_NE(server.violations()[0].what.find("60 bytes ended as complete where 100"), std::string::npos);
    auto held = call(
        "/file.action", "preprocess",
        R"({"method":"preprocess","params":{"filePath":{"path":'/short.txt',"version":''},"size":100,"operationState":1,"userId":""},"token":")" +
            token + "\"}",
        token);
    // After the refused body, preprocess for the same path and the 100-byte size is expected to
    // answer "0".
    EXPECT_EQ(resultOf(held), "0");
}

// A connection closed inside the chunked body (the sound cancel) is no
// violation; the bytes are held for a resume.
TEST_F(ServerTransferTest, ConnectionClosedMidBodyKeepsTheBytes) {
    const std::string bytes = textOfSize(4000, 3);
    // Only the first 1500 of 4000 announced bytes are sent as a chunk, with no terminating chunk,
    // and then the connection is closed inside the body.
    RawExchange(server.port(), rawUploadHead(uploadText("/c.txt", 0, bytes.size())) + chunk(bytes.substr(0, 1500)),
                std::chrono::milliseconds(2000), true);
    // The upload record exists only once the server has dealt with the close, so the test waits
    // for it for up to five seconds before checking it.
    ASSERT_TRUE(server.waitForRequests("uploadFile", 1, std::chrono::seconds(5)));
    auto record = server.requests("uploadFile").at(0);
    EXPECT_FALSE(record.bodyComplete);
    EXPECT_EQ(record.bodyBytes, 1500u);
    EXPECT_FALSE(server.exists("alice", "/c.txt"));
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();

    // Resuming at offset 1500 with the remaining 2500 bytes joins the held bytes to the new ones,
    // giving the full 4000-byte file.
    auto resumed = transfer("uploadFile", uploadText("/c.txt", 1500, bytes.size()), token, bytes.substr(1500));
    EXPECT_EQ(errorCodeOf(resumed), 0) << resumed.body;
    EXPECT_EQ(server.readFile("alice", "/c.txt"), bytes);

    // Nothing is held for /c2.txt, so a resume at offset 10 of a 20-byte file is expected to be
    // refused with 6010.
    auto notHeld = transfer("uploadFile", uploadText("/c2.txt", 10, 20), token, std::string(10, 'x'));
    EXPECT_EQ(errorCodeOf(notHeld), 6010);
}

// The arrival of upload bytes is measured from the first to the last body
// byte (for speed-limit tests); only a lower bound is checked here.
TEST_F(ServerTransferTest, MeasuresTheArrivalOfUploadBytes) {
    const std::string part(1000, 'z');
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", server.port()));
    std::string head = rawUploadHead(uploadText("/slow.txt", 0, 3000));
    socket.sendBytes(head.data(), static_cast<int>(head.size()));
    // Three 1000-byte chunks go out with 200 ms pauses after the first two. The bytes therefore
    // arrive over at least about 400 ms from the first body byte to the last.
    for (int i = 0; i < 3; ++i) {
        std::string piece = chunk(part);
        socket.sendBytes(piece.data(), static_cast<int>(piece.size()));
        if (i < 2) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The terminating zero-size chunk marks the 3000 bytes as complete, so the server commits
    // them.
    socket.sendBytes("0\r\n\r\n", 5);
    char buffer[1024];
    socket.setReceiveTimeout(Poco::Timespan(5, 0));
    // Waiting for the reply, for up to five seconds, lets the server finish the request before its
    // upload rates and the file are read.
    socket.receiveBytes(buffer, sizeof buffer);
    auto rates = server.uploadRates();
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_EQ(rates[0].bytes, 3000u);
    // 400 ms of sleeps between the pieces; the first read may come late.
    EXPECT_GE(rates[0].seconds, 0.1);
    EXPECT_EQ(server.readFile("alice", "/slow.txt"), std::string(3000, 'z'));
}

}  // namespace
}  // namespace tavlo::test
