/*
 * Drives the test server through its wire API as two logged-in users and checks the outcome
 * through the fixture's inspection helpers. The tests cover folder and file operations,
 * heartbeats, shares, messages, digests, escaped slashes and group block transfers. Each test
 * prepares files directly on the server, sends requests through call or transfer, then compares
 * error codes, reply fields, the space tree and recorded violations.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/testserver/TestServerFixture.h"

namespace tavlo::test {
namespace {

// SetUp fails the test early when either login returns an empty token.
class ServerSpaceTest : public TestServerFixture {
protected:
    void SetUp() override {
        TestServerFixture::SetUp();
        alice = login("alice", "pw");
        bob = login("bob", "pw2");
        ASSERT_FALSE(alice.empty());
        ASSERT_FALSE(bob.empty());
    }

    // The header defaults to the method name; a caller can give a different header while the body
    // keeps its own method.
    WireReply file(const std::string& method, const std::string& params, const std::string& token,
                   const std::string& header = "") {
        return call("/file.action", header.empty() ? method : header,
                    R"({"method":")" + method + R"(","params":)" + params + R"(,"token":")" + token + "\"}", token);
    }

    std::string alice;
    std::string bob;
};

// The steps share one state and run in order, so each one depends on those before it.
TEST_F(ServerSpaceTest, FolderAndFileOperations) {
    struct Step {
        const char* name;
        std::string method;
        std::string params;
        int code;
    } steps[] = {
        {"make a folder", "makeDir", R"({"path":"/a","userId":""})", 0},
        {"make it again", "makeDir", R"({"path":"/a","userId":""})", 60005},
        {"make below a file", "makeDir", R"({"path":"/f.txt/x","userId":""})", 60038},
        {"move a file into the folder", "moveFile",
         "\t\t\t\t\t\t\t\t"
         R"({"srcFilePath":{"path":'/f.txt',"version":'1'},"destFilePath":"/a/g.txt","userId":""})",
         0},
        {"move onto an existing item", "moveFile",
         "\t\t\t\t\t\t\t\t"
         R"({"srcFilePath":{"path":'/a/g.txt',"version":'1'},"destFilePath":"/a","userId":""})",
         60038},
        {"copy with folder and name", "copy",
         "\t\t\t\t\t\t\t\t"
         R"({"srcPathList":[{"path":'/a/g.txt',"version":'1'}],"destPath":"/b/c/","destFileName":"h.txt","userId":"","destUserId":""})",
         0},
        {"batch move", "move",
         R"({"srcPathList":[{path:"/b/c/h.txt",version:"1"}],"userId":"","destUserId":"", destPath:"/a"})", 0},
        {"remove to the recycle bin", "removeToRecycleBin",
         R"({"pathList":[{"path":'/a/g.txt',"version":'1'}],"userId":""})", 0},
        {"remove what is gone", "removeToRecycleBin", R"({"pathList":[{"path":'/a/g.txt',"version":'1'}],"userId":""})",
         60013},
    };
    // The file must exist before the first move step.
    server.putFile("alice", "/f.txt", "content");
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto reply = file(step.method, step.params, alice);
        EXPECT_EQ(errorCodeOf(reply), step.code) << reply.body;
    }
    // /f.txt moved to /a/g.txt and was copied to /b/c/h.txt, creating /b and /b/c. h.txt was then
    // moved into /a, and g.txt removed, leaving exactly this tree.
    EXPECT_EQ(server.listTree("alice"), (std::vector<std::string>{"/a/", "/a/h.txt", "/b/", "/b/c/"}));
    EXPECT_EQ(server.readFile("alice", "/a/h.txt"), "content");
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
    // What a removal took is recorded with the version it named.
    const auto removed = server.removedFiles("alice");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].path, "/a/g.txt");
    EXPECT_EQ(removed[0].namedVersion, "1");
    EXPECT_EQ(removed[0].bytes, "content");
    // The removal carries the sequence number of the first removeToRecycleBin request.
    EXPECT_EQ(removed[0].seq, server.requests("removeToRecycleBin").at(0).seq);
}

// A folder's removal records every file below it.
TEST_F(ServerSpaceTest, AFolderRemovalRecordsTheFilesItTakes) {
    // /stays.txt lies outside /d, so it must not be recorded.
    server.putFile("alice", "/d/one.txt", "1");
    server.putFile("alice", "/d/e/two.txt", "2");
    server.putFile("alice", "/stays.txt", "3");
    auto reply = file("removeToRecycleBin", R"({"pathList":[{"path":'/d',"version":''}],"userId":""})", alice);
    ASSERT_EQ(errorCodeOf(reply), 0) << reply.body;
    std::vector<std::string> taken;
    for (const auto& removed : server.removedFiles("alice")) {
        EXPECT_EQ(removed.removedPath, "/d");
        taken.push_back(removed.path + "=" + removed.bytes);
    }
    // Expected in byte order of the path: "/d/e/" sorts before "/d/one".
    EXPECT_EQ(taken, (std::vector<std::string>{"/d/e/two.txt=2", "/d/one.txt=1"}));
}

TEST_F(ServerSpaceTest, HeartbeatChangesWithEveryChangeIncludingOnDisk) {
    // Two beats with no change between them must match.
    auto beat = [&] { return resultOf(file("heartbeat", "{}", alice)); };
    const std::string first = beat();
    EXPECT_EQ(beat(), first);
    server.makeFolder("alice", "/x");
    const std::string second = beat();
    EXPECT_NE(second, first);
    { std::ofstream(server.spaceFolder("alice") + "/x/dropped.txt") << "by hand"; }
    const std::string third = beat();
    EXPECT_NE(third, second);
    auto listing = file("listDir", R"({"path":"/x","userId":""})", alice);
    const JsonValue root = parse(listing.body);
    ASSERT_NE(root.at("result.0.name"), nullptr) << listing.body;
    EXPECT_EQ(root.at("result.0.name")->text(), "dropped.txt");
    // The hand-written file must show up with a non-empty version.
    EXPECT_FALSE(root.at("result.0.vsesionNumber")->text().empty());
}

TEST_F(ServerSpaceTest, SharesAcrossUsers) {
    server.putFile("alice", "/team/plan.txt", "plan");
    server.putFile("alice", "/private/secret.txt", "secret");
    // The share is read-only, which the later makeDir check depends on.
    const std::string shareId =
        server.addShare({.owner = "alice", .path = "/team", .targets = {"bob"}, .writable = false});
    ASSERT_FALSE(shareId.empty());
    const std::string aliceId = std::to_string(server.account("alice").userId);

    auto others = call("/shared.action", "getOtherSharedList",
                       R"({"method":"getOtherSharedList","params":{},"token":")" + bob + "\"}", bob);
    const JsonValue root = parse(others.body);
    ASSERT_NE(root.at("result.0"), nullptr) << others.body;
    EXPECT_EQ(root.at("result.0.sharedId")->text(), shareId);
    EXPECT_EQ(root.at("result.0.userId")->text(), aliceId);
    EXPECT_EQ(root.at("result.0.path")->text(), "/team");
    EXPECT_EQ(root.at("result.0.limists")->text(), "0");
    auto mine = call("/shared.action", "getMySharedList",
                     R"({"method":"getMySharedList","params":{},"token":")" + alice + "\"}", alice);
    EXPECT_NE(mine.body.find(shareId), std::string::npos);

    auto listing = file("listAllDir", R"({"path":"/team","userId":")" + aliceId + "\"}", bob);
    EXPECT_NE(listing.body.find("\"diskPath\":\"/team/plan.txt\""), std::string::npos) << listing.body;
    // /private is not shared with bob, and makeDir into the read-only share is refused with the
    // same code.
    EXPECT_EQ(errorCodeOf(file("listAllDir", R"({"path":"/private","userId":")" + aliceId + "\"}", bob)), 60038);
    EXPECT_EQ(errorCodeOf(file("makeDir", R"({"path":"/team/new","userId":")" + aliceId + "\"}", bob)), 60038);
    // userId "-1" names bob's own space, which is empty: the result text is empty and it holds no
    // items.
    auto bobsOwn = file("listAllDir", R"({"path":"/","userId":"-1"})", bob);
    EXPECT_EQ(resultOf(bobsOwn), "");
    EXPECT_EQ(parse(bobsOwn.body).at("result")->items().size(), 0u);
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
}

TEST_F(ServerSpaceTest, InboxAndBackupDigest) {
    server.pushMessage("alice", "Hello", "a\\/b");
    auto inbox = call(
        "/message.action", "inbox",
        R"({"method":"inbox","params":{"page":0,"pageCount":0,"searchValue":"","state":0},"token":")" + alice + "\"}",
        alice);
    const JsonValue root = parse(inbox.body);
    ASSERT_NE(root.at("result.list.0.title"), nullptr) << inbox.body;
    EXPECT_EQ(root.at("result.total")->text(), "1");
    // The list must come as the second member of the result.
    EXPECT_EQ(root.at("result")->members()[1].first, "list");
    EXPECT_EQ(root.at("result.list.0.title")->text(), "Hello");

    server.putFile("alice", "/mybackup/PcClient/docs/a.txt", "abc");
    // The header is "listDir" while the body asks for getFileDigest.
    auto digest = file("getFileDigest", R"({"path":"/mybackup/PcClient/docs/a.txt","userId":""})", alice, "listDir");
    // The expected value is a fixed hex digest for the three-byte file.
    EXPECT_EQ(resultOf(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(errorCodeOf(file("getFileDigest", R"({"path":"/mybackup/none","userId":""})", alice, "listDir")), 60003);
}

TEST_F(ServerSpaceTest, EscapedSlashesMode) {
    server.putFile("alice", "/d/e.txt", "x");
    server.setEscapeSlashes(true);
    auto listing = file("listAllDir", R"({"path":"/","userId":"-1"})", alice);
    EXPECT_NE(listing.body.find(R"("diskPath":"\/d\/e.txt")"), std::string::npos) << listing.body;
}

TEST_F(ServerSpaceTest, GroupBlockReadAndBlockUpload) {
    ASSERT_TRUE(server.addGroup({.groupId = "G1", .name = "team", .serialNum = "7", .members = {"alice"}}));
    auto groups = call("/shareGroup.action", "findshareGroupByUser",
                       R"({"method":"findshareGroupByUser","token":")" + alice + "\"}", alice);
    EXPECT_NE(groups.body.find("\"shareGroupId\":\"G1\""), std::string::npos) << groups.body;

    // Each block declares a total fileLength of 10 and an endOfFile flag.
    auto block = [&](std::uint64_t offset, const std::string& bytes, int end) {
        return transfer(
            "uploadFile4w",
            R"({"method":"uploadFile4w","params":{"filePath":{path:'/g.bin',"version":''},"groupId":"G1","client":2,"offset":)" +
                std::to_string(offset) + R"(,"fileLength":10,"endOfFile":)" + std::to_string(end) + R"(},"token":")" +
                alice + "\"}",
            alice, bytes, "/shareGroup.action");
    };
    // The first block has endOfFile 0; the second completes the 10 bytes.
    EXPECT_EQ(errorCodeOf(block(0, "01234", 0)), 0);
    EXPECT_EQ(errorCodeOf(block(5, "56789", 1)), 0);

    // The header says downloadFile while the body names openFile4w.
    auto read = transfer(
        "downloadFile",
        "{\"method\":\"openFile4w\",\"params\":" + std::string(7, '\t') +
            R"({"filePath":{path:'/g.bin',"version":'',"ownerId":''},"groupId":"G1","offset":3,"readSize":4},"token":")" +
            alice + "\"}",
        alice, "", "/shareGroup.action");
    EXPECT_EQ(read.headers["errorCode"], "0");
    // Reading 4 bytes from offset 3 of "0123456789" gives "3456", and the result header carries
    // the count read.
    EXPECT_EQ(read.headers["result"], "4");
    EXPECT_EQ(read.body, "3456");
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
}

}  // namespace
}  // namespace tavlo::test
