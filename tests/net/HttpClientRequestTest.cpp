// The request text of every server method, through one table: each row calls
// one operation of HttpClient against the loopback server, which records the
// request exactly as it arrived (endpoint, header fields, jsonParams). The
// texts are the server's wire format and must match character for character.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "net/HttpClient.h"
#include "platform/OsVersion.h"
#include "support/TempDir.h"

namespace {

using nettest::ServerTest;

// Some expected texts carry runs of literal tab characters after "params"; this builds a run of n
// tabs.
std::string tabs(int n) { return std::string(static_cast<std::size_t>(n), '\t'); }

// One method's expected request: the endpoint it must post to, the header method name, the exact
// jsonParams text and a call that sends it. Any output the call fills is ignored.
struct Row {
    std::string name;
    std::string endpoint;      // e.g. "/file.action"
    std::string headerMethod;  // header `method`
    std::string json;          // expected jsonParams; "{T}" stands for the token
    std::function<void(HttpClient&)> call;
    // The server refuses what the client sends here (the text is still the
    // protocol's: a copy destination without "/" goes out as two empty values).
    bool refused = false;
};

// Replaces each "{T}" with the token. Texts without "{T}", such as the login and getLdap rows,
// come back unchanged.
std::string withToken(std::string text, const std::string& token) {
    for (auto at = text.find("{T}"); at != std::string::npos; at = text.find("{T}")) {
        text.replace(at, 3, token);
    }
    return text;
}

class HttpClientRequestTest : public ServerTest {
protected:
    // Runs one row and returns the one request it sent.
    tavlo::test::RequestRecord run(const Row& row, bool withTokenHeader = true) {
        // Clears earlier records so sent(1) can only return this row's request.
        server.clearRequests();
        // A new client for each row, aimed at the row's endpoint.
        HttpClient client(endpoint(row.endpoint));
        // Every row sets the token. The loop checks sent.user against it even for rows whose JSON
        // carries no token.
        if (withTokenHeader) client.token = token;
        row.call(client);
        // The local variable is in scope from its own initializer onward, so this-> is needed to
        // call the member sent().
        const auto sent = this->sent(1);
        EXPECT_EQ(sent.size(), 1u) << row.name;
        // An empty record when nothing arrived, so the field checks fail for this row rather than
        // reading past the end.
        return sent.empty() ? tavlo::test::RequestRecord{} : sent.back();
    }
};

// The outputs declared here outlive the rows, whose lambdas capture them by reference.
TEST_F(HttpClientRequestTest, EveryMethodSendsItsExactText) {
    FileNodeList nodes;
    HistoryVersionList history;
    MessageInfoList messages;
    std::vector<ShareInfo> shares;
    ShareGroupInfoList groups;
    std::map<std::string, std::string> ldap;
    UserInfo user;
    FileNode node;
    MessageInfo message;
    std::string text;
    std::string version = "3";
    std::int64_t held = 0;
    int count = 0;
    // Receives the 16 bytes openFile4w asks for; its readSize in the text is 16.
    char block[16];

    // Every row but one must reach the server without a violation. Several rows name a different
    // method in the header than in the JSON, for example the digest row (header "listDir") and the
    // transfer rows.
    const std::vector<Row> rows = {
        {"getSystemVersion", "/system.action", "getSystemVersion", "{\"method\":\"getSystemVersion\", \"params\":{} }",
         [&](HttpClient& c) {
             // Both outputs are ignored; only the request text is checked.
             std::string m, b;
             c.getSystemVersion(m, b);
         }},
        {"userAuthentication", "/user.action", "userAuthentication",
         "{\"method\":\"userAuthentication\",\"params\":{\"userName\":\"alice\",\"password\":\"pw\","
         "\"ldapSite\":\"\",\"clientId\":\"0123456789abcdef\",\"clientType\":\"2\"}}",
         [&](HttpClient& c) { c.userAuthentication("alice", "pw", "", "0123456789abcdef"); }},
        {"userAuthentication without client id", "/user.action", "userAuthentication",
         "{\"method\":\"userAuthentication\",\"params\":{\"userName\":\"alice\",\"password\":\"pw\","
         "\"ldapSite\":\"\",\"clientId\":\"\",\"clientType\":\"1\"}}",
         [&](HttpClient& c) { c.userAuthentication("alice", "pw", "", ""); }},
        {"getAccountProperty", "/user.action", "getAccountProperty",
         "{\"method\":\"getAccountProperty\",\"params\":{\"propertyName\":\"All\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.getAccountProperty(&user); }},
        {"getLdap", "/ldap.action", "getLdap", "{\"method\":\"getLdap\",\"params\":{}}",
         [&](HttpClient& c) { c.getLdap(ldap); }},
        {"getPublishFileList", "/file.action", "getPublishFileList",
         "{\"method\":\"getPublishFileList\",\"params\":{},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.getPublishFileList(nodes); }},
        {"publishFile", "/file.action", "publishFile",
         "{\"method\":\"publish\",\"params\":{\"filePath\":{\"path\":\"/a.txt\",\"version\":\"1\"},"
         "\"publishRemark\":\"note\",\"type\":\"2\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.publishFile("/a.txt", "1", "note", 2, text); }},
        {"getHistoryVersion", "/file.action", "getHistoryVersion",
         "{\"method\":\"getHistoryVersion\",\"params\":" + tabs(8) + "{\"filePath\":\"/a.txt\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.getHistoryVersion("/a.txt", history); }},
        {"modifyUsrVersionMaxNum", "/file.action", "modifyUsrVersionMaxNum",
         "{\"method\":\"modifyUsrVersionMaxNum\",\"params\":{\"versionMaxNum\":\"5\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.modifyUsrVersionMaxNum(5); }},
        {"reductionVersion", "/file.action", "reductionVersion",
         "{\"method\":\"reductionVersion\",\"params\":{\"filePath\":\"\\/v\\/a.txt\", \"versionNumber\":\"2\"},"
         "\"token\":\"{T}\"}",
         [&](HttpClient& c) {
             // The path argument already holds backslash-slash pairs, and the expected text
             // carries them exactly as given.
             std::string n = "2";
             c.reductionVersion("\\/v\\/a.txt", n);
         }},
        {"heartbeat", "/file.action", "heartbeat", "{\"method\":\"heartbeat\", \"params\":{}, \"token\":\"{T}\"}",
         [&](HttpClient& c) { c.heartbeat(); }},
        {"getFileDigest", "/file.action", "listDir",
         "{\"method\":\"getFileDigest\",\"params\":{\"path\":\"/a.txt\",\"userId\":\"\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.getFileDigest("/a.txt", ""); }},
        {"listDirOnlyDir", "/file.action", "listDirOnlyDir",
         "{\"method\":\"listDirOnlyDir\",\"params\":{\"path\":\"/\",\"userId\":\"\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.listDirOnlyDir("/", nodes); }},
        {"listDir", "/file.action", "listDir",
         "{\"method\":\"listDir\",\"params\":{\"path\":\"/docs\",\"userId\":\"-1\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.listDir("/docs", "-1", nodes); }},
        {"listAllDir", "/file.action", "listAllDir",
         "{\"method\":\"listAllDir\",\"params\":{\"path\":\"/\",\"userId\":\"-1\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.listAllDir("/", "-1", nodes); }},
        {"preprocess", "/file.action", "preprocess",
         "{\"method\":\"preprocess\",\"params\":{\"filePath\":{\"path\":'/a.txt',\"version\":''},\"size\":5,"
         "\"operationState\":1,\"userId\":\"\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.preprocess("/a.txt", "", 5, 1, "", held); }},
        {"makeDir", "/file.action", "makeDir",
         "{\"method\":\"makeDir\",\"params\":{\"path\":\"/new\",\"userId\":\"\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.makeDir("/new", ""); }},
        {"addLink", "/file.action", "addLink",
         "{\"method\":\"addLink\",\"params\":{\"path\":\"/linked\",\"localPath\":\"/home/a/x\",\"clientId\":\"c1\","
         "\"userId\":\"-1\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.addLink("/linked", "/home/a/x", "c1", "-1", text); }},
        {"clientQuitLink", "/file.action", "clientQuitLink",
         "{\"method\":\"clientQuitLink\",\"params\":{\"linkId\":\"L1\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.clientQuitLink("L1"); }},
        {"modifyLinkPath", "/file.action", "modifyLinkPath",
         "{\"method\":\"modifyLinkPath\",\"params\":{\"oldPath\":\"/o\",\"oldLocalPath\":\"/l/o\",\"newPath\":\"/n\","
         "\"newLocalPath\":\"/l/n\",\"clientId\":\"c1\",\"userId\":\"-1\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.modifyLinkPath("/o", "/l/o", "/n", "/l/n", "c1", "-1"); }},
        {"delLinkPath", "/file.action", "delLinkPath",
         "{\"method\":\"delLinkPath\",\"params\":{\"path\":\"/o\",\"locPath\":\"/l/o\",\"clientId\":\"c1\","
         "\"userId\":\"-1\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.delLinkPath("/o", "/l/o", "c1", "-1"); }},
        {"removeToRecycleBin", "/file.action", "removeToRecycleBin",
         "{\"method\":\"removeToRecycleBin\",\"params\":{\"pathList\":[{\"path\":'/a.txt',\"version\":'1'}],"
         "\"userId\":\"\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.removeToRecycleBin("/a.txt", "1", ""); }},
        {"copy", "/file.action", "copy",
         "{\"method\":\"copy\",\"params\":" + tabs(8) +
             "{\"srcPathList\":[{\"path\":'/a.txt',\"version\":'1'}],"
             "\"destPath\":\"/x/y/"
             "\",\"destFileName\":\"b.txt\",\"userId\":\"\",\"destUserId\":\"\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.copy("/a.txt", "1", "/x/y/b.txt", "", ""); }},
        {"copy without a folder", "/file.action", "copy",
         "{\"method\":\"copy\",\"params\":" + tabs(8) +
             "{\"srcPathList\":[{\"path\":'/a.txt',\"version\":'1'}],"
             "\"destPath\":\"\",\"destFileName\":\"\",\"userId\":\"\",\"destUserId\":\"\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.copy("/a.txt", "1", "b.txt", "", ""); }, true},
        {"moveFile", "/file.action", "moveFile",
         "{\"method\":\"moveFile\",\"params\":" + tabs(8) +
             "{\"srcFilePath\":{\"path\":'/a.txt',\"version\":'1'},"
             "\"destFilePath\":\"/b.txt\",\"userId\":\"\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.moveFile("/a.txt", "1", "/b.txt", ""); }},
        {"remove (batch)", "/file.action", "remove",
         "{\"method\":\"remove\",\"params\":{\"pathList\":[{path:\"/a\",version:\"1\"},{path:\"/b\",version:\"2\"}],"
         "\"userId\":\"\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) {
             // Paths and versions pair by index. This batch text uses unquoted path and version
             // keys.
             c.remove({"/a", "/b"}, {"1", "2"}, "");
         }},
        {"move (batch)", "/file.action", "move",
         "{\"method\":\"move\",\"params\":{\"srcPathList\":[{path:\"/a\",version:\"1\"}],\"userId\":\"\","
         "\"destUserId\":\"\", destPath:\"/d\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.move({"/a"}, {"1"}, "", "", "/d"); }},
        {"getFileProperties", "/file.action", "getFileProperties",
         "{\"method\":\"getFileProperties\",\"params\":{\"filePath\":\"/a.txt\",\"userId\":\"\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.getFileProperties("/a.txt", "", &node); }},
        {"getPublishInfo", "/file.action", "getPublishInfo",
         "{\"method\":\"getPublishInfo\",\"params\":{\"filePath\":{\"path\":\"/a.txt\",\"version\":\"1\"}},"
         "\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.getPublishInfo("/a.txt", "1", node); }},
        {"getMessageInfoInbox", "/message.action", "getMessageInfoInbox",
         "{\"method\":\"getMessageInfoInbox\",\"params\":{\"messageId\":\"m1\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.getMessageInfoInbox("m1", message); }},
        {"inbox (total)", "/message.action", "inbox",
         "{\"method\":\"inbox\",\"params\":{\"page\":0,\"pageCount\":0,\"searchValue\":\"\",\"state\":0},"
         "\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.inboxTotal(count); }},
        {"inbox (page)", "/message.action", "inbox",
         "{\"method\":\"inbox\",\"params\":{\"page\":0,\"pageCount\":0,\"searchValue\":\"\",\"state\":0},"
         "\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.inboxPage(messages, 3); }},
        {"getOtherSharedList", "/shared.action", "getOtherSharedList",
         "{\"method\":\"getOtherSharedList\",\"params\":{},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.getOtherSharedList(shares); }},
        {"getMySharedList", "/shared.action", "getMySharedList",
         "{\"method\":\"getMySharedList\",\"params\":{},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.getMySharedList(shares); }},
        {"findshareGroupByUser", "/shareGroup.action", "findshareGroupByUser",
         "{\"method\":\"findshareGroupByUser\",\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.findshareGroupByUser(groups); }},
        {"preprocess (group)", "/shareGroup.action", "preprocess",
         "{\"method\":\"preprocess\",\"params\":{\"filePath\":{\"path\":'/g.txt'},\"size\":9,\"operationState\":1,"
         "\"groupId\":\"g1\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.groupPreprocess("/g.txt", 9, 1, "g1", held); }},
        {"makeDir (group)", "/shareGroup.action", "makeDir",
         "{\"method\":\"makeDir\",\"params\":{\"path\":\"/gd\",\"groupId\":\"g1\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.groupMakeDir("/gd", "g1", node); }},
        {"remove (group)", "/shareGroup.action", "remove",
         "{\"method\":\"remove\",\"params\":{\"pathList\":[{\"path\":\"/g.txt\",\"version\":\"1\",\"ownerId\":\"7\"}],"
         "\"groupId\":\"g1\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.groupRemove("/g.txt", "1", "7", "g1"); }},
        {"copy2PrivateSpace", "/shareGroup.action", "copy2PrivateSpace",
         "{\"method\":\"copy2PrivateSpace\",\"params\":{\"pathList\":[{\"path\":\"/g.txt\",\"ownerId\":\"7\","
         "\"version\":\"1\"}],\"destPath\":\"/mine\",\"groupId\":\"g1\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.copy2PrivateSpace("/g.txt", "7", "1", "/mine", "g1"); }},
        {"moveFile (group)", "/shareGroup.action", "moveFile",
         "{\"method\":\"moveFile\",\"params\":{\"srcFilePath\":\"/g.txt\",\"destFilePath\":\"/h.txt\","
         "\"ownerId\":\"\",\"groupId\":\"g1\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.groupMoveFile("/g.txt", "/h.txt", "g1"); }},
        {"listDir (group)", "/shareGroup.action", "listDir",
         "{\"method\":\"listDir\",\"params\":{\"path\":\"/\",\"groupId\":\"g1\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.groupListDir("/", "g1", nodes); }},
        {"openFile4w", "/shareGroup.action", "downloadFile",
         "{\"method\":\"openFile4w\",\"params\":" + tabs(7) +
             "{\"filePath\":{path:'/g.txt',\"version\":'1',"
             "\"ownerId\":'7'},\"groupId\":\"g1\",\"offset\":4,\"readSize\":16},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.openFile4w("/g.txt", "1", 4, "7", "g1", block, 16, count); }},
        {"uploadFile4w (block)", "/shareGroup.action", "uploadFile4w",
         "{\"method\":\"uploadFile4w\",\"params\":{\"filePath\":{path:'/g.txt',\"version\":''},\"groupId\":\"g1\","
         "\"client\":2,\"offset\":0,\"fileLength\":-1,\"endOfFile\":1},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.uploadFile4w("/g.txt", "abc", 0, 3, "g1", 0, 1); }},
        {"uploadFile", "/file.action", "uploadFile",
         "{\"method\":\"uploadFile\",\"params\":{\"filePath\":{path:'/up.txt',\"version\":''},\"userId\":\"\","
         "\"offset\":0,\"fileLength\":5},\"token\":\"{T}\"}",
         [&](HttpClient& c) {
             // Written inside the call, so the file exists when the upload reads it. Its 5 bytes
             // match fileLength 5 in the text.
             tavlo::test::WriteFile(dir.file("up.txt"), "hello");
             std::string v;
             c.uploadFile(dir.file("up.txt"), "/up.txt", v, 0, 5, "");
         }},
        {"patchFile", "/file.action", "uploadFile",
         "{\"method\":\"patchFile\",\"params\":" + tabs(3) +
             "{\"srcFilePath\":{\"path\":'/up.txt',\"version\":'1'},"
             "\"userId\":\"\"},\"token\":\"{T}\"}",
         [&](HttpClient& c) {
             // Only the request text is checked, so the content need not be a real delta. The 11
             // passed below is its length.
             tavlo::test::WriteFile(dir.file("delta"), "not a delta");
             std::string v = "1";
             // Sent under the header method "uploadFile" while its JSON names patchFile.
             c.patchFile("/up.txt", dir.file("delta"), v, 11, "");
         }},
        {"downloadFile", "/file.action", "downloadFile",
         "{\"method\":\"downloadFile\",\"params\":" + tabs(8) +
             "{\"filePath\":{path:'/a.txt',\"version\":'1'},"
             "\"userId\":\"\",\"offset\":0},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.downloadFile(dir.file("a.txt"), "/a.txt", "1", 5, 0, ""); }},
        {"downloadFile (group)", "/shareGroup.action", "downloadFile",
         "{\"method\":\"downloadFile\",\"token\":\"{T}\",\"params\":" + tabs(7) +
             "{\"filePath\":{\"path\":'/g.txt',"
             "\"version\":'1',\"ownerId\":'7'},\"client\":\"0\",\"offset\":\"0\",\"groupId\":\"g1\"}}",
         [&](HttpClient& c) { c.downloadFile(nullptr, nullptr, dir.file("g.txt"), "/g.txt", "1", 5, 0, "g1", "7"); }},
        {"uploadFile4w (file)", "/shareGroup.action", "uploadFile",
         "{\"method\":\"uploadFile4w\",\"token\":\"{T}\",\"params\":" + tabs(7) +
             "{\"filePath\":{\"path\":'/g2.txt',"
             "\"version\":''},\"fileLength\":\"5\",\"offset\":\"0\",\"groupId\":\"g1\"}}",
         [&](HttpClient& c) {
             // The group upload of a whole file goes out with the header method "uploadFile",
             // fileLength as the quoted text "5", and the token before params.
             tavlo::test::WriteFile(dir.file("g2.txt"), "hello");
             c.uploadFile4w(nullptr, nullptr, node, dir.file("g2.txt"), "/g2.txt", "", 5, 0, "g1");
         }},
        {"logout", "/user.action", "logout", "{\"method\":\"logout\",\"params\":{},\"token\":\"{T}\"}",
         [&](HttpClient& c) { c.logout(); }},
    };

    // Gives the download rows a file that exists on the server.
    server.putFile("alice", "/a.txt", "hello");
    // The user agent ends with the platform's OS version text in parentheses.
    const std::string agent = "fenwix/1.3 (" + platform::OsVersionText() + ")";
    for (const Row& row : rows) {
        const auto sent = run(row);
        EXPECT_EQ(sent.endpoint, row.endpoint) << row.name;
        EXPECT_EQ(sent.headerMethod, row.headerMethod) << row.name;
        EXPECT_EQ(sent.jsonParams, withToken(row.json, token)) << row.name;
        // user is the token as it reached the server's header. Each row must carry it there.
        EXPECT_EQ(sent.user, token) << row.name;
        EXPECT_EQ(sent.userAgent, agent) << row.name;
        EXPECT_EQ(sent.httpMethod, "POST") << row.name;
        // parsed means the server could read jsonParams, including apostrophe strings and unquoted
        // keys.
        EXPECT_TRUE(sent.parsed) << row.name << ": the server could not read " << sent.jsonParams;
        // Only the row marked refused may cause a violation, and that row must cause one.
        EXPECT_EQ(sent.violation.empty(), !row.refused) << row.name << ": " << sent.violation;
    }
}

// A service call goes out unchunked and with no body. A download request goes out chunked, with
// zero body bytes and a complete body.
TEST_F(HttpClientRequestTest, TransfersAreChunkedAndCallsAreNot) {
    server.putFile("alice", "/a.txt", "hello");
    auto client = fileClient();
    client->heartbeat();
    client->downloadFile(dir.file("a.txt"), "/a.txt", server.currentVersion("alice", "/a.txt"), 5, 0, "");
    const auto sent = this->sent(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].chunked);
    EXPECT_EQ(sent[0].bodyBytes, 0u);
    EXPECT_TRUE(sent[1].chunked);
    EXPECT_EQ(sent[1].bodyBytes, 0u);
    EXPECT_TRUE(sent[1].bodyComplete);
    expectNoViolations();
}

// Values that hold JSON's special characters, or line breaks, reach the server
// as the values they are, in every kind of position: between double quotes,
// between apostrophes, in the batch path lists and in the header line.
TEST_F(HttpClientRequestTest, AwkwardValuesCannotBreakTheText) {
    // Names with an apostrophe, a backslash, double quotes, CR LF, non-ASCII UTF-8 and a tab. Each
    // exercises a different escape in the request text.
    const std::vector<std::string> names = {
        "/it's.txt",      "/back\\slash.txt", "/say \"hi\".txt", "/two\r\nlines.txt", "/\xe4\xb8\xad\xe6\x96\x87.txt",
        "/tab\there.txt",
    };
    auto client = fileClient();
    for (const std::string& name : names) {
        server.clearRequests();
        client->makeDir(name, "");  // double quotes
        std::int64_t held = 0;
        client->preprocess(name, "", 1, 1, "", held);  // apostrophes
        client->remove({name}, {"1"}, "");             // batch list, unquoted keys
        // Each name must produce all three requests; none may be refused before sending.
        const auto sent = this->sent(3);
        ASSERT_EQ(sent.size(), 3u) << name;
        // param reads the value at a dotted path as the server parsed it. It must equal the name
        // byte for byte.
        EXPECT_EQ(sent[0].param("params.path"), name);
        EXPECT_EQ(sent[1].param("params.filePath.path"), name);
        // The batch list is checked only for parsing; its path value is not compared.
        EXPECT_TRUE(sent[2].parsed) << sent[2].jsonParams;
        for (const auto& record : sent) {
            EXPECT_TRUE(record.parsed) << name << ": " << record.jsonParams;
            // No raw CR or LF may appear in the text, so line breaks inside values must arrive
            // escaped.
            EXPECT_EQ(record.jsonParams.find_first_of("\r\n"), std::string::npos) << name;
        }
    }
    expectNoViolations();
}

TEST_F(HttpClientRequestTest, EmptyOrUnequalPathListsAreNotSent) {
    auto client = fileClient();
    // Two paths with one version, and empty lists, give ERR_NOT_SENT. The check at the end proves
    // that nothing reached the server.
    EXPECT_EQ(client->remove({"/a", "/b"}, {"1"}, ""), ERR_NOT_SENT);
    EXPECT_EQ(client->remove({}, {}, ""), ERR_NOT_SENT);
    EXPECT_EQ(client->move({}, {}, "", "", "/d"), ERR_NOT_SENT);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientRequestTest, TextsThatAreNotUtf8AreNotSent) {
    auto client = fileClient();
    // Three names whose bytes are not valid UTF-8.
    for (const std::string& name :
         {std::string("/caf\xe9.txt"), std::string("/cut\xe4\xb8"), std::string("/overlong\xc0\xaf")}) {
        EXPECT_EQ(client->makeDir(name, ""), ERR_NOT_SENT) << name;
        EXPECT_EQ(client->remove({name}, {"1"}, ""), ERR_NOT_SENT) << name;
        // The destination of a move is checked as well as the source.
        EXPECT_EQ(client->moveFile("/a.txt", "1", name, ""), ERR_NOT_SENT) << name;
    }
    EXPECT_TRUE(server.requests().empty());
}

// A null output record gives ERR_NO_RECORD before any request is sent.
TEST_F(HttpClientRequestTest, RecordsMissingGiveNoRecordWithoutSending) {
    HttpClient user(endpoint("/user.action"));
    user.token = token;
    EXPECT_EQ(user.getAccountProperty(nullptr), ERR_NO_RECORD);
    EXPECT_EQ(fileClient()->getFileProperties("/a", "", nullptr), ERR_NO_RECORD);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientRequestTest, EndpointQueryIsNotPostedAndTheTokenCannotInjectAHeader) {
    // The query and fragment are dropped from the request target, which keeps only the path.
    HttpClient client(endpoint("/file.action") + "?x=1#frag");
    // The token carries CR LF followed by a header line.
    client.token = token + "\r\nX-Injected: 1";
    client.heartbeat();
    const auto sent = this->sent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/uspace/file.action");
    EXPECT_FALSE(sent[0].hasHeader("X-Injected"));
    // Only the CR LF is removed; the rest of the token stays inside the user value, so no
    // X-Injected header arrives.
    EXPECT_EQ(sent[0].user, token + "X-Injected: 1");
}

}  // namespace
