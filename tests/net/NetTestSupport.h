#pragma once

// Shared pieces of the HTTP client tests: a loopback server with one logged-in
// user, a callback that records what a client reports, and a real HTTP proxy.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/CallBackHttpclientInfo.h"
#include "net/HttpClient.h"
#include "net/TransferInfo.h"
#include "support/FreePort.h"
#include "support/TempDir.h"
#include "support/testserver/TestServer.h"

extern char** environ;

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

using tavlo::test::FreePort;

// The TCP ports a process listens on, read from its own sockets: the inodes
// of /proc/PID/fd matched with the listening rows of /proc/net/tcp. This is
// the child telling which port it holds, so a port another process took in
// the meantime is never mistaken for the child's.
inline std::set<int> listeningPorts(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<int> ports;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state != "0A" || inodes.count(inode) == 0) continue;  // 0A: listening
        const auto colon = local.find(':');
        if (colon != std::string::npos) ports.insert(std::stoi(local.substr(colon + 1), nullptr, 16));
    }
    return ports;
}

// tinyproxy in the foreground with a configuration of its own; stopped (by
// its process id) when the object goes. tinyproxy needs a port named in its
// configuration, so a candidate port is tried; the proxy counts as started
// only once the child itself listens on it, and a child that could not bind
// (the port was taken meanwhile) is replaced by one on another candidate.
class TinyProxy {
public:
    TinyProxy(const std::string& folder, const std::string& user = "", const std::string& password = "") {
        for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
            const int candidate = FreePort();
            if (spawn(folder, candidate, user, password) && waitForListener(candidate)) {
                port_ = candidate;
            } else {
                stop();
            }
        }
    }
    ~TinyProxy() { stop(); }
    bool running() const { return pid_ > 0 && port_ > 0 && listeningPorts(pid_).count(port_) == 1; }
    int port() const { return port_; }

private:
    bool spawn(const std::string& folder, int port, const std::string& user, const std::string& password) {
        const std::string config = folder + "/tinyproxy.conf";
        std::string text = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\n" +
                           "MaxClients 20\nAllow 127.0.0.1\nLogLevel Info\nLogFile \"" + folder + "/tinyproxy.log\"\n";
        if (!user.empty()) text += "BasicAuth " + user + " " + password + "\n";
        tavlo::test::WriteFile(config, text);
        const char* argv[] = {"tinyproxy", "-d", "-c", config.c_str(), nullptr};
        if (::posix_spawnp(&pid_, "tinyproxy", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Waits until the child listens on the port, or has ended (it could not
    // bind), for at most ten seconds.
    bool waitForListener(int port) {
        for (int i = 0; i < 200; ++i) {
            if (listeningPorts(pid_).count(port) == 1) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int port_ = 0;
};

// A loopback listener that never says a word. Silent: it takes every
// connection (accept() picks them up to tell the test one came) and holds
// it. Full: it listens with the smallest backlog and fills its accept queue
// with connections of its own that it never accepts, so the kernel drops a
// further connection's SYN and that connect hangs.
class MuteListener {
public:
    enum class Kind { Silent, Full };

    explicit MuteListener(Kind kind) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::listen(fd_, kind == Kind::Full ? 0 : 16) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        if (kind == Kind::Full && !fill(address)) port_ = 0;
    }
    ~MuteListener() {
        for (const int fd : held_) ::close(fd);
        if (fd_ >= 0) ::close(fd_);
    }
    MuteListener(const MuteListener&) = delete;
    MuteListener& operator=(const MuteListener&) = delete;

    std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }

    // Takes the next connection; false when none came within the limit.
    bool waitForConnection(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        pollfd probe{fd_, POLLIN, 0};
        if (::poll(&probe, 1, static_cast<int>(limit.count())) != 1) return false;
        const int taken = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (taken < 0) return false;
        held_.push_back(taken);
        return true;
    }

private:
    // Connects until one connect stays unanswered: the queue is full.
    bool fill(const sockaddr_in& address) {
        for (int i = 0; i < 8; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            held_.push_back(fd);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) continue;
            pollfd probe{fd, POLLOUT, 0};
            if (::poll(&probe, 1, 300) == 0) return true;
        }
        return false;
    }

    int fd_ = -1;
    int port_ = 0;
    std::vector<int> held_;
};

}  // namespace nettest
