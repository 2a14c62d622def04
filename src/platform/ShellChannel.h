#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The private channel over which the desktop side (the file manager's
// "Send to Tavlo" entry, through `tavlo --send-to`) hands requests to the
// running program: a Unix domain socket in a folder only the user can open,
// and only a peer of the same user is served.
//
// A connection carries one or more frames, each:
//   4 bytes  request code (unsigned, little-endian)
//   4 bytes  byte count of the text (unsigned, little-endian), at most 64 KiB
//   the text, UTF-8 without NUL bytes
// A frame that breaks these rules (too long, cut short, not UTF-8) or whose
// bytes do not all arrive within ShellChannelServer::kFrameDeadlineMs is
// refused and the connection closed; frames before it were delivered.
namespace ShellChannel {
constexpr std::uint32_t kMaxTextBytes = 64 * 1024;
constexpr std::uint32_t kCodeSendTo = 31;  // "|"-separated paths to send to the sync folder

// "$XDG_RUNTIME_DIR/tavlo/shell.sock"; without a runtime folder
// "<data folder>/run/shell.sock".
std::string SocketPath();

// One frame's bytes.
std::string EncodeFrame(std::uint32_t code, const std::string& text);

// Whether the bytes are UTF-8 without NUL bytes.
bool IsPlainUtf8(const std::string& text);

// The text of a send-to request: the paths joined with "|". Relative paths
// are made absolute against `currentFolder`. A path that contains "|" or a
// line break cannot be told apart from two paths and is left out and listed
// in `refused`.
std::string SendToText(const std::vector<std::string>& paths, const std::string& currentFolder,
                       std::vector<std::string>* refused);

// Sends one request to the running program and waits until the program has
// read it (it closes the connection). False with `error` when no program
// listens or the request cannot be sent.
bool SendRequest(std::uint32_t code, const std::string& text, std::string* error = nullptr,
                 const std::string& socketPath = SocketPath());

// What `tavlo --send-to PATH...` does: sends the paths (relative ones taken
// against the current folder) as one send-to request to the running
// program. False with `error` when a path cannot be sent (it contains "|"
// or a line break), when there is nothing to send, or when no program
// takes the request; the other paths are still sent.
bool SendToRunningProgram(const std::vector<std::string>& paths, std::string* error = nullptr,
                          const std::string& socketPath = SocketPath());
}  // namespace ShellChannel

// The program's side of the channel: a thread that accepts connections and
// calls the handler, on that thread, for every valid frame.
class ShellChannelServer {
public:
    using Handler = std::function<void(std::uint32_t code, const std::string& text)>;
    // Told of every refused connection or frame, with the reason.
    using RefusalObserver = std::function<void(const std::string& reason)>;

    explicit ShellChannelServer(Handler handler, RefusalObserver refused = nullptr);
    ~ShellChannelServer();
    ShellChannelServer(const ShellChannelServer&) = delete;
    ShellChannelServer& operator=(const ShellChannelServer&) = delete;

    // Makes the socket's folder (mode 0700, which must be the user's own),
    // replaces a stale socket, binds (socket mode 0600) and starts the
    // thread. False with LastError on failure.
    bool Start(const std::string& socketPath = ShellChannel::SocketPath());
    // Ends the thread and removes the socket.
    void Stop();
    const std::string& LastError() const { return m_error; }
    const std::string& Path() const { return m_path; }

    // How long the server waits for all the bytes of one frame; a frame
    // not complete by then is refused and its connection closed.
    static constexpr int kFrameDeadlineMs = 5000;

    // Whether a peer with the given user id is served.
    static bool PeerAllowed(uid_t peer, uid_t self) { return peer == self; }

private:
    void Loop();
    void Serve(int fd);
    void Refuse(const std::string& reason);

    Handler m_handler;
    RefusalObserver m_refused;
    std::string m_path;
    std::string m_error;
    int m_listenFd = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

}  // namespace platform
