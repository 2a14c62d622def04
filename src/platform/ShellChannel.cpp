/*
 * Implements both ends of the local socket channel. The client joins absolute paths with "|",
 * frames them with an 8-byte little-endian header, sends the frame, half-closes and waits for the
 * server to close. The server binds in a private folder and runs one thread that polls the
 * listening socket and a wake pipe. That thread serves connections one at a time: it checks the
 * peer's user id, reads each frame against its own deadline, checks the UTF-8 and calls the
 * handler. Stop writes to the wake pipe, which both the accept loop and frame reads watch, then
 * joins the thread.
 */
#include "ShellChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ProgramFolders.h"
#include "PathWithin.h"
#include "Trace.h"
#include "WriteAll.h"

namespace platform {

namespace {

// Low byte first: 31 becomes the bytes 1F 00 00 00.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Inverse of PutU32; the caller must supply four readable bytes.
std::uint32_t GetU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

enum class ReadResult { Full, End, Cut, Late, Stopped, Failed };

// Reads exactly `size` bytes by `deadline`. End: the peer closed before the
// first byte; Cut: it closed in the middle; Late: the deadline passed;
// Stopped: `wakeFd` became readable (the server stops); Failed: an error.
ReadResult ReadExactly(int fd, void* buf, std::size_t size, std::chrono::steady_clock::time_point deadline,
                       int wakeFd) {
    auto* p = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < size) {
        // Rounding up turns a remainder of 0.3 ms into 1 ms, so poll still waits instead of the
        // loop reporting Late early or spinning with a zero timeout.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return ReadResult::Late;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // The remaining time is clamped so it fits poll's int timeout.
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ReadResult::Failed;
        }
        // The wake pipe is checked before the data, so a stop wins even when bytes are waiting.
        if (fds[1].revents) return ReadResult::Stopped;
        // The poll timed out; the next pass finds no time left and returns Late.
        if (ready == 0) continue;  // the deadline is checked above
        // MSG_DONTWAIT keeps a readiness report with no data from blocking past the deadline.
        ssize_t n = ::recv(fd, p + got, size - got, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return ReadResult::Failed;
        }
        // A zero-byte read means the peer closed: before any byte this is a clean end, otherwise
        // the frame is cut.
        if (n == 0) return got == 0 ? ReadResult::End : ReadResult::Cut;
        got += static_cast<std::size_t>(n);
    }
    return ReadResult::Full;
}

bool FillAddress(const std::string& path, sockaddr_un& addr, std::string* error) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The size must be strictly less than sun_path, because the terminating NUL has to fit as
    // well.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        if (error) *error = "the socket path is empty or too long: " + path;
        return false;
    }
    // The copy includes the terminating NUL.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

namespace ShellChannel {

std::string SocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative XDG_RUNTIME_DIR is ignored, as with XDG_DATA_HOME.
    if (runtime && runtime[0] == '/') {
        std::string folder = runtime;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder + "/tavlo/shell.sock";
    }
    return DataFolder() + "/run/shell.sock";
}

// Example: code 31 with text "/a" gives 1F 00 00 00 02 00 00 00 followed by "/a", 10 bytes in all.
// Callers keep the text under the 32-bit count.
std::string EncodeFrame(std::uint32_t code, const std::string& text) {
    std::string out;
    out.reserve(8 + text.size());
    PutU32(out, code);
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
    return out;
}

bool IsPlainUtf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 and above would
        // exceed U+10FFFF, so both are refused here.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The decoded value rules out overlong three- and four-byte forms and surrogates. Example:
        // ED A0 80 decodes to 0xD800 and is refused, while C3 A9 gives 0xE9 and passes.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string SendToText(const std::vector<std::string>& paths, const std::string& currentFolder,
                       std::vector<std::string>* refused) {
    std::string text;
    for (const std::string& p : paths) {
        // Empty names are dropped without being listed as refused.
        if (p.empty()) continue;
        // "\r" is refused as well as "|" and "\n".
        if (p.find_first_of("|\n\r") != std::string::npos) {
            if (refused) refused->push_back(p);
            continue;
        }
        // The "/" case avoids "//". With "/home/u", the names "a" and "/b" give "/home/u/a|/b".
        // Paths are not normalised, so ".." stays as written.
        std::string abs = p[0] == '/' ? p : (currentFolder == "/" ? "/" : currentFolder + "/") + p;
        if (!text.empty()) text += "|";
        text += abs;
    }
    return text;
}

bool SendRequest(std::uint32_t code, const std::string& text, std::string* error, const std::string& socketPath) {
    // The limit is checked before connecting, so an oversized request never reaches the server,
    // which would refuse it.
    if (text.size() > kMaxTextBytes) {
        if (error) *error = "the request is longer than 64 KiB";
        return false;
    }
    sockaddr_un addr;
    if (!FillAddress(socketPath, addr, error)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (error) *error = "the program is not running (" + socketPath + ": " + std::strerror(errno) + ")";
        ::close(fd);
        return false;
    }
    std::string frame = EncodeFrame(code, text);
    // Shutting the write side makes the server's next header read see a clean end, so it closes
    // the connection after this one frame.
    bool ok = SendAll(fd, frame.data(), frame.size()) && ::shutdown(fd, SHUT_WR) == 0;
    if (!ok && error) *error = std::string("cannot send the request: ") + std::strerror(errno);
    if (ok) {
        // The program closes the connection once it has read the request.
        timeval tv{ShellChannelServer::kFrameDeadlineMs / 1000 * 2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        ssize_t n;
        // Any bytes from the server are drained until end of file, a timeout or an error.
        do {
            n = ::recv(fd, &c, 1, 0);
        } while (n > 0 || (n < 0 && errno == EINTR));
        // End of file or a reset means the server closed the connection; a timeout (EAGAIN) or
        // another error means it did not.
        if (n < 0 && errno != ECONNRESET) {
            ok = false;
            if (error) *error = "the program did not take the request";
        }
    }
    ::close(fd);
    return ok;
}

bool SendToRunningProgram(const std::vector<std::string>& paths, std::string* error, const std::string& socketPath) {
    // If the current folder cannot be read (for example, it is longer than PATH_MAX), relative
    // names are taken against "/".
    std::string cwd = "/";
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) cwd = buf;
    std::vector<std::string> refused;
    std::string text = SendToText(paths, cwd, &refused);
    std::string problem;
    for (const std::string& p : refused) problem += "cannot send a name with \"|\" or a line break: " + p + "\n";
    // Refused names make the result false even though the remaining names are still sent.
    bool ok = refused.empty();
    if (text.empty()) {
        // "nothing to send" is reported only when no refusal message already explains why the text
        // is empty.
        if (problem.empty()) problem = "nothing to send\n";
        ok = false;
    } else {
        std::string sendError;
        if (!SendRequest(kCodeSendTo, text, &sendError, socketPath)) {
            problem += sendError + "\n";
            ok = false;
        }
    }
    if (error) *error = problem;
    return ok;
}

}  // namespace ShellChannel

ShellChannelServer::ShellChannelServer(Handler handler, RefusalObserver refused)
    : m_handler(std::move(handler)), m_refused(std::move(refused)) {}

// Stop runs here so the thread is joined before the members it uses are destroyed.
ShellChannelServer::~ShellChannelServer() { Stop(); }

bool ShellChannelServer::Start(const std::string& socketPath) {
    // Calling Stop first lets Start be called again on a running server.
    Stop();
    m_path = socketPath;
    sockaddr_un addr;
    if (!FillAddress(socketPath, addr, &m_error)) return false;

    // The folder is private to the user: made with 0700, and an existing one
    // must be the user's own and closed to others.
    std::string folder = ParentFolder(socketPath);
    EnsureFolder(folder, 0700);
    struct stat fst {};
    // lstat is used, so a symbolic link standing in for the folder fails the S_ISDIR test. Any
    // group or other permission bit causes a refusal.
    if (::lstat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode) || fst.st_uid != ::geteuid() ||
        (fst.st_mode & 077) != 0) {
        m_error = "the folder " + folder + " is missing, not the user's own or open to others";
        return false;
    }
    // A socket left by a program that ended is replaced; anything else at
    // that name is left alone.
    struct stat st {};
    if (::lstat(socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            m_error = socketPath + " exists and is not a socket";
            return false;
        }
        ::unlink(socketPath.c_str());
    }
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Steps run in order and stop at the first failure; Stop then closes whatever was opened. The
    // listen backlog is 16.
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(m_listenFd, 16) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        m_error = "cannot listen on " + socketPath + ": " + std::strerror(errno);
        Stop();
        return false;
    }
    // Every descriptor the thread reads is set before the thread starts.
    m_error.clear();
    m_thread = std::thread([this] { Loop(); });
    return true;
}

void ShellChannelServer::Stop() {
    if (m_thread.joinable()) {
        (void)!::write(m_wake[1], "x", 1);
        // Joining before closing the descriptors means the thread never uses a closed one.
        m_thread.join();
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        ::unlink(m_path.c_str());
    }
    // Every descriptor is reset to -1, so Stop can be called any number of times.
    for (int& fd : m_wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

// Runs on the server thread, so the observer is called there too.
void ShellChannelServer::Refuse(const std::string& reason) {
    Trace("shell channel: " + reason + "\n");
    if (m_refused) m_refused(reason);
}

void ShellChannelServer::Loop() {
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            // A poll error other than EINTR ends the thread without any report.
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // One connection at a time: the next one is accepted only after Serve returns, and closing
        // it here is what SendRequest waits for.
        Serve(fd);
        ::close(fd);
    }
}

void ShellChannelServer::Serve(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the credentials the peer had when it connected.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
        Refuse("peer credentials unavailable");
        return;
    }
    if (!PeerAllowed(cred.uid, ::geteuid())) {
        Refuse("peer of another user (uid " + std::to_string(cred.uid) + ")");
        return;
    }
    // Each frame has one deadline for all its bytes, so a peer that sends
    // slowly holds up the connections behind it for at most that long.
    const std::string late = "frame not complete within " + std::to_string(kFrameDeadlineMs) + " ms";
    for (;;) {
        // A new deadline starts for each frame, after the handler of the previous frame has
        // returned.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameDeadlineMs);
        unsigned char header[8];
        ReadResult r = ReadExactly(fd, header, sizeof header, deadline, m_wake[0]);
        // An end before any header byte is the normal close after the last frame.
        if (r == ReadResult::End || r == ReadResult::Stopped) return;
        if (r != ReadResult::Full) {
            Refuse(r == ReadResult::Late ? late : "frame header cut short");
            return;
        }
        std::uint32_t code = GetU32(header), count = GetU32(header + 4);
        // The count is checked before allocating, so at most 64 KiB is reserved per frame.
        if (count > ShellChannel::kMaxTextBytes) {
            Refuse("frame of " + std::to_string(count) + " bytes, over the limit");
            return;
        }
        std::string text(count, '\0');
        // A count of 0 is allowed and delivers empty text, which passes the UTF-8 check.
        if (count > 0) {
            r = ReadExactly(fd, text.data(), count, deadline, m_wake[0]);
            if (r == ReadResult::Stopped) return;
            // If the peer closes before any text byte, ReadExactly reports End, which lands here
            // as a cut frame.
            if (r != ReadResult::Full) {
                Refuse(r == ReadResult::Late ? late : "frame text cut short");
                return;
            }
        }
        if (!ShellChannel::IsPlainUtf8(text)) {
            Refuse("frame text is not UTF-8");
            return;
        }
        // The handler runs synchronously on this thread, so a slow handler also holds up
        // connections waiting to be accepted.
        if (m_handler) m_handler(code, text);
    }
}

}  // namespace platform
