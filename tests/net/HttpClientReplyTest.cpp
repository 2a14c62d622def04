// How HttpClient judges replies: by the body alone, with the client's own
// codes for replies that are empty, not JSON, cut or never come; the
// heartbeat's 64-bit conventions and its network-state report; the result
// texts of resultText and getFileDigest.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "NetTestSupport.h"
#include "net/HttpClient.h"

namespace {

using nettest::RecordingCallback;
using nettest::ServerTest;
using tavlo::test::RawReply;

// Builds a scripted reply for replyRawNext from a body, an HTTP status and cutAfter. Each case
// that expects its body to arrive whole keeps the default of -1; the "cut mid-body" case passes
// 10, so the reply ends inside its JSON and the client reports ERR_NETWORK, not ERR_BAD_REPLY.
RawReply raw(const std::string& body, int status = 200, std::int64_t cutAfter = -1) {
    RawReply reply;
    reply.status = status;
    reply.body = body;
    reply.cutAfter = cutAfter;
    return reply;
}

// Adds nothing to ServerTest. Each test uses its loopback server, fileClient() and endpoint().
class HttpClientReplyTest : public ServerTest {};

// The HTTP status never decides the result; the body's errorCode does. So a status of 500 with
// errorCode 0 counts as success. Bodies the client cannot take as a JSON object with an errorCode
// get the client's own ERR_BAD_REPLY.
TEST_F(HttpClientReplyTest, BadRepliesGiveTheClientsCodes) {
    struct Case {
        const char* name;
        RawReply reply;
        int expected;
    };
    // Order matters for the check after the loop: only the first case carries an errorMessage that
    // arrives whole.
    const std::vector<Case> cases = {
        {"status 500 with an error code", raw(R"({"errorCode":60038,"errorMessage":"refused"})", 500), 60038},
        {"status 500 with success", raw(R"({"errorCode":0})", 500), 0},
        {"empty body", raw(""), ERR_BAD_REPLY},
        {"HTML page", raw("<html><body>Bad gateway</body></html>", 502), ERR_BAD_REPLY},
        {"no errorCode", raw(R"({"result":"x"})"), ERR_BAD_REPLY},
        {"an array", raw(R"([{"errorCode":0}])"), ERR_BAD_REPLY},
        {"cut mid-body", raw(R"({"errorCode":0,"errorMessage":"a long message that is cut"})", 200, 10), ERR_NETWORK},
        {"deeply nested", RawReply::deeplyNested(100000), ERR_BAD_REPLY},
    };
    auto client = fileClient();
    for (const Case& c : cases) {
        // replyRawNext scripts only the next makeDir, so each pass sends one request and that
        // request gets this case's reply.
        server.replyRawNext(c.reply, "makeDir");
        EXPECT_EQ(client->makeDir("/x", ""), c.expected) << c.name;
    }
    // Checks that none of the later cases replaced the first case's message: not the success, not
    // the client's own codes, and not the cut body whose message never arrived.
    EXPECT_EQ(client->lastErrorMessage(), "refused");
}

// dropNext closes the connection without an answer, so the client has no body to judge and reports
// ERR_NETWORK.
TEST_F(HttpClientReplyTest, ConnectionFailuresGiveNetworkError) {
    auto client = fileClient();
    server.dropNext("makeDir");
    EXPECT_EQ(client->makeDir("/x", ""), ERR_NETWORK);

    // A server that never answers: the client gives up after its time-out.
    client->setTimeout(300 * 1000);
    // The server holds this makeDir without answering. The check two lines down expects the client
    // to give up within 5 seconds under the time-out set above.
    server.stallNextUntilReleased("makeDir");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->makeDir("/x", ""), ERR_NETWORK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Lets the held request end so the server can stop cleanly below.
    server.releaseStalls();

    // The URL is kept before the stop, so a new client aims at a port where nothing listens.
    const std::string url = client->url();
    server.stop();
    HttpClient gone(url);
    EXPECT_EQ(gone.makeDir("/x", ""), ERR_NETWORK);
    // getFileDigest reports a failure as a text, here an empty string, not as a numeric code.
    EXPECT_EQ(gone.getFileDigest("/x", ""), "");
}

// heartbeat returns a 64-bit value. It reads "result" as a number or as text, gives 0 when
// "result" is missing, and gives minus the errorCode on a server error (3 gives -3). Each reply
// also reports the network state once through the callback.
TEST_F(HttpClientReplyTest, HeartbeatValuesAndNetworkState) {
    struct Case {
        const char* name;
        RawReply reply;
        std::int64_t value;
        bool up;
    };
    const std::vector<Case> cases = {
        {"64-bit value", raw(R"({"errorCode":0,"result":12345678901234})"), 12345678901234LL, true},
        {"value as text", raw(R"({"errorCode":0,"result":"42"})"), 42, true},
        {"no result", raw(R"({"errorCode":0})"), 0, true},
        {"server error", raw(R"({"errorCode":3})"), -3, false},
        // Not JSON: a failure of its own, never a positive "changed" value.
        {"not JSON", raw("oops"), ERR_BAD_REPLY, false},
    };
    auto client = fileClient();
    RecordingCallback callback;
    client->setCallback(&callback);
    for (const Case& c : cases) {
        // Cleared for each case, so the size check proves that exactly one state is reported per
        // heartbeat.
        callback.networkStates.clear();
        server.replyRawNext(c.reply, "heartbeat");
        EXPECT_EQ(client->heartbeat(), c.value) << c.name;
        ASSERT_EQ(callback.networkStates.size(), 1u) << c.name;
        EXPECT_EQ(callback.networkStates[0], c.up) << c.name;
    }
    // The real server's value, and a change after a change in the space.
    const std::int64_t before = client->heartbeat();
    // A change in the user's space, so the next heartbeat value from the real server must differ
    // from the one read just before.
    server.putFile("alice", "/new.txt", "x");
    EXPECT_NE(client->heartbeat(), before);

    // Only heartbeat requests report the network state.
    callback.networkStates.clear();
    FileNodeList nodes;
    // The listing result is ignored; only the absence of a network-state report is checked.
    client->listDir("/", "", nodes);
    EXPECT_TRUE(callback.networkStates.empty());

    // dropEvery, not dropNext: a heartbeat is a read, and a read whose kept connection is closed
    // is sent once more. Only failing every attempt makes this call fail.
    server.dropEvery("heartbeat");
    EXPECT_EQ(client->heartbeat(), ERR_NETWORK);
    // Removes the standing fault before the callback checks, so nothing further in the test meets
    // it.
    server.clearFaults();
    ASSERT_EQ(callback.networkStates.size(), 1u);
    EXPECT_FALSE(callback.networkStates[0]);
}

// checkConnection returns 0, minus the server's errorCode (5 gives -5) or ERR_NETWORK.
// testConnection reduces the same heartbeat to a bool.
TEST_F(HttpClientReplyTest, ConnectionChecks) {
    auto client = fileClient();
    EXPECT_EQ(client->checkConnection(), 0);
    EXPECT_TRUE(client->testConnection());
    server.failNext(1, 5, "heartbeat");
    EXPECT_EQ(client->checkConnection(), -5);
    server.failNext(1, 5, "heartbeat");
    EXPECT_FALSE(client->testConnection());
    // dropEvery again, so the resend of the heartbeat fails as well.
    server.dropEvery("heartbeat");
    EXPECT_EQ(client->checkConnection(), ERR_NETWORK);
    server.clearFaults();
}

// resultText returns "errorNULL" for an empty result. It returns the same error text for a missing
// result as for a body that is not JSON, and returns the result string otherwise.
TEST_F(HttpClientReplyTest, ResultTextsAndDigest) {
    auto client = fileClient();
    EXPECT_EQ(client->resultText(R"({"errorCode":0,"result":""})"), "errorNULL");
    EXPECT_EQ(client->resultText(R"({"errorCode":0})"), "error-100103");
    EXPECT_EQ(client->resultText("nonsense"), "error-100103");
    EXPECT_EQ(client->resultText(R"({"errorCode":0,"result":"abc"})"), "abc");

    // getFileDigest maps the same bodies to the same texts as resultText.
    server.replyRawNext(raw(R"({"errorCode":0,"result":""})"), "getFileDigest");
    EXPECT_EQ(client->getFileDigest("/a", ""), "errorNULL");
    server.replyRawNext(raw(R"({"errorCode":0})"), "getFileDigest");
    EXPECT_EQ(client->getFileDigest("/a", ""), "error-100103");
    // A server error also comes back as a text, and not as the errorCode the server sent.
    server.failNext(1, 60003, "getFileDigest");
    EXPECT_EQ(client->getFileDigest("/a", ""), "6002");

    // With a real file the digest is 64 hexadecimal characters; the keep-alive test's size check
    // relies on this length.
    server.putFile("alice", "/a.txt", "hello");
    // SHA-256 of "hello".
    EXPECT_EQ(client->getFileDigest("/a.txt", ""), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    expectNoViolations();
}

// A listing reply without a "result" array must not pass for an empty folder:
// a caller would take every local file for deleted on the server.
TEST_F(HttpClientReplyTest, ListingWithoutResultIsNotAnEmptyFolder) {
    auto client = fileClient();
    FileNodeList nodes;
    // A missing "result" and a null "result" both give ERR_BAD_REPLY. Only an explicit empty array
    // gives 0 with no entries.
    server.replyRawNext(raw(R"({"errorCode":0})"), "listAllDir");
    EXPECT_EQ(client->listAllDir("/", "-1", nodes), ERR_BAD_REPLY);
    server.replyRawNext(raw(R"({"errorCode":0,"result":null})"), "listAllDir");
    EXPECT_EQ(client->listAllDir("/", "-1", nodes), ERR_BAD_REPLY);
    server.replyRawNext(raw(R"({"errorCode":0,"result":[]})"), "listAllDir");
    EXPECT_EQ(client->listAllDir("/", "-1", nodes), 0);
    EXPECT_TRUE(nodes.empty());

    // The real server lists the new file, so a successful listing is not empty.
    server.putFile("alice", "/d/a.txt", "hello");
    EXPECT_EQ(client->listAllDir("/", "-1", nodes), 0);
    ASSERT_FALSE(nodes.empty());
}

// The listing of a whole tree is read entry by entry while its reply is
// parsed: entries read before the reply turns out bad are not kept.
TEST_F(HttpClientReplyTest, ABadListingKeepsNoEntryReadBeforeTheFault) {
    // nodes starts with one entry. A failed call leaves it untouched, and a successful call
    // appends after it (size 3 below).
    auto client = fileClient();
    FileNodeList nodes(1);
    nodes[0].name = "kept";
    const std::string entries = R"([{"diskPath":"/a"},{"diskPath":"/b"}])";
    struct Case {
        std::string reply;
        int expected;
    };
    // In each reply the entries come before the fault: an errorCode of 60001 after them, a body
    // cut after a trailing key, or no errorCode at all. None of those entries may stay in nodes.
    const Case cases[] = {
        {R"({"result":)" + entries + R"(,"errorCode":60001,"errorMessage":"no"})", 60001},
        {R"({"errorCode":0,"result":)" + entries + R"(,"x":)", ERR_BAD_REPLY},
        {R"({"result":)" + entries + "}", ERR_BAD_REPLY},
    };
    for (const Case& c : cases) {
        server.replyRawNext(raw(c.reply), "listAllDir");
        EXPECT_EQ(client->listAllDir("/", "-1", nodes), c.expected) << c.reply;
        ASSERT_EQ(nodes.size(), 1u) << c.reply;
        EXPECT_EQ(nodes[0].name, "kept");
    }
    // A whole reply appends both entries after "kept". The second entry carries only diskPath, yet
    // its entryPath reads "/b".
    server.replyRawNext(raw(R"({"errorCode":0,"result":)" + entries + "}"), "listAllDir");
    EXPECT_EQ(client->listAllDir("/", "-1", nodes), 0);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[1].diskPath, "/a");
    EXPECT_EQ(nodes[2].entryPath, "/b");
}

// The preprocess result must parse entirely as a whole number. "12x" and a missing result give
// ERR_BAD_REPLY; "4294967296" (2^32) fits in the 64-bit held value.
TEST_F(HttpClientReplyTest, PreprocessNeedsAWholeNumber) {
    auto client = fileClient();
    std::int64_t held = 77;
    server.replyRawNext(raw(R"({"errorCode":0,"result":"12x"})"), "preprocess");
    EXPECT_EQ(client->preprocess("/a", "", 5, 1, "", held), ERR_BAD_REPLY);
    server.replyRawNext(raw(R"({"errorCode":0})"), "preprocess");
    EXPECT_EQ(client->preprocess("/a", "", 5, 1, "", held), ERR_BAD_REPLY);
    server.replyRawNext(raw(R"({"errorCode":0,"result":"4294967296"})"), "preprocess");
    EXPECT_EQ(client->preprocess("/a", "", 5, 1, "", held), 0);
    EXPECT_EQ(held, 4294967296LL);
}

TEST_F(HttpClientReplyTest, LoginKeepsTheNewTokenAndSchemeFollowsTheSwitch) {
    HttpClient user(endpoint("/user.action"));
    // A refused login (10001) leaves the token empty; a good one stores the token in the client.
    EXPECT_EQ(user.userAuthentication("alice", "wrong", "", ""), 10001);
    EXPECT_TRUE(user.token.empty());
    EXPECT_EQ(user.userAuthentication("alice", "pw", "", ""), 0);
    EXPECT_FALSE(user.token.empty());
    UserInfo info;
    EXPECT_EQ(user.getAccountProperty(&info), 0);
    EXPECT_EQ(info.userName, "alice");

    // Switch off: an "https:" endpoint is rewritten to "http" with its port.
    const std::string https = "https" + endpoint("/user.action").substr(4);
    // The URL is built by swapping the leading "http" of the endpoint for "https". The client
    // still reaches the server, and url() reports the http form.
    HttpClient rewritten(https);
    rewritten.token = user.token;
    UserInfo again;
    EXPECT_EQ(rewritten.getAccountProperty(&again), 0);
    EXPECT_EQ(rewritten.url(), endpoint("/user.action"));
}

}  // namespace
