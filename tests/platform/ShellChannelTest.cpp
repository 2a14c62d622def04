/*
 * Exercises the local socket channel through which another process hands the running program a
 * numbered request with text. A Fixture starts a ShellChannelServer in a temporary runtime folder
 * and records each delivered frame and each refusal under a mutex, and the tests read those
 * records only while holding the same lock. Requests go through SendRequest or
 * SendToRunningProgram, or as raw bytes through SendRaw to probe framing limits. Further tests
 * cover a slow peer, another user, stale sockets and folder permissions. Checks of the records run
 * right after the sending call returns.
 */
#include "platform/ShellChannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

using platform::ShellChannelServer;
namespace ShellChannel = platform::ShellChannel;
using tavlo::test::TempDir;

// A running server in a fresh runtime folder that records what it gets.
struct Fixture {
    // Members are built in order and destroyed in reverse, so the folder exists before env and
    // server use its path and is removed only after both are gone.
    TempDir runtime;
    // Pointing XDG_RUNTIME_DIR at the temporary folder makes SocketPath resolve to the value of
    // path below.
    tavlo::test::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.str().c_str()};
    std::mutex lock;
    // Code and text of each delivered frame, in arrival order.
    std::vector<std::pair<std::uint32_t, std::string>> frames;
    // Reason text of each refusal; tests search it for phrases.
    std::vector<std::string> refusals;
    // Both callbacks take lock before touching the vectors, matching the tests, which read them
    // under the same lock.
    ShellChannelServer server{[this](std::uint32_t code, const std::string& text) {
                                  std::lock_guard<std::mutex> g(lock);
                                  frames.emplace_back(code, text);
                              },
                              [this](const std::string& reason) {
                                  std::lock_guard<std::mutex> g(lock);
                                  refusals.push_back(reason);
                              }};
    std::string path = runtime.str() + "/tavlo/shell.sock";
};

// Connects, sends raw bytes, ends the sending side and waits until the
// server closes the connection: it has then handled or refused everything.
bool SendRaw(const std::string& path, const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed address keeps the last byte of sun_path at zero, so an overlong path is cut short
    // rather than left unterminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char c;
    // Reading to the end of the stream is the wait: recv stops returning data only once the server
    // has closed its end.
    while (::recv(fd, &c, 1, 0) > 0) {}
    ::close(fd);
    return true;
}

// Takes an empty frame from EncodeFrame and overwrites bytes 4 to 7 with count, low byte first, so
// the header can claim a length the bytes after it do not match. For example, count 65537 writes
// the bytes 01 00 01 00.
std::string Header(std::uint32_t code, std::uint32_t count) {
    std::string h = ShellChannel::EncodeFrame(code, "");
    for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    return h;
}

TEST(ShellChannel, ASendToRequestArrivesWithItsCodeAndText) {
    Fixture f;
    // The socket path follows XDG_RUNTIME_DIR.
    ASSERT_EQ(ShellChannel::SocketPath(), f.path);
    ASSERT_TRUE(f.server.Start()) << f.server.LastError();
    std::string error;
    // The text holds a non-ASCII folder name, which must arrive byte for byte.
    ASSERT_TRUE(ShellChannel::SendRequest(31, "/home/u/a.txt|/home/u/目录", &error)) << error;
    std::lock_guard<std::mutex> g(f.lock);
    ASSERT_EQ(f.frames.size(), 1u);
    EXPECT_EQ(f.frames[0].first, 31u);
    EXPECT_EQ(f.frames[0].second, "/home/u/a.txt|/home/u/目录");
    EXPECT_TRUE(f.refusals.empty());
}

TEST(ShellChannel, TheSocketAndItsFolderArePrivate) {
    Fixture f;
    ASSERT_TRUE(f.server.Start());
    struct stat st {};
    ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owner may use the socket (0600) or enter its folder (0700).
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((f.runtime.str() + "/tavlo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    f.server.Stop();
    EXPECT_NE(::access(f.path.c_str(), F_OK), 0);  // removed on stop
}

TEST(ShellChannel, BadFramesAreRefusedAndEndTheConnection) {
    // good and after are complete frames that act as markers: whether after is delivered shows
    // whether the connection went on past a bad frame.
    const std::string good = ShellChannel::EncodeFrame(25, "/a");
    const std::string after = ShellChannel::EncodeFrame(26, "/b");
    // Each row sends its bytes on one connection. delivered counts frames handed to the callback,
    // and refused says whether one refusal was recorded. The rows show that 65536 bytes of text is
    // still allowed and that nothing later on a refused connection is delivered; in the over-64
    // KiB row only good arrives.
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t delivered;  // frames handled
        bool refused;
    } cases[] = {
        {"two good frames", good + after, 2, false},
        {"exactly 64 KiB", ShellChannel::EncodeFrame(31, std::string(65536, 'x')), 1, false},
        {"an empty text", ShellChannel::EncodeFrame(30, ""), 1, false},
        {"over 64 KiB", good + Header(31, 65537) + std::string(65537, 'x') + after, 1, true},
        {"a huge count", Header(31, 0xFFFFFFFFu) + after, 0, true},
        {"header cut short", good + std::string("\x1f\0\0", 3), 1, true},
        {"text cut short", Header(31, 10) + "abc", 0, true},
        {"not UTF-8", ShellChannel::EncodeFrame(31, "a\xff") + after, 0, true},
        {"a NUL byte", ShellChannel::EncodeFrame(31, std::string("a\0b", 3)) + after, 0, true},
        {"an encoded surrogate", ShellChannel::EncodeFrame(31, "\xed\xa0\x80") + after, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each row, so the counts start at zero.
        Fixture f;
        ASSERT_TRUE(f.server.Start());
        // SendRaw returns only after the server has closed the connection, so the counts are final
        // here.
        ASSERT_TRUE(SendRaw(f.path, c.bytes));
        std::lock_guard<std::mutex> g(f.lock);
        EXPECT_EQ(f.frames.size(), c.delivered);
        EXPECT_EQ(f.refusals.size(), c.refused ? 1u : 0u);
    }
}

// A peer that sends its frame one byte at a time, each well within a read's
// patience, holds the channel for no longer than one frame's deadline: the
// request behind it is served, and the slow frame is refused.
TEST(ShellChannel, ASlowPeerHoldsTheChannelForOneFrameDeadlineAtMost) {
    Fixture f;
    ASSERT_TRUE(f.server.Start());
    const std::string slow = ShellChannel::EncodeFrame(31, std::string(100, 's'));
    // A raw connection lets the test set the pace byte by byte.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, f.path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::atomic<std::size_t> sent{0};
    // One byte every half second: the whole frame would take almost a minute.
    std::thread trickle([&] {
        // The loop stops as soon as a send fails, which is how the thread ends once the server
        // drops the connection.
        for (char c : slow) {
            if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;  // the server closed the connection
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    // Waits until the slow frame has started, so the request below queues behind it.
    ASSERT_TRUE(tavlo::test::WaitFor([&] { return sent.load() >= 2; }));

    // The sender gives up after twice the frame deadline.
    std::string error;
    // Success shows the server moved on to this connection while the slow one was still
    // incomplete.
    EXPECT_TRUE(ShellChannel::SendRequest(31, "/behind", &error)) << error;
    trickle.join();
    ::close(fd);
    // Fewer bytes went out than the frame holds, so the server cut the slow connection before it
    // completed.
    EXPECT_LT(sent.load(), slow.size());
    std::lock_guard<std::mutex> g(f.lock);
    ASSERT_EQ(f.frames.size(), 1u);
    EXPECT_EQ(f.frames[0].second, "/behind");
    ASSERT_EQ(f.refusals.size(), 1u);
    // The refusal reason names the deadline.
    EXPECT_NE(f.refusals[0].find("not complete within"), std::string::npos) << f.refusals[0];
}

TEST(ShellChannel, APeerOfAnotherUserIsRefused) {
    // Switching to another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
    Fixture f;
    ASSERT_TRUE(f.server.Start());
    auto runAsNobody = [&]() {
        // The child changes its user and group to 65534, connects and reports by exit code. 3
        // means the switch failed, and 1 means any connect error other than EACCES.
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            // 0: connected (the frame is then sent, and the server may drop
            // it before it has all arrived); 2: the socket could not be reached.
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, f.path.c_str(), sizeof addr.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(errno == EACCES ? 2 : 1);
            std::string frame = ShellChannel::EncodeFrame(31, "/etc/passwd");
            (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            char c;
            while (::recv(fd, &c, 1, 0) > 0) {}
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Returns -1 when the child did not exit normally, for example when a signal killed it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The private folder keeps the other user from reaching the socket.
    EXPECT_EQ(runAsNobody(), 2);
    // With the folder and socket opened up, the credential check still refuses.
    ASSERT_EQ(::chmod((f.runtime.str() + "/tavlo").c_str(), 0755), 0);
    // The runtime folder, the private folder and the socket are all opened up, so the file system
    // no longer stops the other user from reaching the socket.
    ASSERT_EQ(::chmod(f.runtime.str().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(f.path.c_str(), 0666), 0);
    // This time the connect succeeds, so any refusal must come from the server.
    EXPECT_EQ(runAsNobody(), 0);
    std::lock_guard<std::mutex> g(f.lock);
    // The other user's frame is never delivered, and exactly one refusal names the reason.
    EXPECT_TRUE(f.frames.empty());
    ASSERT_EQ(f.refusals.size(), 1u);
    EXPECT_NE(f.refusals[0].find("another user"), std::string::npos);
    // PeerAllowed passes two equal user ids and fails two different ones.
    EXPECT_TRUE(ShellChannelServer::PeerAllowed(1000, 1000));
    EXPECT_FALSE(ShellChannelServer::PeerAllowed(65534, 1000));
}

TEST(ShellChannel, AStaleSocketIsReplacedAnythingElseIsKept) {
    Fixture f;
    ASSERT_TRUE(f.server.Start());
    // A socket left behind by a program that ended.
    ASSERT_EQ(::rename(f.path.c_str(), (f.path + ".old").c_str()), 0);
    f.server.Stop();
    ASSERT_EQ(::rename((f.path + ".old").c_str(), f.path.c_str()), 0);
    // Start must replace the stale socket and serve on the new one.
    ASSERT_TRUE(f.server.Start()) << f.server.LastError();
    EXPECT_TRUE(ShellChannel::SendRequest(31, "/x", nullptr));
    f.server.Stop();

    // A regular file at the socket path is not a stale socket: Start fails and leaves its contents
    // alone.
    ASSERT_TRUE(tavlo::test::WriteFile(f.path, "keep"));
    EXPECT_FALSE(f.server.Start());
    EXPECT_EQ(tavlo::test::ReadFile(f.path), "keep");
}

TEST(ShellChannel, AFolderOpenToOthersIsNotUsed) {
    TempDir runtime;
    ASSERT_EQ(::mkdir((runtime.str() + "/tavlo").c_str(), 0755), 0);
    // The chmod sets 0755 exactly, because mkdir's mode is reduced by the umask.
    ASSERT_EQ(::chmod((runtime.str() + "/tavlo").c_str(), 0755), 0);
    // This server is built with only the frame callback.
    ShellChannelServer server([](std::uint32_t, const std::string&) {});
    // Given an explicit path, Start refuses a folder that others can read or enter, and it records
    // why.
    EXPECT_FALSE(server.Start(runtime.str() + "/tavlo/shell.sock"));
    EXPECT_FALSE(server.LastError().empty());
}

TEST(ShellChannel, SendingWithoutARunningProgramFails) {
    TempDir runtime;
    std::string error;
    // No server listens at this path, so sending fails and gives a reason.
    EXPECT_FALSE(ShellChannel::SendRequest(31, "/x", &error, runtime.str() + "/shell.sock"));
    EXPECT_FALSE(error.empty());
    // A text one byte over the 64 KiB limit fails as well.
    EXPECT_FALSE(ShellChannel::SendRequest(31, std::string(65537, 'x'), &error, runtime.str() + "/shell.sock"));
}

TEST(ShellChannel, SendToFromTheCommandLineTakesRelativePathsFromTheCurrentFolder) {
    Fixture f;
    ASSERT_TRUE(f.server.Start());
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    // Relative names resolve against the current folder. The test moves into the runtime folder
    // and moves back before any check can end the test early.
    ASSERT_EQ(::chdir(f.runtime.str().c_str()), 0);
    std::string error;
    // Three names: a relative one, an absolute one, and one holding the separator '|', which
    // cannot be sent.
    bool sent = ShellChannel::SendToRunningProgram({"a.txt", "/abs/b", "bad|name"}, &error);
    EXPECT_EQ(::chdir(old), 0);
    // The call reports failure for the one refused name, even though the other two went out
    // together in one frame.
    EXPECT_FALSE(sent);  // one name could not be sent
    EXPECT_NE(error.find("bad|name"), std::string::npos);
    {
        std::lock_guard<std::mutex> g(f.lock);
        ASSERT_EQ(f.frames.size(), 1u);
        EXPECT_EQ(f.frames[0].first, ShellChannel::kCodeSendTo);
        // The current folder may read back with symbolic links resolved, so either spelling of the
        // runtime folder is accepted.
        char real[4096];
        ASSERT_NE(::realpath(f.runtime.str().c_str(), real), nullptr);
        EXPECT_TRUE(f.frames[0].second == f.runtime.str() + "/a.txt|/abs/b" ||
                    f.frames[0].second == std::string(real) + "/a.txt|/abs/b")
            << f.frames[0].second;
    }
    // An empty list fails.
    EXPECT_FALSE(ShellChannel::SendToRunningProgram({}, &error));
    f.server.Stop();
    // With the server stopped, the error says the program is not running.
    EXPECT_FALSE(ShellChannel::SendToRunningProgram({"/x"}, &error));
    EXPECT_NE(error.find("not running"), std::string::npos);
}

// SendToText makes relative names absolute against the given base and drops empty names without
// listing them. Names holding '|' or a line break go to refused. The names that remain are joined
// with '|', and a blank inside a name is kept.
TEST(ShellChannel, SendToTextJoinsAbsolutePathsAndLeavesOutAmbiguousOnes) {
    std::vector<std::string> refused;
    std::string text =
        ShellChannel::SendToText({"/a/b.txt", "rel/c", "", "/x|y", "/line\nbreak", "/d e"}, "/home/u", &refused);
    EXPECT_EQ(text, "/a/b.txt|/home/u/rel/c|/d e");
    EXPECT_EQ(refused, (std::vector<std::string>{"/x|y", "/line\nbreak"}));
    // With base "/", "a" becomes "/a" without a doubled slash, and a null refused list is
    // accepted.
    EXPECT_EQ(ShellChannel::SendToText({"a"}, "/", nullptr), "/a");
}

}  // namespace
