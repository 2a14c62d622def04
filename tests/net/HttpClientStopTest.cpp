// A stop ends a request in whatever phase it is: while the connection is
// being made (a server whose accept queue is full), during the TLS handshake
// and the proxy's tunnel (a server or proxy that takes the connection and
// never says a word), while sending and while waiting for the reply; over
// HTTP and HTTPS, direct and through a real proxy. And a stop acts only on
// the connections of its own exchanges, however it races with them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "NetTestSupport.h"
#include "net/HttpClient.h"
#include "net/HttpSessions.h"
#include "net/ProxySettings.h"
#include "net/TlsSettings.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/testserver/TestCertificate.h"
#include "support/testserver/TestServer.h"

namespace {

using nettest::MuteListener;
using nettest::TinyProxy;
using tavlo::test::WaitFor;
using Clock = std::chrono::steady_clock;

class HttpClientStopTest : public ::testing::Test {
protected:
    void TearDown() override {
        HttpClient::setHttps(false);
        setHttpsPort(0);
        ProxySettings::instance().set("", 0, 0, "", "");
        TlsSettings::setContext(nullptr);
    }

    tavlo::test::TempDir dir;
};

// Every phase a stop can meet, each against a peer that keeps the request
// there for good; the socket time-out is far above the limit the stop must
// keep.
TEST_F(HttpClientStopTest, AStopEndsARequestInEveryPhase) {
    constexpr std::uint64_t kTimeoutMicroseconds = 30'000'000;
    // Within a second when the machine is idle; the limit leaves room for a
    // loaded one and is still far below the time-out.
    constexpr auto kLimit = std::chrono::seconds(5);
    enum class Route { Direct, Proxy, MuteProxy };
    struct Case {
        const char* phase;
        bool https;
        Route route;
        MuteListener::Kind server;
        bool upload;
    };
    const Case cases[] = {
        {"connect", false, Route::Direct, MuteListener::Kind::Full, false},
        {"connect", true, Route::Direct, MuteListener::Kind::Full, false},
        {"waiting for the reply", false, Route::Direct, MuteListener::Kind::Silent, false},
        {"TLS handshake", true, Route::Direct, MuteListener::Kind::Silent, false},
        {"sending", false, Route::Direct, MuteListener::Kind::Silent, true},
        {"waiting for the reply through the proxy", false, Route::Proxy, MuteListener::Kind::Silent, false},
        {"TLS handshake through the proxy", true, Route::Proxy, MuteListener::Kind::Silent, false},
        {"waiting for the proxy's tunnel", true, Route::MuteProxy, MuteListener::Kind::Silent, false},
    };
    // Far more than the socket buffers of both ends hold.
    const std::string upload = dir.file("upload.bin");
    tavlo::test::WriteFile(upload, std::string(24u << 20, 'u'));

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.phase) + (c.https ? " (HTTPS)" : " (HTTP)"));
        MuteListener server(c.server);
        ASSERT_NE(server.port(), 0);
        std::unique_ptr<TinyProxy> proxy;
        MuteListener muteProxy(MuteListener::Kind::Silent);
        if (c.route == Route::Proxy) {
            proxy = std::make_unique<TinyProxy>(dir.str());
            ASSERT_TRUE(proxy->running()) << "tinyproxy did not start (scripts/install-deps installs it)";
            ProxySettings::instance().set("127.0.0.1", proxy->port(), 1, "", "");
        } else if (c.route == Route::MuteProxy) {
            ProxySettings::instance().set("127.0.0.1", muteProxy.port(), 1, "", "");
        } else {
            ProxySettings::instance().set("", 0, 0, "", "");
        }
        HttpClient::setHttps(c.https);
        setHttpsPort(c.https ? server.port() : 0);

        HttpClient client("http://127.0.0.1:" + std::to_string(server.port()) + "/uspace/file.action");
        client.setTimeout(kTimeoutMicroseconds);
        std::atomic<bool> done{false};
        int result = 0;
        Clock::time_point ended;
        std::thread worker([&] {
            if (c.upload) {
                std::string version;
                result = client.uploadFile(upload, "/upload.bin", version, 0, 24u << 20, "");
            } else {
                result = static_cast<int>(client.heartbeat());
            }
            ended = Clock::now();
            done = true;
        });
        // In the phase: the peer holds the connection (or, with a full
        // queue, the connect has had time to start).
        if (c.server == MuteListener::Kind::Full) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } else {
            MuteListener& peer = c.route == Route::MuteProxy ? muteProxy : server;
            EXPECT_TRUE(peer.waitForConnection());
            std::this_thread::sleep_for(std::chrono::milliseconds(c.upload ? 300 : 100));
        }
        EXPECT_FALSE(done.load());
        const auto stopped = Clock::now();
        client.cancel();
        EXPECT_TRUE(WaitFor([&] { return done.load(); }, kLimit));
        worker.join();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - stopped);
        std::printf("stop while %s over %s: %lld ms\n", c.phase, c.https ? "HTTPS" : "HTTP",
                    static_cast<long long>(took.count()));
        EXPECT_EQ(result, ERR_NETWORK);
    }
}

// The owning thread closes its connection (the network library does so on
// any failure, before it forgets the descriptor) and the number goes to
// another connection at once: the stop that comes then shuts down the
// exchange's own connection, never the other one.
TEST_F(HttpClientStopTest, AStopNeverShutsADescriptorItsExchangeGaveUp) {
    MuteListener server(MuteListener::Kind::Silent);
    ASSERT_NE(server.port(), 0);
    auto session = openHttpSession(Poco::URI("http://127.0.0.1:" + std::to_string(server.port()) + "/"), false);
    applySessionTimeout(*session, 30'000'000);
    SessionStop stop;
    {
        SessionStop::Running running(stop, *session);
        ASSERT_TRUE(running.entered());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/", Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentLength(0);
        session->sendRequest(request);
        ASSERT_TRUE(server.waitForConnection());

        // The session's descriptor, closed as the library closes it, now
        // names another connection (the session closes it in the end).
        const int given = static_cast<int>(session->socket().impl()->sockfd());
        int other[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
        ASSERT_EQ(::dup2(other[0], given), given);
        ::close(other[0]);

        stop.stop();
        EXPECT_EQ(::send(given, "x", 1, MSG_NOSIGNAL), 1) << "the other connection was shut down";
        char got = 0;
        EXPECT_EQ(::recv(other[1], &got, 1, MSG_DONTWAIT), 1);
        ::close(other[1]);
    }
}

// A client stopped and resumed over and over while its requests run, beside
// another client whose requests must all go through: a stop only ever shuts
// down a connection of its own exchanges (never a descriptor its exchange
// closed meanwhile and the other client's new connection now has), and the
// thread checker sees the stop and the exchanges share nothing unguarded.
class StopRaceTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.addUser({.userName = "alice", .password = "pw"}));
        if (GetParam()) {
            ASSERT_TRUE(tavlo::test::MakeTestCertificate(dir.str(), certificate));
            server.useHttps(certificate.certFile, certificate.keyFile);
        }
        ASSERT_TRUE(server.start());
        if (GetParam()) {
            setHttpsPort(server.port());
            HttpClient::setHttps(true);
            ASSERT_TRUE(TlsSettings::trustCaFile(certificate.certFile));
        }
        HttpClient login(server.endpointUrl("/user.action"));
        ASSERT_EQ(login.userAuthentication("alice", "pw", "", "0123456789abcdef"), 0);
        token = login.token;
    }
    void TearDown() override {
        HttpClient::setHttps(false);
        setHttpsPort(0);
        TlsSettings::setContext(nullptr);
    }

    std::unique_ptr<HttpClient> fileClient() const {
        auto client = std::make_unique<HttpClient>(server.endpointUrl("/file.action"));
        client->token = token;
        return client;
    }

    tavlo::test::TempDir dir;
    tavlo::test::TestCertificate certificate;
    tavlo::test::TestServer server{dir.file("server")};
    std::string token;
};

TEST_P(StopRaceTest, StopsRacingWithExchangesTouchOnlyTheirOwn) {
    auto stop = std::make_shared<SessionStop>();
    auto stopped = fileClient();
    stopped->shareStop(stop);
    auto bystander = fileClient();
    std::atomic<bool> running{true};
    int stoppedCalls = 0;
    int stoppedFailures = 0;
    int bystanderCalls = 0;
    int bystanderFailures = 0;
    std::thread stoppedThread([&] {
        while (running) {
            // Calls start only while the stop is lifted, so that most stops
            // meet a call in one of its phases.
            if (stop->stopped()) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                continue;
            }
            if (stopped->heartbeat() < 0) ++stoppedFailures;
            ++stoppedCalls;
        }
    });
    std::thread bystanderThread([&] {
        while (running) {
            if (bystander->heartbeat() < 0) ++bystanderFailures;
            ++bystanderCalls;
            // A new connection each time, as likely as not on a descriptor
            // number the stopped client just gave up.
            DropKeptSessions();
        }
    });
    // The stop comes at a different point of a call each time: anywhere in
    // the time a call takes (a TLS handshake takes longer).
    const unsigned window = GetParam() ? 6000 : 1500;
    const auto end = Clock::now() + std::chrono::milliseconds(600);
    unsigned turn = 0;
    while (Clock::now() < end) {
        turn = turn * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::microseconds((turn >> 8) % window));
        stop->stop();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        stop->resume();
    }
    running = false;
    stoppedThread.join();
    bystanderThread.join();
    EXPECT_GT(stoppedCalls, 0);
    EXPECT_GT(bystanderCalls, 0);
    EXPECT_EQ(bystanderFailures, 0);
    std::printf("stopped client: %d calls, %d stopped; other client: %d calls\n", stoppedCalls, stoppedFailures,
                bystanderCalls);
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, StopRaceTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
