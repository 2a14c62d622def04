/*
 * Each test gets a TestServer rooted in a fresh TempDir, with both accounts added and the server
 * started before the test body runs. call and transfer wrap WireCall, so a test names only the
 * endpoint, header method, jsonParams text and token. login sends userAuthentication through call
 * and returns the reply's result text, which the tests use as the token. parse, errorCodeOf and
 * resultOf read reply bodies with the lenient parser and give -1 or empty text when a field is
 * missing.
 */
#pragma once

// A GoogleTest fixture for the server's own tests: a running server with
// two users (alice, bob) in a temporary folder, and short ways to make the
// client's calls over real HTTP.

#include <gtest/gtest.h>

#include <string>

#include "support/TempDir.h"
#include "support/testserver/LenientJsonParser.h"
#include "support/testserver/TestServer.h"
#include "support/testserver/WireCall.h"

namespace tavlo::test {

class TestServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion here ends SetUp, and GoogleTest then skips the test body, so no test
        // runs against a half-prepared server.
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        ASSERT_TRUE(server.addUser({.userName = "bob", .password = "pw2"}));
        ASSERT_TRUE(server.start());
    }

    WireReply call(const std::string& endpoint, const std::string& headerMethod, const std::string& json,
                   const std::string& token = "") {
        // The token defaults to empty because getSystemVersion and userAuthentication are sent
        // before any login.
        return WireCall(server.port(), "/uspace",
                        {.endpoint = endpoint, .headerMethod = headerMethod, .token = token, .jsonParams = json});
    }

    WireReply transfer(const std::string& headerMethod, const std::string& json, const std::string& token,
                       const std::string& body = "", const std::string& endpoint = "/file.action") {
        // Downloads also go through transfer, with an empty body, because the server records a
        // downloadFile sent without a chunked body as a violation.
        return WireCall(server.port(), "/uspace",
                        {.endpoint = endpoint,
                         .headerMethod = headerMethod,
                         .token = token,
                         .jsonParams = json,
                         .transfer = true,
                         .body = body});
    }

    std::string login(const std::string& user, const std::string& password) {
        auto reply = call("/user.action", "userAuthentication",
                          R"({"method":"userAuthentication","params":{"userName":")" + user + R"(","password":")" +
                              password + R"(","ldapSite":"","clientId":"","clientType":"1"}})");
        // The token is the reply's result field; it is empty when the reply carries no result.
        return resultOf(reply);
    }

    // The fixed file-endpoint texts, with a path and the token.
    static std::string withToken(const std::string& json, const std::string& token) {
        // The last character of json must be the root object's closing brace, which is cut off and
        // appended again after the token; for example {"a":1} with token t becomes
        // {"a":1,"token":"t"}.
        return json.substr(0, json.size() - 1) + R"(,"token":")" + token + "\"}";
    }

    static JsonValue parse(const std::string& body) {
        LenientJsonParser parser;
        JsonValue root;
        // The parser's outcome is not checked; the helpers below treat a field they cannot find as
        // -1 or empty text.
        parser.parse(body, root);
        return root;
    }

    static int errorCodeOf(const WireReply& reply) {
        const JsonValue root = parse(reply.body);
        const JsonValue* code = root.find("errorCode");
        // The result is -1 both when errorCode is missing and when it is not an integer.
        return code ? static_cast<int>(code->asInt64().value_or(-1)) : -1;
    }

    static std::string resultOf(const WireReply& reply) {
        const JsonValue root = parse(reply.body);
        const JsonValue* result = root.find("result");
        // text() of an object result, such as getSystemVersion's, is empty; the tests rely on
        // this.
        return result ? result->text() : "";
    }

    // dir is declared before server, so it is constructed first and dir.str() names a live folder
    // when server is built from it.
    TempDir dir;
    TestServer server{dir.str()};
};

}  // namespace tavlo::test
