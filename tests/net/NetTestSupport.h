#pragma once

// Shared pieces of the HTTP client tests: a loopback server with one logged-in
// user, and a callback that records what a client reports.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "net/CallBackHttpclientInfo.h"
#include "net/HttpClient.h"
#include "net/TransferInfo.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"

namespace nettest {

// Records every report of a client, from any thread.
class RecordingCallback : public CallBackHttpclientInfo {
public:
    void onProgress(TransferInfo* info) override {
        std::lock_guard<std::mutex> guard(lock);
        progress.push_back(*info);
    }
    void onNetworkState(bool up) override {
        std::lock_guard<std::mutex> guard(lock);
        networkStates.push_back(up);
    }
    void onData(const char* data, int length, bool last) override {
        std::lock_guard<std::mutex> guard(lock);
        if (data && length > 0) bytes.append(data, static_cast<std::size_t>(length));
        if (last) ++lastCalls;
    }

    std::mutex lock;
    std::vector<TransferInfo> progress;
    std::vector<bool> networkStates;
    std::string bytes;
    int lastCalls = 0;
};

// A running loopback server with the user "alice" logged in.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        ASSERT_TRUE(server.start());
        HttpClient login(server.endpointUrl("/user.action"));
        ASSERT_EQ(login.userAuthentication("alice", "pw", "", "0123456789abcdef"), 0);
        token = login.token;
        ASSERT_FALSE(token.empty());
        server.clearRequests();
    }

    std::string endpoint(const std::string& path) const { return server.endpointUrl(path); }

    // A client of the file endpoint with the session token.
    std::unique_ptr<HttpClient> fileClient() const {
        auto client = std::make_unique<HttpClient>(endpoint("/file.action"));
        client->token = token;
        return client;
    }

    // The requests the server recorded, once `count` of them (of `method`,
    // empty: any) are in: the server records a request just after its reply.
    std::vector<tavlo::test::RequestRecord> sent(std::size_t count, const std::string& method = "") const {
        server.waitForRequests(method, count, std::chrono::seconds(5));
        return method.empty() ? server.requests() : server.requests(method);
    }

    void expectNoViolations() const { EXPECT_TRUE(server.violations().empty()) << server.describeViolations(); }

    tavlo::test::TempDir dir;
    tavlo::test::TestServer server{dir.file("server")};
    std::string token;
};

// Bytes of a given size that differ at every position modulo a prime.
inline std::string patternBytes(std::size_t size, unsigned seed = 7) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
    return bytes;
}

}  // namespace nettest
