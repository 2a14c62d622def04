// The main window's side of the engine and of the desktop: starting sync,
// the engine's callbacks and the desktop side's requests.
#include <QDialog>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "AppFlags.h"
#include "CChangeNameDlg.h"
#include "CDlgMainFrameWndUI.h"
#include "CUnLinkDlg.h"
#include "MainWindowFlags.h"
#include "MainWindowMessages.h"
#include "WebFrontEnd.h"
#include "net/UserInfo.h"
#include "platform/ShellRegistration.h"
#include "platform/Trace.h"
#include "store/HelperPaths.h"
#include "store/LinkInfo.h"
#include "store/LoginProfile.h"
#include "store/LoginProfileStore.h"
#include "store/SiteConfig.h"
#include "sync/CSyncClient.h"
#include "ui/DesktopOpen.h"
#include "ui/SendToPicker.h"

using namespace mainwnd;

namespace {

// A traffic cap of the account (bytes per second) as a speed setting in
// KB/s; a cap below 1 KB/s still caps.
int CapToKb(int bytesPerSecond) { return std::max(1, bytesPerSecond / 1024); }

}  // namespace

// ---- starting sync

void CDlgMainFrameWndUI::StartServer(bool firstTime) {
    const std::string folder = SyncFolder();
    if (firstTime) {
        // The send-to entry is the installed desktop entry; here only the
        // folder and its file-manager bookmark are made.
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::exists(folder, ec)) std::filesystem::create_directories(folder, ec);
        if (!folder.empty()) {
            platform::RegisterNamespaceFolder();
            platform::SetNamespaceTarget(folder);
        }
    }

    if (!m_engine.isStarted()) {
        m_engine.setSyncRoot(folder);
        m_engine.setCallback(this);
        m_engine.startSync();
    }
    m_syncStopped = false;
    // The host joins a posting thread that is still ending before it
    // decides, so a quick resume always ends with forwarding on.
    m_watch->startForwarding();

    UserInfo account;
    if (m_engine.getAccountInfo(account) && (account.uploadTrafficLimit > 0 || account.downloadTrafficLimit > 0)) {
        g_accountHasSpeedCaps = true;
        m_profile.uploadSpeed = account.uploadTrafficLimit > 0 ? CapToKb(account.uploadTrafficLimit) : 0;
        m_profile.downloadSpeed = account.downloadTrafficLimit > 0 ? CapToKb(account.downloadTrafficLimit) : 0;
        SaveLoginProfile(m_iniPath, m_profile, true, false);
        SaveLoginProfile(m_iniPath, m_profile, false, false);
    } else {
        g_accountHasSpeedCaps = false;
    }
    if (m_profile.uploadSpeed > 0 || m_profile.downloadSpeed > 0)
        m_engine.setSpeedLimits(m_profile.downloadSpeed, m_profile.uploadSpeed);
}

bool CDlgMainFrameWndUI::RestartWanted() const {
    // A link change restarts a running engine; a paused one stays paused.
    return m_engine.isStarted() && !g_syncPaused.load();
}

// ---- the engine's callbacks (any thread)

void CDlgMainFrameWndUI::OnTransferStatus(const TransferStatus& status) {
    if (status.type == 4 && status.noticeCode == 3) {
        // The folder went away on the server: its watch ends.
        if (m_watch) m_watch->watchFolders(false, status.path);
        return;
    }
    PostToSelf(platform::WindowMessage::WithRecord(WM_TRANSFER_STATUS, 0, std::make_unique<TransferStatus>(status)));
}

void CDlgMainFrameWndUI::OnConnectionState(bool connected) {
    // Whether the server is reachable is kept apart from whether the user
    // paused: only the user's pause decides what pause and resume send.
    m_connected = connected;
    PostToSelf(platform::WindowMessage{WM_TRANSFER_STATUS, 0, 0, nullptr});
}

void CDlgMainFrameWndUI::WatchFolders(bool start, const std::string& path) {
    if (m_watch) m_watch->watchFolders(start, path);
}

void CDlgMainFrameWndUI::OnTransferFinished(const std::string& localPath, const std::string& serverPath,
                                            unsigned char kind) {
    auto note = std::make_unique<FinishedTransfer>();
    note->localPath = localPath;
    note->serverPath = !serverPath.empty() && serverPath[0] == '/' ? serverPath.substr(1) : serverPath;
    note->kind = kind;
    PostToSelf(platform::WindowMessage::WithRecord(WM_TRANSFER_FINISHED, 0, std::move(note)));
}

void CDlgMainFrameWndUI::OnNewMessages(const std::vector<MessageInfo>&) {
    // No window shows inbox messages: the window keeps none.
}

void CDlgMainFrameWndUI::SetSyncStopped(bool stopped) { m_syncStopped = stopped; }

// ---- what the callbacks post (window thread)

void CDlgMainFrameWndUI::StoreTransferStatus(const TransferStatus& status) {
    switch (status.type) {
    case 4:
        m_notice = status;
        m_idle = status.noticeCode == 0;
        break;
    // A transfer in either direction means sync is not done; only the next
    // idle notice (sent once every queue is empty) says it is again.
    case 1:
        if (status.position == status.total && status.uploadQueueLength == 1) m_upload.reset();
        else m_upload = status;
        m_idle = false;
        break;
    case 2:
        if (status.position == status.total && status.downloadQueueLength == 1) m_download.reset();
        else m_download = status;
        m_idle = false;
        break;
    default: break;
    }
    UpdateStatusText();
}

// ---- the desktop side's requests

bool CDlgMainFrameWndUI::InSyncedFolders(const std::string& path) {
    if (IsSameOrBelow(path, SyncFolder())) return true;
    LinkMap links;
    m_engine.loadLinks(links);
    for (const auto& entry : links) {
        if (!entry.second.locPath.empty() && IsSameOrBelow(path, entry.second.locPath)) return true;
    }
    return false;
}

void CDlgMainFrameWndUI::OnShellRequest(const ShellRequest::Record& request) {
    m_received = request.text;
    const ShellRequest::Parsed parsed = ShellRequest::Parse(request.code, request.text);
    switch (request.code) {
    case COPYDATA_DATA21: m_kept21 = parsed.payload; break;
    case COPYDATA_DATA22: m_kept22 = parsed.payload; break;
    case COPYDATA_DATA23: m_kept23 = parsed.payload; break;
    case COPYDATA_ADDSYNC:
    case COPYDATA_UNLINK:
        if (!parsed.payload.empty()) m_keptLink = parsed.payload;
        break;
    case COPYDATA_SENDTO: m_received = parsed.payload; break;
    default: break;
    }
    // Each request carries its own text with it, so a request that arrives
    // before the previous one is handled does not change what that one does.
    if (parsed.post != 0)
        PostToSelf(platform::WindowMessage::WithRecord(parsed.post, 0, std::make_unique<std::string>(parsed.payload)));
}

int CDlgMainFrameWndUI::RunDialog(QWidget* widget) {
    auto* dialog = static_cast<QDialog*>(widget);
    if (m_dialogHook) {
        auto hook = m_dialogHook;
        QTimer::singleShot(0, dialog, [hook, dialog] { hook(dialog); });
    }
    return dialog->exec();
}

std::string CDlgMainFrameWndUI::PostedPayload(const std::string& kept) const {
    const platform::WindowMessage* current = CurrentMessage();
    if (auto* r = current ? current->Record<std::string>() : nullptr) return *r;
    return kept;
}

void CDlgMainFrameWndUI::OnSendTo() {
    const std::string items = PostedPayload(m_received);
    if (items.empty() || g_sendToBusy.exchange(true)) return;
    SendToPicker picker(GetWidget(), SyncFolder(), items);
    if (m_dialogHook) picker.SetShownHook(m_dialogHook);
    picker.Run();
    m_received.clear();
    g_sendToBusy = false;
}

void CDlgMainFrameWndUI::OnAddSync() {
    if (g_addSyncBusy.exchange(true)) return;
    std::weak_ptr<bool> alive = m_alive;
    const std::string folder = ShellRequest::TrimTrailingSlash(PostedPayload(m_keptLink));
    if (!folder.empty()) {
        std::string name = ShellRequest::FolderName(folder);
        std::string freeName;
        bool go = true;
        if (m_engine.checkRootFolderName(name, freeName) != 1) {
            // The server root has that name already: the user picks another.
            if (QWidget* widget = GetWidget()) widget->raise();
            CChangeNameDlg dialog(GetWidget());
            dialog.SetEngine(&m_engine);
            dialog.SetTakenName(name);
            dialog.SetProposedName(freeName);
            go = RunDialog(&dialog) == QDialog::Accepted;
            if (go) name = dialog.ChosenName();
        }
        if (go && !alive.expired() && !name.empty()) m_engine.addLink(folder, RestartWanted(), std::string(), name);
    }
    // Nothing of the window is touched when it went while the dialog ran.
    if (!alive.expired()) m_keptLink.clear();
    g_addSyncBusy = false;
}

void CDlgMainFrameWndUI::OnUnlink() {
    if (g_unlinkBusy.exchange(true)) return;
    std::weak_ptr<bool> alive = m_alive;
    const std::string folder = PostedPayload(m_keptLink);
    const ShellRequest::UnlinkTarget target = ShellRequest::ResolveUnlink(folder, SyncFolder());
    if (!folder.empty() && target.ok) {
        CUnLinkDlg dialog(GetWidget());
        if (RunDialog(&dialog) == QDialog::Accepted && !alive.expired())
            m_engine.unlinkFolder(target.localPath, target.serverPath, g_unlinkDeleteRemote.load(), RestartWanted());
    }
    // Nothing of the window is touched when it went while the dialog ran.
    if (!alive.expired()) m_keptLink.clear();
    g_unlinkBusy = false;
}

void CDlgMainFrameWndUI::OnOpenWebFile() {
    std::string path = PostedPayload(m_received);
    path.erase(0, path.find_first_not_of('|') == std::string::npos ? path.size() : path.find_first_not_of('|'));
    const std::string webIp = ReadWebIp(m_iniPath);
    if (path.empty() || webIp.empty() || !InSyncedFolders(path)) return;
    WebFrontEnd::PathInfo info;
    m_engine.getWebPathInfo(path, info.isFolder, info.serverPath, info.shareId, info.ownerId);
    if (WebFrontEnd::TrimServerPath(info.serverPath).empty()) return;
    std::string token;
    m_engine.getNewToken(token);
    OpenWebPage(WebFrontEnd::FileUrl(webIp, m_profile.username, token, info));
}
