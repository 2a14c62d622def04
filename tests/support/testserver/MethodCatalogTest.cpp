/*
 * Checks MethodCatalog against the request texts the client sends. checkText parses each text with
 * LenientJsonParser, looks it up with MethodCatalog::find by endpoint, JSON method and header
 * method, then validates it with MethodCatalog::check, turning each outcome into a fault string
 * that is empty when the text is accepted. The tests accept every text as it is and refuse a text
 * whose header repeats a differing JSON method. They also refuse edited copies that each carry one
 * planted fault, and confirm that a lookup fails for a method sent to the wrong endpoint.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/testserver/LenientJsonParser.h"
#include "support/testserver/MethodCatalog.h"

using tavlo::test::JsonValue;
using tavlo::test::LenientJsonParser;
using tavlo::test::MethodCatalog;

namespace {

// One request as the client sends it: the endpoint it is posted to, the value of its `method`
// header, and the body text.
struct Text {
    const char* endpoint;
    // Differs from the JSON method for the five entries the second test singles out, e.g.
    // "publishFile" for a body whose method is "publish".
    const char* headerMethod;
    // A std::string rather than a literal because some bodies are built by concatenating a tab run
    // into the middle.
    std::string json;
};

// Runs of eight, seven and three tabs that some bodies carry between "params": and its value; they
// are spliced in so the parser and the catalog see exactly that whitespace.
const std::string T8(8, '\t');
const std::string T7(7, '\t');
const std::string T3(3, '\t');

// Every request text the client sends, with sample values put in.
const Text kTexts[] = {
    {"/system.action", "getSystemVersion", R"({"method":"getSystemVersion", "params":{} })"},
    {"/user.action", "userAuthentication",
     R"({"method":"userAuthentication","params":{"userName":"bob","password":"p\'w","ldapSite":"","clientId":"0123456789abcdef","clientType":"2"}})"},
    {"/user.action", "logout", R"({"method":"logout","params":{},"token":"TK"})"},
    {"/user.action", "getAccountProperty",
     R"({"method":"getAccountProperty","params":{"propertyName":"All"},"token":"TK"})"},
    {"/ldap.action", "getLdap", R"({"method":"getLdap","params":{}})"},
    {"/file.action", "getPublishFileList", R"({"method":"getPublishFileList","params":{},"token":"TK"})"},
    {"/file.action", "publishFile",
     R"({"method":"publish","params":{"filePath":{"path":"/a.txt","version":"2"},"publishRemark":"r","type":"1"},"token":"TK"})"},
    {"/file.action", "getHistoryVersion",
     "{\"method\":\"getHistoryVersion\",\"params\":" + T8 + "{\"filePath\":\"/a.txt\"},\"token\":\"TK\"}"},
    {"/file.action", "modifyUsrVersionMaxNum",
     R"({"method":"modifyUsrVersionMaxNum","params":{"versionMaxNum":"4294967295"},"token":"TK"})"},
    {"/file.action", "reductionVersion",
     R"({"method":"reductionVersion","params":{"filePath":"/a.txt", "versionNumber":"3"},"token":"TK"})"},
    {"/file.action", "heartbeat", R"({"method":"heartbeat", "params":{}, "token":"TK"})"},
    {"/file.action", "listDir",
     R"({"method":"getFileDigest","params":{"path":"/mybackup/PcClient/a.txt","userId":"-1"},"token":"TK"})"},
    {"/file.action", "listDirOnlyDir", R"({"method":"listDirOnlyDir","params":{"path":"/","userId":""},"token":"TK"})"},
    {"/file.action", "listDir", R"({"method":"listDir","params":{"path":"/d","userId":""},"token":"TK"})"},
    {"/file.action", "listAllDir", R"({"method":"listAllDir","params":{"path":"/","userId":"-1"},"token":"TK"})"},
    {"/file.action", "preprocess",
     R"({"method":"preprocess","params":{"filePath":{"path":'/a.txt',"version":''},"size":12,"operationState":1,"userId":""},"token":"TK"})"},
    {"/shareGroup.action", "preprocess",
     R"({"method":"preprocess","params":{"filePath":{"path":'/g.txt'},"size":12,"operationState":1,"groupId":"G1"},"token":"TK"})"},
    {"/file.action", "makeDir", R"({"method":"makeDir","params":{"path":"/new","userId":""},"token":"TK"})"},
    {"/shareGroup.action", "makeDir", R"({"method":"makeDir","params":{"path":"/new","groupId":"G1"},"token":"TK"})"},
    {"/shareGroup.action", "remove",
     R"({"method":"remove","params":{"pathList":[{"path":"/g.txt","version":"1","ownerId":"7"}],"groupId":"G1"},"token":"TK"})"},
    {"/shareGroup.action", "copy2PrivateSpace",
     R"({"method":"copy2PrivateSpace","params":{"pathList":[{"path":"/g.txt","ownerId":"7","version":"1"}],"destPath":"/mine","groupId":"G1"},"token":"TK"})"},
    {"/shareGroup.action", "moveFile",
     R"({"method":"moveFile","params":{"srcFilePath":"/a","destFilePath":"/b","ownerId":"","groupId":"G1"},"token":"TK"})"},
    {"/shareGroup.action", "listDir", R"({"method":"listDir","params":{"path":"/","groupId":"G1"},"token":"TK"})"},
    {"/file.action", "addLink",
     R"({"method":"addLink","params":{"path":"/linked","localPath":"/home/u/x","clientId":"0123456789abcdef","userId":"-1"},"token":"TK"})"},
    {"/file.action", "clientQuitLink", R"({"method":"clientQuitLink","params":{"linkId":"L1"},"token":"TK"})"},
    {"/file.action", "modifyLinkPath",
     R"({"method":"modifyLinkPath","params":{"oldPath":"/a","oldLocalPath":"/l/a","newPath":"/b","newLocalPath":"/l/b","clientId":"c","userId":"-1"},"token":"TK"})"},
    {"/file.action", "delLinkPath",
     R"({"method":"delLinkPath","params":{"path":"/a","locPath":"/l/a","clientId":"c","userId":"-1"},"token":"TK"})"},
    {"/file.action", "removeToRecycleBin",
     R"({"method":"removeToRecycleBin","params":{"pathList":[{"path":'/a.txt',"version":'1'}],"userId":""},"token":"TK"})"},
    {"/file.action", "copy",
     "{\"method\":\"copy\",\"params\":" + T8 +
         R"({"srcPathList":[{"path":'/a.txt',"version":'1'}],"destPath":"/x/y/","destFileName":"b.txt","userId":"","destUserId":""},"token":"TK"})"},
    {"/file.action", "moveFile",
     "{\"method\":\"moveFile\",\"params\":" + T8 +
         R"({"srcFilePath":{"path":'/a.txt',"version":'1'},"destFilePath":"/b.txt","userId":""},"token":"TK"})"},
    {"/file.action", "remove",
     R"({"method":"remove","params":{"pathList":[{path:"/a",version:"1"},{path:"/b",version:"2"}],"userId":""},"token":"TK"})"},
    {"/file.action", "move",
     R"({"method":"move","params":{"srcPathList":[{path:"/a",version:"1"}],"userId":"","destUserId":"", destPath:"/d"},"token":"TK"})"},
    {"/file.action", "getFileProperties",
     R"({"method":"getFileProperties","params":{"filePath":"/a.txt","userId":""},"token":"TK"})"},
    {"/file.action", "getPublishInfo",
     R"({"method":"getPublishInfo","params":{"filePath":{"path":"/a.txt","version":"1"}},"token":"TK"})"},
    {"/message.action", "getMessageInfoInbox",
     R"({"method":"getMessageInfoInbox","params":{"messageId":"5"},"token":"TK"})"},
    {"/message.action", "inbox",
     R"({"method":"inbox","params":{"page":0,"pageCount":0,"searchValue":"","state":0},"token":"TK"})"},
    {"/shared.action", "getOtherSharedList", R"({"method":"getOtherSharedList","params":{},"token":"TK"})"},
    {"/shared.action", "getMySharedList", R"({"method":"getMySharedList","params":{},"token":"TK"})"},
    {"/shareGroup.action", "findshareGroupByUser", R"({"method":"findshareGroupByUser","token":"TK"})"},
    {"/shareGroup.action", "downloadFile",
     "{\"method\":\"openFile4w\",\"params\":" + T7 +
         R"({"filePath":{path:'/g.txt',"version":'1',"ownerId":'7'},"groupId":"G1","offset":0,"readSize":18446744073709551615},"token":"TK"})"},
    {"/shareGroup.action", "uploadFile4w",
     R"({"method":"uploadFile4w","params":{"filePath":{path:'/g.txt',"version":''},"groupId":"G1","client":2,"offset":0,"fileLength":-1,"endOfFile":1},"token":"TK"})"},
    {"/shareGroup.action", "uploadFile",
     "{\"method\":\"uploadFile4w\",\"token\":\"TK\",\"params\":" + T7 +
         R"({"filePath":{"path":'/g.txt',"version":'1'},"fileLength":"12","offset":"0","groupId":"G1"}})"},
    {"/file.action", "uploadFile",
     R"({"method":"uploadFile","params":{"filePath":{path:'/a.txt',"version":'1'},"userId":"","offset":0,"fileLength":12},"token":"TK"})"},
    {"/file.action", "uploadFile",
     "{\"method\":\"patchFile\",\"params\":" + T3 +
         R"({"srcFilePath":{"path":'/a.txt',"version":'1'},"userId":""},"token":"TK"})"},
    {"/file.action", "downloadFile",
     "{\"method\":\"downloadFile\",\"params\":" + T8 +
         R"({"filePath":{path:'/a.txt',"version":'1'},"userId":"","offset":0},"token":"TK"})"},
    {"/shareGroup.action", "downloadFile",
     "{\"method\":\"downloadFile\",\"token\":\"TK\",\"params\":" + T7 +
         R"({"filePath":{"path":'/g.txt',"version":'1',"ownerId":'7'},"client":"0","offset":"0","groupId":"G1"}})"},
};

// Runs one text through the same steps as the server, reporting the first step that fails. An
// unparsable text gives the parser's error, a lookup with no entry gives "unknown method", and a
// known JSON method with the wrong header gives "header mismatch"; only then are members checked.
// The result is empty only when every step passes. The separate `json` argument lets a test pass
// an edited body while keeping the entry's endpoint and header.
std::string checkText(const Text& text, const std::string& json, const std::string& headerMethod) {
    LenientJsonParser parser;
    JsonValue root;
    if (!parser.parse(json, root)) return "unreadable: " + parser.error();
    bool mismatch = false;
    const auto* method =
        MethodCatalog::instance().find(text.endpoint, root.find("method")->text(), headerMethod, mismatch);
    if (!method) return "unknown method";
    if (mismatch) return "header mismatch";
    return MethodCatalog::check(*method, root);
}

// Every body with its own header must pass with no fault; SCOPED_TRACE prints the body of any text
// that fails.
TEST(MethodCatalogTest, AcceptsEveryRequestTextWithItsHeaderMethod) {
    for (const auto& text : kTexts) {
        SCOPED_TRACE(text.json);
        EXPECT_EQ(checkText(text, text.json, text.headerMethod), "");
    }
}

// The five methods whose header value differs from the JSON one are
// refused when the header repeats the JSON method.
TEST(MethodCatalogTest, HeaderMustMatchTheTableNotTheJsonMethod) {
    for (const auto& text : kTexts) {
        LenientJsonParser parser;
        JsonValue root;
        ASSERT_TRUE(parser.parse(text.json, root));
        const std::string jsonMethod = root.find("method")->text();
        // Only entries whose header differs from the JSON method are exercised, and for them the
        // JSON method is sent as the header instead.
        if (jsonMethod == text.headerMethod) continue;
        SCOPED_TRACE(text.json);
        // uploadFile4w is a legal header too (the block upload), whose
        // parameters then do not fit.
        EXPECT_NE(checkText(text, text.json, jsonMethod), "");
    }
}

// An edit applied to one accepted request text to plant a single fault in it.
struct Mutation {
    const char* name;
    const char* marker;  // picks the text of kTexts that holds it
    // The first occurrence of `from` in the chosen text is replaced by `to`; an empty `to` deletes
    // it.
    std::string from;
    std::string to;
    const char* expected;  // part of the fault text
};

// Each case edits a copy of one accepted text and expects the fault text to name the planted
// problem, so the check must report which member is wrong and how, not only that something is.
TEST(MethodCatalogTest, FindsMalformedParameters) {
    // The first kTexts entry that contains the marker is used. So
    // "\"listDir\",\"params\":{\"path\"" picks the /file.action listDir with path "/d", which
    // comes before the /shareGroup.action listDir that also contains it. For "missing parameter",
    // removing ,"userId":"" from that text leaves only path in params, and the fault must contain
    // params.userId" missing.
    const Mutation cases[] = {
        {"missing token", "\"heartbeat\"", R"(, "token":"TK")", "", "token"},
        {"empty token", "\"heartbeat\"", R"("token":"TK")", R"("token":"")", "empty \"token\""},
        {"token on a method without one", "getSystemVersion", R"("params":{} })", R"("params":{},"token":"x"})",
         "unexpected member"},
        {"extra parameter", "\"listDir\",\"params\":{\"path\"", R"("userId":"")", R"("userId":"","x":1)",
         "unexpected member"},
        {"missing parameter", "\"listDir\",\"params\":{\"path\"", R"(,"userId":"")", "", "params.userId\" missing"},
        {"relative path", "\"listDir\",\"params\":{\"path\"", R"("path":"/d")", R"("path":"d")", "server path"},
        {"dot-dot in a path", "\"listDir\",\"params\":{\"path\"", R"("path":"/d")", R"("path":"/a/../b")",
         "server path"},
        {"double slash in a path", "\"listDir\",\"params\":{\"path\"", R"("path":"/d")", R"("path":"/a//b")",
         "server path"},
        {"offset as text", "\"uploadFile\",\"params\"", R"("offset":0)", R"("offset":"0")", "bare whole number"},
        {"size as text", "\"preprocess\",\"params\":{\"filePath\":{\"path\":'/a.txt'", R"("size":12)", R"("size":"12")",
         "bare whole number"},
        {"user id with letters", "\"listDir\",\"params\":{\"path\"", R"("userId":"")", R"("userId":"bob")", "user id"},
        {"copy folder without its slash", "\"copy\"", R"("destPath":"/x/y/")", R"("destPath":"/x/y")", "folder path"},
        {"empty path list", "\"remove\",\"params\":{\"pathList\":[{path",
         R"([{path:"/a",version:"1"},{path:"/b",version:"2"}])", "[]", "non-empty list"},
        {"path list element without version", "\"remove\",\"params\":{\"pathList\":[{path",
         R"({path:"/b",version:"2"})", R"({path:"/b"})", "version\" missing"},
        {"params not an object", "\"listDir\",\"params\":{\"path\"", R"("params":{"path":"/d","userId":""})",
         R"("params":[])", "not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Text* found = nullptr;
        // A linear scan that keeps the first match and ignores later ones.
        for (const auto& text : kTexts)
            if (!found && text.json.find(c.marker) != std::string::npos) found = &text;
        // A marker, or a `from` string, that is absent from the texts aborts the whole test here,
        // so a reworded body cannot let a case pass without being tried.
        ASSERT_NE(found, nullptr) << c.marker;
        const Text& text = *found;
        std::string json = text.json;
        std::size_t at = json.find(c.from);
        ASSERT_NE(at, std::string::npos) << json;
        // Only the first occurrence is replaced. In the remove text, replacing
        // {path:"/b",version:"2"} with {path:"/b"} leaves the first element intact, so only the
        // second element lacks "version".
        json.replace(at, c.from.size(), c.to);
        // The entry's own header is used, so any fault comes from the edit and not from the header
        // check.
        std::string fault = checkText(text, json, text.headerMethod);
        EXPECT_NE(fault.find(c.expected), std::string::npos) << fault;
    }
}

// find returns null when the JSON method is valid only on another endpoint: kTexts sends
// getOtherSharedList to /shared.action and heartbeat to /file.action. knowsEndpoint compares
// endpoints exactly, so "/files.action" is unknown.
TEST(MethodCatalogTest, UnknownMethodsAndEndpoints) {
    bool mismatch = false;
    EXPECT_EQ(MethodCatalog::instance().find("/file.action", "getOtherSharedList", "getOtherSharedList", mismatch),
              nullptr);
    EXPECT_EQ(MethodCatalog::instance().find("/user.action", "heartbeat", "heartbeat", mismatch), nullptr);
    EXPECT_TRUE(MethodCatalog::instance().knowsEndpoint("/shareGroup.action"));
    EXPECT_FALSE(MethodCatalog::instance().knowsEndpoint("/files.action"));
}

}  // namespace
