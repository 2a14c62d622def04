// The main window's side of the engine and of the desktop: starting sync,
// the engine's callbacks and the desktop side's requests.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/start/AppFlags.h"
#include "app/shell/CChangeNameDlg.h"
#include "app/mainwindow/CDlgMainFrameWndUI.h"
#include "app/mainwindow/CDlgMainPageUI.h"
#include "app/shell/CUnLinkDlg.h"
#include "app/mainwindow/MainWindowFlags.h"
#include "app/mainwindow/MainWindowMessages.h"
#include "app/mainwindow/WebFrontEnd.h"
#include "net/UserInfo.h"
#include "platform/MessageBox.h"
#include "platform/ShellRegistration.h"
#include "platform/Trace.h"
#include "store/HelperPaths.h"
#include "store/LinkInfo.h"
#include "store/LoginProfile.h"
#include "store/LoginProfileStore.h"
#include "store/SiteConfig.h"
#include "sync/CSyncClient.h"
#include "ui/BackgroundJobs.h"
#include "ui/desktop/DesktopOpen.h"
#include "ui/desktop/SendToPicker.h"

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

    m_syncStopped = false;
    // The engine starts off the window thread; forwarding goes on once it
    // runs, unless a stop was asked meanwhile (that one switched it off).
    const std::uint64_t request = ++m_syncRequest;
    SwitchSync(true, [this, request] {
        // The host joins a posting thread that is still ending before it
        // decides, so a quick resume always ends with forwarding on.
        if (request == m_syncRequest && m_watch) m_watch->startForwarding();
    });

    // The account read at the login is the session's; only when none was
    // read is it asked for, away from the window thread.
    UserInfo account;
    if (m_engine.knownAccountInfo(account)) {
        ApplyAccountCaps(&account);
    } else {
        CSyncClient* engine = &m_engine;
        ui::BackgroundJobs::Instance().Run<std::optional<UserInfo>>(
            m_jobsToken,
            [engine]() -> std::optional<UserInfo> {
                UserInfo read;
                if (!engine->getAccountInfo(read)) return std::nullopt;
                return read;
            },
            [this](std::optional<UserInfo>& read) { ApplyAccountCaps(read ? &*read : nullptr); });
    }
}

void CDlgMainFrameWndUI::BeginWait() {
    if (m_waits++ == 0) QApplication::setOverrideCursor(Qt::BusyCursor);
}

void CDlgMainFrameWndUI::EndWait() {
    if (m_waits > 0 && --m_waits == 0) QApplication::restoreOverrideCursor();
}

void CDlgMainFrameWndUI::SwitchSync(bool start, std::function<void()> after) {
    ++m_syncSwitches;
    BeginWait();
    CSyncClient* engine = &m_engine;
    UitTransportInfo* listener = this;
    const std::string folder = SyncFolder();
    std::function<void()> work;
    if (start) {
        work = [engine, listener, folder] {
            if (engine->isStarted()) return;
            engine->setSyncRoot(folder);
            engine->setCallback(listener);
            engine->startSync();
        };
    } else {
        work = [engine] {
            if (engine->isStarted()) engine->stopSync();
        };
    }
    ui::BackgroundJobs::Instance().Run(
        m_jobsToken, std::move(work),
        [this, after = std::move(after)] {
            SyncSwitchDone();
            if (after) after();
        },
        kSyncLane);
}

void CDlgMainFrameWndUI::SyncSwitchDone() {
    if (m_syncSwitches > 0) --m_syncSwitches;
    EndWait();
    UpdateStatusText();
}

void CDlgMainFrameWndUI::ApplyAccountCaps(const UserInfo* account) {
    if (account && (account->uploadTrafficLimit > 0 || account->downloadTrafficLimit > 0)) {
        g_accountHasSpeedCaps = true;
        m_profile.uploadSpeed = account->uploadTrafficLimit > 0 ? CapToKb(account->uploadTrafficLimit) : 0;
        m_profile.downloadSpeed = account->downloadTrafficLimit > 0 ? CapToKb(account->downloadTrafficLimit) : 0;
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
    case 4: {
        const bool wasIdle = m_idle;
        m_notice = status;
        m_idle = status.noticeCode == 0;
        // The transfers have ended: the used space is read again.
        if (m_idle && !wasIdle && m_mainPage) m_mainPage->Refresh();
        break;
    }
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
    const std::string folder = ShellRequest::TrimTrailingSlash(PostedPayload(m_keptLink));
    if (folder.empty()) {
        m_keptLink.clear();
        g_addSyncBusy = false;
        return;
    }
    // Whether the server root has the name already is asked off the window
    // thread; the rest follows with the answer.
    const std::string name = ShellRequest::FolderName(folder);
    BeginWait();
    RootFolderNameCheck::Start(m_jobsToken, &m_engine, name,
                               [this, folder, name](const RootFolderNameCheck::Answer& answer) {
                                   EndWait();
                                   AddSyncWithName(folder, name, answer);
                               });
}

void CDlgMainFrameWndUI::AddSyncWithName(const std::string& folder, std::string name,
                                         const RootFolderNameCheck::Answer& nameCheck) {
    std::weak_ptr<bool> alive = m_alive;
    bool go = true;
    if (nameCheck.kind == RootFolderNameCheck::Answer::Kind::kUnknown) {
        // Whether the name is taken is not known: nothing is added, and the
        // user is not told that the name is taken.
        platform::ShowMessageBox(GetHWND(), "网络故障", "Tavlo", platform::MessageBoxHost::kIconError);
        go = false;
    } else if (nameCheck.kind == RootFolderNameCheck::Answer::Kind::kTaken) {
        // The server root has that name already: the user picks another.
        if (QWidget* widget = GetWidget()) widget->raise();
        CChangeNameDlg dialog(GetWidget());
        dialog.SetEngine(&m_engine);
        dialog.SetTakenName(name);
        dialog.SetProposedName(nameCheck.freeName);
        go = RunDialog(&dialog) == QDialog::Accepted;
        if (go) name = dialog.ChosenName();
    }
    // Nothing of the window is touched when it went while the dialog ran.
    if (alive.expired()) {
        g_addSyncBusy = false;
        return;
    }
    if (!go || name.empty()) {
        m_keptLink.clear();
        g_addSyncBusy = false;
        return;
    }
    // The link is made on the server and restarts a running engine: it
    // runs with the starts and stops, off the window thread.
    CSyncClient* engine = &m_engine;
    const bool restart = RestartWanted();
    BeginWait();
    ui::BackgroundJobs::Instance().Run(
        m_jobsToken, [engine, folder, restart, name] { engine->addLink(folder, restart, std::string(), name); },
        [this] {
            EndWait();
            m_keptLink.clear();
            g_addSyncBusy = false;
        },
        kSyncLane);
}

void CDlgMainFrameWndUI::OnUnlink() {
    if (g_unlinkBusy.exchange(true)) return;
    std::weak_ptr<bool> alive = m_alive;
    const std::string folder = PostedPayload(m_keptLink);
    const ShellRequest::UnlinkTarget target = ShellRequest::ResolveUnlink(folder, SyncFolder());
    if (!folder.empty() && target.ok) {
        CUnLinkDlg dialog(GetWidget());
        if (RunDialog(&dialog) == QDialog::Accepted && !alive.expired()) {
            // The unlink may delete on the server and restarts a running
            // engine: it runs with the starts and stops, off the window
            // thread.
            CSyncClient* engine = &m_engine;
            const bool deleteRemote = g_unlinkDeleteRemote.load();
            const bool restart = RestartWanted();
            BeginWait();
            ui::BackgroundJobs::Instance().Run(
                m_jobsToken,
                [engine, target, deleteRemote, restart] {
                    engine->unlinkFolder(target.localPath, target.serverPath, deleteRemote, restart);
                },
                [this] {
                    EndWait();
                    m_keptLink.clear();
                    g_unlinkBusy = false;
                },
                kSyncLane);
            return;
        }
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
    // The file's place on the server and a new token are asked off the
    // window thread; the page opens with the answer.
    struct Answer {
        WebFrontEnd::PathInfo info;
        std::string token;
    };
    CSyncClient* engine = &m_engine;
    BeginWait();
    ui::BackgroundJobs::Instance().Run<Answer>(
        m_jobsToken,
        [engine, path] {
            Answer answer;
            engine->getWebPathInfo(path, answer.info.isFolder, answer.info.serverPath, answer.info.shareId,
                                   answer.info.ownerId);
            if (!WebFrontEnd::TrimServerPath(answer.info.serverPath).empty()) engine->getNewToken(answer.token);
            return answer;
        },
        [this, webIp](Answer& answer) {
            EndWait();
            if (WebFrontEnd::TrimServerPath(answer.info.serverPath).empty()) return;
            OpenWebPage(WebFrontEnd::FileUrl(webIp, m_profile.username, answer.token, answer.info));
        });
}
