// A connection the server never lets in (its accept queue is full) ends
// once the client's time-out has passed, neither much sooner nor much later:
// over HTTP, and over HTTPS, whose TLS socket makes its connection through
// the same stoppable socket. The client reports every failure of the network
// as ERR_NETWORK; the time it took tells the time-out from a refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "NetTestSupport.h"
#include "net/HttpClient.h"
#include "net/HttpSessions.h"
#include "support/WaitFor.h"

namespace {

using nettest::MuteListener;
using tavlo::test::WaitFor;
using Clock = std::chrono::steady_clock;

class HttpClientTimeoutTest : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override {
        HttpClient::setHttps(false);
        setHttpsPort(0);
    }
};

TEST_P(HttpClientTimeoutTest, AConnectThatPassesItsTimeOutEndsThen) {
    const bool https = GetParam();
    constexpr auto kTimeout = std::chrono::seconds(1);
    // Bounds that a loaded machine keeps: well above a refusal (at once),
    // well below the default time-out of a minute.
    constexpr auto kEarliest = std::chrono::milliseconds(900);
    constexpr auto kLatest = std::chrono::seconds(5);
    MuteListener server(MuteListener::Kind::Full);
    ASSERT_NE(server.port(), 0);
    HttpClient::setHttps(https);
    setHttpsPort(https ? server.port() : 0);

    HttpClient client("http://127.0.0.1:" + std::to_string(server.port()) + "/uspace/file.action");
    client.setTimeout(std::chrono::duration_cast<std::chrono::microseconds>(kTimeout).count());
    std::atomic<bool> done{false};
    int result = 0;
    const auto started = Clock::now();
    Clock::time_point ended;
    std::thread worker([&] {
        result = static_cast<int>(client.heartbeat());
        ended = Clock::now();
        done = true;
    });
    // A client that waits on regardless is stopped, so that the test ends.
    const bool endedInTime = WaitFor([&] { return done.load(); }, kLatest);
    if (!endedInTime) client.cancel();
    worker.join();
    EXPECT_TRUE(endedInTime) << "the connect went on past its time-out";
    EXPECT_EQ(result, ERR_NETWORK);
    EXPECT_GE(ended - started, kEarliest) << "the connect ended before its time-out";
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, HttpClientTimeoutTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
