/*
 * Runs a logged-in sync session with no window, reporting on standard error. Run points the engine
 * at the profile's cache folder, makes the folder-watch host and sets itself as the engine's
 * callback. It opens a shell channel that only logs requests, starts sync and forwarding, then
 * blocks in an event loop until RequestExit quits it. After the loop, Run shuts everything down in
 * a fixed order and logs out. The engine callbacks only log, or pass watch requests on to the
 * host.
 */
#include "WindowlessSession.h"

#include <iostream>

#include "platform/ShellChannel.h"
#include "sync/CSyncClient.h"
#include "sync/FolderWatchHost.h"

namespace {

// One line on standard error: what the program does, for the person who
// started it from a terminal.
void Say(const std::string& line) { std::cerr << "tavlo: " << line << std::endl; }

}  // namespace

WindowlessSession::WindowlessSession(CSyncClient& engine, LoginSession& session)
    : m_engine(engine), m_session(session) {}

WindowlessSession::~WindowlessSession() = default;

void WindowlessSession::Run() {
    // An exit asked for before Run starts means nothing is started at all.
    if (m_exitRequested.load()) return;
    const std::string root = m_session.profile.cache_dir;
    m_engine.setSyncRoot(root);
    m_watch = std::make_unique<FolderWatchHost>(m_engine);
    m_engine.setCallback(this);
    m_engine.setUiReady(true);

    m_channel = std::make_unique<platform::ShellChannelServer>(
        [](std::uint32_t code, const std::string& text) {
            if (code == platform::ShellChannel::kCodeSendTo)
                Say("send-to request for " + text + " (needs the main window; nothing moved)");
            else
                Say("shell request " + std::to_string(code) + " ignored");
        },
        [](const std::string& reason) { Say("shell request refused: " + reason); });
    // A channel that fails to open is only reported, and sync still starts.
    if (!m_channel->Start()) Say("the send-to channel is not open: " + m_channel->LastError());

    m_engine.startSync();
    m_watch->startForwarding();
    Say("syncing " + root + " as " + m_session.profile.username);

    QEventLoop loop;
    m_loop = &loop;
    // The flag is checked again once m_loop is set, so a quit that came before it skips the loop.
    if (!m_exitRequested.load()) loop.exec();
    m_loop = nullptr;

    // Exit order: nothing new is forwarded or watched, the services stop
    // (their transfers end cleanly), and only then the session ends.
    Say("stopping sync");
    m_watch->stopForwarding();
    m_watch->watchFolders(false, std::string());
    m_engine.stopSync();
    // The callback is cleared only after sync has stopped.
    m_engine.setCallback(nullptr);
    m_channel->Stop();
    m_engine.logout();
    // The watch host outlives logout and is freed last.
    m_watch.reset();
    Say("logged out");
}

void WindowlessSession::RequestExit() {
    m_exitRequested.store(true);
    // Before Run has set the loop, only the flag is set, and Run reads it.
    if (m_loop) m_loop->quit();
}

void WindowlessSession::OnTransferStatus(const TransferStatus&) {}

void WindowlessSession::OnConnectionState(bool connected) {
    Say(connected ? "server reachable" : "server unreachable");
}

void WindowlessSession::WatchFolders(bool start, const std::string& path) {
    // Watch requests that come before Run has made the host are dropped.
    if (m_watch) m_watch->watchFolders(start, path);
}

void WindowlessSession::OnTransferFinished(const std::string& localPath, const std::string&,
                                           unsigned char kind) {
    // The kind is widened to int so it prints as a number, not as a character.
    Say("transfer finished (kind " + std::to_string(static_cast<int>(kind)) + "): " + localPath);
}

void WindowlessSession::OnNewMessages(const std::vector<MessageInfo>&) {}

void WindowlessSession::SetSyncStopped(bool stopped) { Say(stopped ? "sync stopped" : "sync running"); }
