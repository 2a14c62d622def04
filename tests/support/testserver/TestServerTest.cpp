/*
 * Drives the loopback test server end to end through the fixture: login, heartbeat, a chunked
 * upload, ranged downloads, and listings. Other tests check that malformed or mislabelled requests
 * get an error and are logged as violations, while a stale token or a wrong password only gets an
 * error code. The text builders write jsonParams in loose forms (unquoted keys, single-quoted
 * values, a run of tabs), so every test also exercises the server's lenient parser. Two tests send
 * raw HTTP through RawExchange to control the exact header bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/testserver/TestServerFixture.h"

namespace tavlo::test {
namespace {

class TestServerTest : public TestServerFixture {};

std::string uploadText(const std::string& path, const std::string& version, std::uint64_t offset, std::uint64_t length,
                       const std::string& token) {
    // For ("/a", "", 0, 5, "t") this gives
    // {"method":"uploadFile","params":{"filePath":{path:'/a',"version":''},"userId":"","offset":0,"fileLength":5},"token":"t"},
    // with the key path left unquoted and the values single-quoted.
    return R"({"method":"uploadFile","params":{"filePath":{path:')" + path + R"(',"version":')" + version +
           R"('},"userId":"","offset":)" + std::to_string(offset) + R"(,"fileLength":)" + std::to_string(length) +
           R"(},"token":")" + token + "\"}";
}

std::string downloadText(const std::string& path, const std::string& version, std::uint64_t offset,
                         const std::string& token) {
    // Eight tab characters sit between "params": and its object, so the parser must skip
    // whitespace there.
    return "{\"method\":\"downloadFile\",\"params\":" + std::string(8, '\t') + R"({"filePath":{path:')" + path +
           R"(',"version":')" + version + R"('},"userId":"","offset":)" + std::to_string(offset) + R"(},"token":")" +
           token + "\"}";
}

std::string heartbeatText(const std::string& token) {
    // Blanks after the commas are part of the accepted form.
    return R"({"method":"heartbeat", "params":{}, "token":")" + token + "\"}";
}

TEST_F(TestServerTest, LoginHeartbeatChunkedUploadAndDownloadByOffset) {
    auto version = call("/system.action", "getSystemVersion", R"({"method":"getSystemVersion", "params":{} })");
    // The result is an object, so resultOf gives empty text; the version is read through parse
    // instead.
    EXPECT_EQ(resultOf(version), "");  // an object
    const JsonValue versionRoot = parse(version.body);
    ASSERT_NE(versionRoot.at("result.main"), nullptr);
    EXPECT_EQ(versionRoot.at("result.main")->text(), "1.3");

    const std::string token = login("alice", "pw");
    ASSERT_FALSE(token.empty());
    // This heartbeat result is kept so it can be compared with the one taken after the upload.
    const std::string before = resultOf(call("/file.action", "heartbeat", heartbeatText(token), token));

    std::string bytes;
    // A 23-letter cycle makes a range read from the wrong offset differ from the expected bytes,
    // unless the shift is a multiple of 23.
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + i % 23);
    auto preprocess =
        call("/file.action", "preprocess",
             R"({"method":"preprocess","params":{"filePath":{"path":'/docs/a.txt',"version":''},"size":)" +
                 std::to_string(bytes.size()) + R"(,"operationState":1,"userId":""},"token":")" + token + "\"}",
             token);
    // preprocess with operationState 1 reports the bytes already held for the path; nothing is
    // held yet, so the result is "0".
    EXPECT_EQ(errorCodeOf(preprocess), 0);
    EXPECT_EQ(resultOf(preprocess), "0");

    const std::string sent = uploadText("/docs/a.txt", "", 0, bytes.size(), token);
    // transfer sends the body chunked, as the request record's chunked flag confirms below.
    auto upload = transfer("uploadFile", sent, token, bytes);
    ASSERT_TRUE(upload.ok) << upload.error;
    ASSERT_EQ(errorCodeOf(upload), 0) << upload.body;
    const std::string newVersion = resultOf(upload);
    EXPECT_EQ(server.readFile("alice", "/docs/a.txt"), bytes);
    EXPECT_EQ(server.currentVersion("alice", "/docs/a.txt"), newVersion);

    const std::string after = resultOf(call("/file.action", "heartbeat", heartbeatText(token), token));
    // The heartbeat result changes once the account holds a new file.
    EXPECT_NE(before, after);

    auto listing = call("/file.action", "listAllDir",
                        withToken(R"({"method":"listAllDir","params":{"path":"/","userId":"-1"}})", token), token);
    const JsonValue listingRoot = parse(listing.body);
    // The test expects the uploaded file as element 1 of the listing's result array.
    const JsonValue* file = listingRoot.at("result.1");
    ASSERT_NE(file, nullptr) << listing.body;
    EXPECT_EQ(file->find("diskPath")->text(), "/docs/a.txt");
    EXPECT_EQ(file->find("vsesionNumber")->text(), newVersion);
    EXPECT_EQ(file->find("size")->text(), std::to_string(bytes.size()));

    struct Case {
        std::uint64_t offset;
        std::string body;
    } cases[] = {{0, bytes}, {123457, bytes.substr(123457)}, {bytes.size(), ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        auto download = transfer("downloadFile", downloadText("/docs/a.txt", newVersion, c.offset, token), token);
        ASSERT_TRUE(download.ok) << download.error;
        // For downloads the result code arrives as the errorCode header field.
        EXPECT_EQ(download.headers["errorCode"], "0");
        EXPECT_EQ(download.body, c.body);
    }
    // One byte past the end is refused, while an offset equal to the size was accepted above.
    auto beyond = transfer("downloadFile", downloadText("/docs/a.txt", newVersion, bytes.size() + 1, token), token);
    EXPECT_EQ(beyond.headers["errorCode"], "6011");
    auto missing = transfer("downloadFile", downloadText("/docs/none.txt", "1", 0, token), token);
    EXPECT_EQ(missing.headers["errorCode"], "60002");

    auto uploads = server.requests("uploadFile");
    ASSERT_EQ(uploads.size(), 1u);
    // The log keeps jsonParams byte for byte, loose quoting included.
    EXPECT_EQ(uploads[0].jsonParams, sent);
    EXPECT_EQ(uploads[0].headerMethod, "uploadFile");
    EXPECT_EQ(uploads[0].user, token);
    EXPECT_TRUE(uploads[0].chunked);
    EXPECT_TRUE(uploads[0].bodyComplete);
    EXPECT_EQ(uploads[0].bodyBytes, bytes.size());
    // The dotted path reads through the unquoted path key, which shows the loose text was parsed.
    EXPECT_EQ(uploads[0].param("params.filePath.path"), "/docs/a.txt");
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
}

TEST_F(TestServerTest, HeaderMethodThatRepeatsTheJsonMethodIsAViolation) {
    const std::string token = login("alice", "pw");
    server.putFile("alice", "/a.txt", "abc");
    const std::string digest = withToken(R"({"method":"getFileDigest","params":{"path":"/a.txt","userId":""}})", token);

    // With header method listDir the getFileDigest call is accepted; putting the JSON method's own
    // name in the header is the case that must be flagged.
    auto right = call("/file.action", "listDir", digest, token);
    EXPECT_EQ(errorCodeOf(right), 0);
    EXPECT_EQ(resultOf(right), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();

    auto wrong = call("/file.action", "getFileDigest", digest, token);
    // 99999 is the code the server answers along with a recorded violation.
    EXPECT_EQ(errorCodeOf(wrong), 99999);
    auto violations = server.violations();
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].jsonMethod, "getFileDigest");
    EXPECT_EQ(violations[0].headerMethod, "getFileDigest");
    EXPECT_NE(violations[0].what.find("\"listDir\" expected"), std::string::npos) << violations[0].what;
    // The same reason text is stored on the request's own record.
    EXPECT_EQ(server.requests().back().violation, violations[0].what);
}

// One malformed request and a substring expected in the violation it causes.
struct BadRequest {
    const char* name;
    WireRequest request;
    const char* expected;  // part of the violation text
};

TEST_F(TestServerTest, MalformedRequestsAreAnsweredWithAnErrorAndRecorded) {
    const std::string token = login("alice", "pw");
    const std::string heartbeat = heartbeatText(token);
    // Each case differs from an accepted request in one respect: the target, the endpoint, the
    // method, the token, the text, the agent, the body framing, or a stray quote that ends a value
    // early.
    const BadRequest cases[] = {
        {"wrong path",
         {.endpoint = "/files.action", .headerMethod = "heartbeat", .token = token, .jsonParams = heartbeat},
         "unknown request target"},
        {"method on the wrong endpoint",
         {.endpoint = "/user.action", .headerMethod = "heartbeat", .token = token, .jsonParams = heartbeat},
         "unknown method"},
        {"unknown method",
         {.endpoint = "/file.action",
          .headerMethod = "fly",
          .token = token,
          .jsonParams = withToken(R"({"method":"fly","params":{}})", token)},
         "unknown method \"fly\""},
        {"missing token",
         {.endpoint = "/file.action",
          .headerMethod = "heartbeat",
          .token = "",
          .jsonParams = R"({"method":"heartbeat", "params":{}})"},
         "token"},
        {"header user differs from the token",
         {.endpoint = "/file.action", .headerMethod = "heartbeat", .token = "other", .jsonParams = heartbeat},
         "differs from the token"},
        {"unreadable text",
         {.endpoint = "/file.action",
          .headerMethod = "heartbeat",
          .token = token,
          .jsonParams = R"({"method":"heartbeat", "params":{},})"},
         "not readable"},
        {"user agent of another program",
         {.endpoint = "/file.action",
          .headerMethod = "heartbeat",
          .token = token,
          .jsonParams = heartbeat,
          .userAgent = "curl/8"},
         "user-agent"},
        {"download without chunked body",
         {.endpoint = "/file.action",
          .headerMethod = "downloadFile",
          .token = token,
          .jsonParams = downloadText("/a.txt", "1", 0, token)},
         "chunked"},
        {"call with a body",
         {.endpoint = "/file.action",
          .headerMethod = "heartbeat",
          .token = token,
          .jsonParams = heartbeat,
          .transfer = true,
          .body = "xyz"},
         "where none belongs"},
        {"unquoted name in a path list value",
         {.endpoint = "/file.action",
          .headerMethod = "makeDir",
          .token = token,
          .jsonParams = withToken(R"({"method":"makeDir","params":{"path":"/a"b","userId":""}})", token)},
         "not readable"},
    };
    // Violations accumulate over the cases, so each case must add exactly one, checked against a
    // running count.
    std::size_t expectedViolations = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = WireCall(server.port(), "/uspace", c.request);
        ASSERT_TRUE(reply.ok) << reply.error;
        if (c.request.headerMethod == "downloadFile") {
            // A download reports its code in the header as well as the body.
            EXPECT_EQ(reply.headers["errorCode"], "99999");
        }
        EXPECT_EQ(errorCodeOf(reply), 99999) << reply.body;
        auto violations = server.violations();
        ASSERT_EQ(violations.size(), ++expectedViolations);
        EXPECT_NE(violations.back().what.find(c.expected), std::string::npos) << violations.back().what;
    }
}

TEST_F(TestServerTest, StaleTokenIsAnErrorButNoViolation) {
    const std::string token = login("alice", "pw");
    // After invalidateTokens the old token is stale; the server answers 10003 without logging a
    // violation.
    server.invalidateTokens("alice");
    auto reply = call("/file.action", "heartbeat", heartbeatText(token), token);
    EXPECT_EQ(errorCodeOf(reply), 10003);
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
    // For the wrong password and the non-empty clientId below, only the error codes are checked.
    auto wrong = call(
        "/user.action", "userAuthentication",
        R"({"method":"userAuthentication","params":{"userName":"alice","password":"no","ldapSite":"","clientId":"","clientType":"1"}})");
    EXPECT_EQ(errorCodeOf(wrong), 10001);
    auto mismatched = call(
        "/user.action", "userAuthentication",
        R"({"method":"userAuthentication","params":{"userName":"alice","password":"pw","ldapSite":"","clientId":"0123456789abcdef","clientType":"1"}})");
    EXPECT_EQ(errorCodeOf(mismatched), 99999);
}

// A batch of hundreds of paths makes a header value far above 8 KiB.
TEST_F(TestServerTest, LongJsonParamsArriveWhole) {
    const std::string token = login("alice", "pw");
    // Each entry uses an unquoted path key; 400 entries push jsonParams past 16000 bytes.
    std::string list = "[";
    for (int i = 0; i < 400; ++i) {
        server.putFile("alice", "/batch/file-" + std::to_string(i) + ".txt", "x");
        list += std::string(i ? "," : "") + R"({path:"/batch/file-)" + std::to_string(i) + R"(.txt",version:"1"})";
    }
    list += "]";
    const std::string json =
        R"({"method":"remove","params":{"pathList":)" + list + R"(,"userId":""},"token":")" + token + "\"}";
    ASSERT_GT(json.size(), 16000u);
    auto reply = call("/file.action", "remove", json, token);
    EXPECT_EQ(errorCodeOf(reply), 0) << reply.body;
    EXPECT_EQ(server.requests("remove").at(0).jsonParams, json);
    // Every file was removed, so only the folder /batch/ remains, listed with its trailing slash.
    EXPECT_EQ(server.listTree("alice"), std::vector<std::string>{"/batch/"});
}

TEST_F(TestServerTest, LineBreakInsideAHeaderValueIsRejected) {
    // The header value holds a bare CR ("/a\rb"), which must be refused at the HTTP framing level.
    const std::string request =
        "POST /uspace/file.action HTTP/1.1\r\nHost: x\r\nmethod: makeDir\r\nuser: t\r\n"
        "user-agent: fenwix/1.3 (x)\r\njsonParams: {\"path\":\"/a\rb\"}\r\n\r\n";
    std::string reply = RawExchange(server.port(), request);
    // rfind with position 0 checks that the reply starts with this status line.
    EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;
    ASSERT_EQ(server.violations().size(), 1u);
    EXPECT_NE(server.violations()[0].what.find("CR not followed by LF"), std::string::npos);
}

TEST_F(TestServerTest, AcceptsAPostWithoutAnyLengthField) {
    const std::string token = login("alice", "pw");
    // The POST carries neither Content-Length nor Transfer-Encoding, and Connection: close asks
    // for the connection to end after the reply.
    const std::string request = "POST /uspace/file.action HTTP/1.1\r\nHost: x\r\nmethod: heartbeat\r\nuser: " + token +
                                "\r\nuser-agent: fenwix/1.3 (x)\r\njsonParams: " + heartbeatText(token) +
                                "\r\nConnection: close\r\n\r\n";
    std::string reply = RawExchange(server.port(), request);
    EXPECT_NE(reply.find("\"errorCode\":0"), std::string::npos) << reply;
    EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
}

}  // namespace
}  // namespace tavlo::test
