// Service calls through a real HTTP proxy on loopback (tinyproxy, started by
// the test on a free port with its own configuration, in the foreground, and
// stopped at the end), while transfers always go direct.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "NetTestSupport.h"
#include "net/HttpClient.h"
#include "net/ProxySettings.h"

extern char** environ;

namespace {

using nettest::ServerTest;

// A TCP port on loopback that was free a moment ago (taken by binding port
// 0, then released): only a candidate, someone else may take it first.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// The TCP ports a process listens on, read from its own sockets: the inodes
// of /proc/PID/fd matched with the listening rows of /proc/net/tcp. This is
// the child telling which port it holds, so a port another process took in
// the meantime is never mistaken for the child's.
std::set<int> listeningPorts(pid_t pid) {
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
            const int candidate = freePort();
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

class HttpClientProxyTest : public ServerTest {
protected:
    void TearDown() override { ProxySettings::instance().set("", 0, 0, "", ""); }

    // Whether the server's last request of `method` came through the proxy.
    bool lastCameThroughProxy(const std::string& method) {
        const auto records = sent(1, method);
        return !records.empty() && records.back().hasHeader("Via");
    }
};

TEST_F(HttpClientProxyTest, ServiceCallsUseTheProxyTransfersGoDirect) {
    TinyProxy proxy(dir.str());
    ASSERT_TRUE(proxy.running()) << "tinyproxy did not start (scripts/install-deps installs it)";
    ProxySettings::instance().set("127.0.0.1", proxy.port(), 1, "", "");
    server.putFile("alice", "/a.txt", "hello");
    auto client = fileClient();

    EXPECT_GE(client->heartbeat(), 0);
    EXPECT_TRUE(lastCameThroughProxy("heartbeat"));

    server.clearRequests();
    EXPECT_EQ(client->downloadFile(dir.file("a.txt"), "/a.txt", server.currentVersion("alice", "/a.txt"), 5, 0, ""), 0);
    EXPECT_FALSE(lastCameThroughProxy("downloadFile"));
    server.clearRequests();
    std::string version;
    EXPECT_EQ(client->uploadFile(dir.file("a.txt"), "/b.txt", version, 0, 5, ""), 0);
    EXPECT_FALSE(lastCameThroughProxy("uploadFile"));

    // Any type but 1 means no proxy.
    ProxySettings::instance().set("127.0.0.1", proxy.port(), 2, "", "");
    server.clearRequests();
    EXPECT_GE(client->heartbeat(), 0);
    EXPECT_FALSE(lastCameThroughProxy("heartbeat"));
    expectNoViolations();
}

TEST_F(HttpClientProxyTest, ProxyCredentials) {
    TinyProxy proxy(dir.str(), "proxyuser", "proxysecret");
    ASSERT_TRUE(proxy.running());
    auto client = fileClient();

    ProxySettings::instance().set("127.0.0.1", proxy.port(), 1, "proxyuser", "proxysecret");
    EXPECT_GE(client->heartbeat(), 0);
    EXPECT_TRUE(lastCameThroughProxy("heartbeat"));

    // Without them the proxy answers with its own page, which is no reply.
    ProxySettings::instance().set("127.0.0.1", proxy.port(), 1, "", "");
    EXPECT_EQ(client->makeDir("/x", ""), ERR_BAD_REPLY);
}

TEST_F(HttpClientProxyTest, AProxyThatIsDownFailsCallsButNotTransfers) {
    ProxySettings::instance().set("127.0.0.1", freePort(), 1, "", "");
    server.putFile("alice", "/a.txt", "hello");
    auto client = fileClient();
    EXPECT_EQ(client->makeDir("/x", ""), ERR_NETWORK);
    EXPECT_EQ(client->downloadFile(dir.file("a.txt"), "/a.txt", server.currentVersion("alice", "/a.txt"), 5, 0, ""), 0);
}

}  // namespace
