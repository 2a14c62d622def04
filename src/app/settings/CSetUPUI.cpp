/*
 * The settings window's three pages (general, sync, network) load their values from site.ini, the
 * login profile and the engine, and record which pages changed. OK or Save writes back only the
 * changed pages. A new sync folder is applied as a move: sync is stopped on the sync lane, the
 * folder is copied and compared off the window thread while a timer shows progress, then site.ini
 * takes the new folder and the program restarts. m_alive is reset in OnFinalMessage. Weak pointers
 * to it let the nested message loops notice a close, and it goes with each background job. The
 * atomic state in m_copy decides whether the window or the job removes a finished copy.
 */
#include "app/settings/CSetUPUI.h"

#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <climits>
#include <cstdlib>
#include <utility>

#include "app/mainwindow/CDlgMainFrameWndUI.h"
#include "app/settings/CDlgSYNCH.h"
#include "app/syncfolder/LogSyncFolderChange.h"
#include "app/syncfolder/SyncFolderChooser.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/ShellRegistration.h"
#include "platform/WindowRegistry.h"
#include "store/LoginProfile.h"
#include "store/LoginProfileStore.h"
#include "store/SiteConfig.h"
#include "sync/CSyncClient.h"
#include "ui/CButtonUI.h"
#include "ui/CEditUI.h"
#include "ui/COptionUI.h"
#include "ui/CProgressUI.h"
#include "ui/CTabLayoutUI.h"
#include "ui/BackgroundJobs.h"
#include "ui/desktop/FolderPicker.h"

using platform::MessageBoxHost;

namespace {

// The texts of the window's labels, captions, prompts and message boxes, in the program's
// language.
constexpr const char* kConnected = "已连接";
constexpr const char* kDisconnected = "已断开";
constexpr const char* kPromptCaption = "设置项提示";
constexpr const char* kPickTitle = "请选择一个文件夹，此文件夹下的文件将会被自动同步到存储服务器: ";
constexpr const char* kAskFolderChange = "更改目录后，重启本软件后才可以生效!是否确定更改?!";
constexpr const char* kProxyMissing = "地址或端口不能为空";
constexpr const char* kProxyOk = "成功连接到代理服务器";
constexpr const char* kProxyFailed = "连接代理服务器失败";
constexpr const char* kLoadFailed = "加载资源文件失败";
constexpr const char* kSyncNotStopped = "无法暂停同步，同步目录没有更改。";
constexpr const char* kCopyFailed =
    "复制同步目录失败（磁盘空间不足或文件无法读取），同步目录没有更改，仍使用原来的同步目录。";
constexpr const char* kFolderNotWritten = "无法保存新的同步目录，同步目录没有更改。";
constexpr const char* kSynchTitle = "选择同步映射目录";
constexpr std::uint32_t kOverlappedVisible = 0x10CF0000u;  // WS_OVERLAPPEDWINDOW | WS_VISIBLE
// The controls a folder move holds; Cancel and the close button stay.
constexpr const char* kHeldDuringMove[] = {"COMOptionUI",         "SYNOptionUI",    "NETOptionUI",
                                           "foldButtonUI",        "synYesOptionUI", "synNoOptionUI",
                                           "buttonSelectSynFold", "OKButtonUI",     "SaveButtonUI"};
constexpr int kProgressSteps = 1000;  // the progress bar's range
// While a move runs, HoldForMove's timer redraws the progress line and bar at this interval.
constexpr int kProgressRefreshMs = 200;

// A size as the progress line shows it: "512 B", "3.4 KB", "12.0 MB", "2.15 GB".
std::string SizeText(std::uint64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%" PRIu64 " B", bytes);
        return text;
    }
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // Stops at TB, so sizes beyond 1024 TB stay in TB. For example, 5368709120 bytes gives 5242880
    // KB, then 5120 MB, then 5 GB, shown as "5.00 GB". 1536 bytes gives "1.5 KB".
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    std::snprintf(text, sizeof text, unit >= 2 ? "%.2f %s" : "%.1f %s", value, units[unit]);
    return text;
}

// A decimal number as typed: leading white space and a sign allowed, digits
// up to the first other character, 0 when there are none (kept within int).
int ReadDecimal(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Saturates one past INT_MAX, so "-2147483648" and longer negatives end as INT_MIN after
        // the negation, while positives are clamped to INT_MAX below. "12abc" reads as 12 and
        // "abc" as 0.
        if (value > INT_MAX) {
            value = static_cast<long long>(INT_MAX) + 1;
            break;
        }
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<int>(value);
}

std::string ProgramFile() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Empty when the link cannot be read; SaveGeneralPage then passes an empty program path to
    // SetAutoStart.
    return ec ? std::string() : self.string();
}

// The server as the program reaches it: site.ini's address, in its HTTPS
// form (the scheme, and no longer the plain port) while HTTPS is on.
std::string ServerInUse(const std::string& iniPath) {
    // With HTTPS off, the address is shown exactly as site.ini stores it.
    if (!IsHttpsEnabled(iniPath)) return ReadWebIpRaw(iniPath);
    std::string url = ReadWebIp(iniPath);
    if (url.size() > 1 && url.back() == '/') url.pop_back();  // the "/" ReadWebIp ends it with
    return url;
}

}  // namespace

// Delegates with default Options: no pick or restart callbacks, no shared pause flag.
CSetUPUI::CSetUPUI(CSyncClient* engine, LoginProfile& profile, std::string iniPath)
    : CSetUPUI(engine, profile, std::move(iniPath), Options{}) {}

CSetUPUI::CSetUPUI(CSyncClient* engine, LoginProfile& profile, std::string iniPath, Options options)
    : ui::CXMLWnd("DlgSetting.xml", kClassName),
      m_engine(engine),
      m_profile(profile),
      m_iniPath(std::move(iniPath)),
      m_options(std::move(options)) {}

// The controls DlgSetting.xml names are made by m_callback.
ui::CControlUI* CSetUPUI::CreateControl(std::string_view className) { return m_callback.CreateControl(className); }

ui::LRESULT CSetUPUI::OnCreate() {
    const ui::LRESULT result = ui::CXMLWnd::OnCreate();
    // The window cannot be shown without its description: say so and let
    // the window go; the program and its sync run on.
    if (result == -1) platform::ShowMessageBox(kLoadFailed, "Duilib", MessageBoxHost::kOk | MessageBoxHost::kIconError);
    return result;
}

CSetUPUI::~CSetUPUI() {
    // The timer goes first, so its callback, which uses this window, cannot fire during
    // destruction. AbandonMove may run a second time after OnFinalMessage; the exchange then finds
    // Abandoned and does nothing.
    m_progressTimer.reset();
    AbandonMove();
}

void CSetUPUI::AbandonMove() {
    const std::shared_ptr<MoveCopy> copy = m_copy;
    copy->cancel.store(true);
    // The exchange settles ownership of the copy. If the job already moved Copying to Copied, the
    // copy is finished and unclaimed, and this window removes it. If the job is still copying, its
    // own compare-exchange fails and it removes the copy itself. If the state is Taken, AcceptCopy
    // has already used the copy.
    if (copy->state.exchange(MoveCopy::Abandoned) != MoveCopy::Copied) return;
    // The copy is complete and its answer, which this window will never
    // get, is on its way: the copy is removed off the window thread. The
    // main window's teardown and the program's end wait for the jobs.
    ui::BackgroundJobs::Instance().Run(ui::BackgroundJobs::Token{},
                                       [copy] { DiscardCopy(copy->to, copy->made, copy->madeByCopy); });
}

void CSetUPUI::OnFinalMessage(platform::WindowId hWnd) {
    // A closed window gets no more answers, and a move under way is given
    // up, its copy removed.
    m_alive.reset();
    m_progressTimer.reset();
    AbandonMove();
    // Sync was stopped for the move the close cut short: the main window
    // starts it again on the old folder, unless it is ending itself. Posted,
    // so the main window decides once the close (perhaps an exit's) is over.
    if (m_moving && m_syncRanBeforeMove) PostToMainWindow(WM_SYNC_START, 0);
    ui::CXMLWnd::OnFinalMessage(hWnd);
    // Deletes the window unless the owner has turned this off, as it may for a window it destroys
    // itself.
    if (m_deleteOnClose) delete this;
}

// Each control is looked up by name once. Any of them may be null when DlgSetting.xml lacks it,
// which is why every later use checks first.
void CSetUPUI::InitWindow() {
    auto& pm = GetPaintManager();
    auto option = [&](const char* name) { return dynamic_cast<ui::COptionUI*>(pm.FindControl(name)); };
    auto edit = [&](const char* name) { return dynamic_cast<ui::CEditUI*>(pm.FindControl(name)); };
    auto button = [&](const char* name) { return dynamic_cast<ui::CButtonUI*>(pm.FindControl(name)); };
    m_tabs = dynamic_cast<ui::CTabLayoutUI*>(pm.FindControl("SwitchTabLayout"));
    m_autoStartOption = option("SelectStartLoginOptionUI");
    m_httpsOption = option("SelectHttpsOptionUI");
    m_userLabel = pm.FindControl("LoginUserLabelUI");
    m_userIdLabel = pm.FindControl("UserIdLabelUI");
    m_serverText = pm.FindControl("ServerIdTextUI");
    m_connectLabel = pm.FindControl("IsConnectLabelUI");
    m_folderText = pm.FindControl("synFoldTextUI");
    m_syncYes = option("synYesOptionUI");
    m_syncNo = option("synNoOptionUI");
    m_folderButton = button("foldButtonUI");
    m_uploadEdit = edit("UploadSpeedEditUI");
    m_downloadEdit = edit("DownloadSpeedEditUI");
    m_uploadCheck = option("CheckUploadSpeedlmt");
    m_downloadCheck = option("CheckDownloadSpeedlmt");
    m_proxyCheck = option("CheckEnableProxy");
    m_proxyAddress = edit("ProxyAddress");
    m_proxyPort = edit("ProxyPort");
    m_proxyUser = edit("ProxyUsername");
    m_proxyPassword = edit("ProxyPassword");
    m_testProxyButton = button("ButtonTestProxy");
    m_okButton = button("OKButtonUI");
    m_saveButton = button("SaveButtonUI");
    m_exitButton = button("ExitButtonUI");
    m_moveProgress = pm.FindControl("MoveProgressUI");
    m_moveProgressText = pm.FindControl("MoveProgressText");
    m_moveProgressBar = dynamic_cast<ui::CProgressUI*>(pm.FindControl("MoveProgressBar"));
    if (m_moveProgress) m_moveProgress->SetVisible(false);

    // Loading selects options with the second argument false, so the loaded state counts as no
    // change. The flags are reset after loading, and Save stays disabled until a click sets a
    // flag.
    LoadGeneralPage();
    m_generalChanged = m_syncChanged = m_networkChanged = false;
    if (m_saveButton) m_saveButton->SetEnabled(false);
}

void CSetUPUI::ShowPage(int index) {
    m_page = index;
    if (m_tabs) m_tabs->SelectItem(index);
}

void CSetUPUI::Notify(ui::TNotifyUI& msg) {
    // A notice with no sender gets an empty name and matches no branch below.
    const std::string name = msg.pSender ? msg.pSender->GetName() : std::string();
    if (msg.sType == "windowinit") {
        ShowPage(0);
        return;
    }
    if (msg.sType == "selectchanged") {
        auto* option = dynamic_cast<ui::COptionUI*>(msg.pSender);
        // A deselection also reports a select change; only the newly selected tab acts. The sync
        // and network pages reload from the profile and engine every time their tab is chosen.
        if (!option || !option->IsSelected()) return;
        if (name == "COMOptionUI") ShowPage(0);
        else if (name == "SYNOptionUI") {
            ShowPage(1);
            LoadSyncPage();
        } else if (name == "NETOptionUI") {
            ShowPage(2);
            LoadNetworkPage();
        }
        return;
    }
    if (msg.sType != "click") return;

    // The folder chooser and its message boxes run nested loops, in which
    // the window may close (an exit): nothing of it is touched then.
    const std::weak_ptr<bool> alive = m_alive;
    if (name == "foldButtonUI") {
        ChooseSyncFolder();
        if (alive.expired()) return;
        // The chooser may leave the folder unchanged, but the sync page is marked changed anyway;
        // SaveSyncPage compares the shown folder itself.
        m_syncChanged = true;
    }
    if (name == "SelectStartLoginOptionUI" || name == "SelectHttpsOptionUI") m_generalChanged = true;
    if (name == "synYesOptionUI" || name == "synNoOptionUI") m_syncChanged = true;
    // A check box reports its click before it changes: its new state is
    // the opposite of the one read now.
    if (name == "CheckDownloadSpeedlmt") {
        if (m_downloadEdit && m_downloadCheck) m_downloadEdit->SetEnabled(!m_downloadCheck->IsSelected());
        m_networkChanged = true;
    }
    if (name == "CheckUploadSpeedlmt") {
        if (m_uploadEdit && m_uploadCheck) m_uploadEdit->SetEnabled(!m_uploadCheck->IsSelected());
        m_networkChanged = true;
    }
    if (name == "CheckEnableProxy") {
        if (m_proxyCheck) EnableProxyFields(!m_proxyCheck->IsSelected());
        m_networkChanged = true;
    }
    // OK saves and closes, Save saves and stays open, and Exit or the close button closes with no
    // save.
    if (name == "OKButtonUI") {
        SaveAll(true);
    } else if (name == "SaveButtonUI") {
        SaveAll(false);
    } else if (name == "ExitButtonUI" || name == "ButtonClose") {
        Close(ui::IDCANCEL);
    }
    if (name == "buttonSelectSynFold") {
        // The small window deletes itself when closed. It is made at 550 by 547 and then centred
        // over the screen.
        auto* synch = new CDlgSYNCH(m_profile);
        if (synch->Create(GetHWND(), kSynchTitle, kOverlappedVisible, 0, 0, 0, 550, 547)) synch->CenterWindow();
    }
    // Close above, or an exit during a nested loop, may have ended this window; nothing of it is
    // touched after that.
    if (alive.expired()) return;
    UpdateButtons();
    if (name == "ButtonTestProxy") TestProxy();
}

// While a move holds the window, the buttons keep their held state. Otherwise Save follows
// AnyChange, and OK is only ever enabled here, never disabled.
void CSetUPUI::UpdateButtons() {
    if (m_moving) return;  // held until the move ends
    if (AnyChange()) {
        if (m_okButton) m_okButton->SetEnabled(true);
        if (m_saveButton) m_saveButton->SetEnabled(true);
    } else if (m_saveButton) {
        m_saveButton->SetEnabled(false);
    }
}

void CSetUPUI::EnableProxyFields(bool on) {
    for (ui::CControlUI* c : std::initializer_list<ui::CControlUI*>{m_proxyAddress, m_proxyPort, m_proxyUser,
                                                                    m_proxyPassword, m_testProxyButton})
        if (c) c->SetEnabled(on);
}

// ---- general page

void CSetUPUI::LoadGeneralPage() {
    // The auto-start value is kept in m_autoStart; SaveGeneralPage overwrites it from the option.
    m_autoStart = ReadAutoStart(m_iniPath);
    if (m_autoStartOption) m_autoStartOption->Selected(m_autoStart != 0, false);
    if (m_httpsOption) m_httpsOption->Selected(IsHttpsEnabled(m_iniPath), false);
    if (m_userLabel) m_userLabel->SetText(m_profile.username);
    // With no engine, the id, server and connection labels keep what DlgSetting.xml gives them.
    if (!m_engine) return;
    std::string id;
    m_engine->getClientId(id);
    if (m_userIdLabel) m_userIdLabel->SetText(id);
    if (m_serverText) m_serverText->SetText(ServerInUse(m_iniPath));
    if (!m_connectLabel) return;
    // Whether the server answers is asked off the window thread: "…" until
    // the answer comes.
    m_connectLabel->SetText("…");
    // The job captures the engine pointer, not this window. Only the answer uses the window, and
    // m_alive goes with it.
    CSyncClient* engine = m_engine;
    ui::BackgroundJobs::Instance().Run<bool>(
        m_alive, [engine] { return engine->isServerReachable(); },
        [this](bool& reachable) {
            if (m_connectLabel) m_connectLabel->SetText(reachable ? kConnected : kDisconnected);
        });
}

void CSetUPUI::SaveGeneralPage() {
    m_autoStart = m_autoStartOption && m_autoStartOption->IsSelected() ? 1 : 0;
    // Auto-start is recorded in site.ini and in the platform's auto-start entry. The program path
    // comes from the options when it is set, else from /proc/self/exe.
    platform::WriteProfileString(siteini::kAutostart, siteini::kAutoStartKey, m_autoStart ? "1" : "0", m_iniPath);
    const std::string program = m_options.programPath.empty() ? ProgramFile() : m_options.programPath;
    platform::SetAutoStart(program, m_autoStart != 0);
    const bool https = m_httpsOption && m_httpsOption->IsSelected();
    if (m_engine) m_engine->setHttps(https);
    platform::WriteProfileString(siteini::kSystem, siteini::kHttps, https ? "1" : "0", m_iniPath);
    // Refreshed after site.ini is written, because ServerInUse reads the HTTPS flag just stored.
    if (m_serverText && m_engine) m_serverText->SetText(ServerInUse(m_iniPath));
}

// ---- saving

void CSetUPUI::SaveAll(bool close) {
    // Ignored while a move runs; the move's end decides about closing.
    if (m_moving) return;
    const std::weak_ptr<bool> alive = m_alive;
    if (m_generalChanged) SaveGeneralPage();
    if (m_networkChanged) SaveNetworkPage();
    // The sync page goes last because it can fail or start a move. The general and network pages
    // are written in either case.
    const SaveState state = m_syncChanged ? SaveSyncPage() : SaveState::Saved;
    // On failure the change flags stay set, so Save stays enabled and the window stays open to
    // retry.
    if (alive.expired() || state == SaveState::Failed) return;
    if (state == SaveState::Moving) {
        // The close asked for by OK waits for EndMove(true); a failed move keeps the window open.
        m_closeAfterMove = close;
        return;
    }
    m_generalChanged = m_syncChanged = m_networkChanged = false;
    if (close) Close(ui::IDOK);
}

// ---- network page

void CSetUPUI::LoadNetworkPage() {
    // The edits start disabled; a click on a check box enables the edit that belongs to it.
    if (m_uploadEdit) m_uploadEdit->SetEnabled(false);
    if (m_downloadEdit) m_downloadEdit->SetEnabled(false);
    if (m_options.accountHasSpeedCaps) {
        if (m_uploadCheck) m_uploadCheck->SetVisible(false);
        if (m_downloadCheck) m_downloadCheck->SetVisible(false);
    }
    EnableProxyFields(false);

    // The profile's own limits win. Only when both are 0 are the engine's asked for;
    // getSpeedLimits takes download first, then upload.
    if (m_profile.uploadSpeed > 0 || m_profile.downloadSpeed > 0) {
        m_uploadLimit = m_profile.uploadSpeed;
        m_downloadLimit = m_profile.downloadSpeed;
    } else if (m_engine) {
        m_engine->getSpeedLimits(m_downloadLimit, m_uploadLimit);
    } else {
        m_uploadLimit = m_downloadLimit = 0;
    }
    if (m_uploadEdit) m_uploadEdit->SetText(std::to_string(m_uploadLimit));
    if (m_downloadEdit) m_downloadEdit->SetText(std::to_string(m_downloadLimit));
    m_effectiveUpload = m_uploadLimit;
    m_effectiveDownload = m_downloadLimit;
    // A limit of 0 means no limit: its box is left unchecked and its edit shows "0".
    if (m_downloadCheck) m_downloadCheck->Selected(m_downloadLimit != 0, false);
    if (m_downloadLimit == 0 && m_downloadEdit) m_downloadEdit->SetText("0");
    if (m_uploadCheck) m_uploadCheck->Selected(m_uploadLimit != 0, false);
    if (m_uploadLimit == 0 && m_uploadEdit) m_uploadEdit->SetText("0");

    // A proxy counts as in use only with an address, a nonzero port and a nonzero type; ClearProxy
    // zeroes all three.
    const bool proxyOn =
        !m_profile.ProxyServerAddress.empty() && m_profile.ProxyServerPort != 0 && m_profile.ProxyType != 0;
    if (m_proxyCheck) m_proxyCheck->Selected(proxyOn, false);
    if (proxyOn) {
        if (m_proxyAddress) m_proxyAddress->SetText(m_profile.ProxyServerAddress);
        if (m_proxyPort) m_proxyPort->SetText(std::to_string(m_profile.ProxyServerPort));
        if (m_proxyUser) m_proxyUser->SetText(m_profile.ProxyUserName);
        if (m_proxyPassword) m_proxyPassword->SetText(m_profile.ProxyUserPassword);
        // A proxy in use can be edited and tested at once.
        EnableProxyFields(true);
    }
}

void CSetUPUI::SaveNetworkPage() {
    // Both values are read even for unchecked boxes, but an unchecked box passes 0, meaning no
    // limit.
    m_uploadLimit = m_uploadEdit ? ReadDecimal(m_uploadEdit->GetText()) : 0;
    m_downloadLimit = m_downloadEdit ? ReadDecimal(m_downloadEdit->GetText()) : 0;
    const int download = m_downloadCheck && m_downloadCheck->IsSelected() ? m_downloadLimit : 0;
    const int upload = m_uploadCheck && m_uploadCheck->IsSelected() ? m_uploadLimit : 0;
    ApplySpeedLimits(download, upload);

    const bool proxyOn = m_proxyCheck && m_proxyCheck->IsSelected();
    const bool filled =
        m_proxyAddress && m_proxyPort && !m_proxyAddress->GetText().empty() && !m_proxyPort->GetText().empty();
    // With the proxy box checked but the address or port empty, the proxy is neither applied nor
    // cleared, so the previous one stays.
    if (proxyOn && filled) ApplyProxy(true);
    else if (!proxyOn) ClearProxy();
    if (m_uploadEdit) m_uploadEdit->SetEnabled(false);
    if (m_downloadEdit) m_downloadEdit->SetEnabled(false);
}

void CSetUPUI::ApplySpeedLimits(int download, int upload) {
    // Only a checked limit is bounded, and the bounded value is what the engine gets. Typing 0
    // gives kMinSpeedLimit, which the edit then shows. Typing -5 reads as 4294967291 unsigned,
    // above kMaxSpeedLimit, so kMaxSpeedLimit is used, but the edit keeps "-5".
    auto bound = [](int& limit, int& passed, ui::COptionUI* check, ui::CEditUI* edit) {
        if (!check || !check->IsSelected()) return;
        const auto value = static_cast<unsigned>(limit);  // a negative entry counts as very large
        if (value <= kMinSpeedLimit) {
            limit = static_cast<int>(kMinSpeedLimit);
            passed = limit;
            if (edit) edit->SetText(std::to_string(kMinSpeedLimit));
        } else if (value > kMaxSpeedLimit) {
            limit = static_cast<int>(kMaxSpeedLimit);
            passed = limit;
        }
    };
    bound(m_uploadLimit, upload, m_uploadCheck, m_uploadEdit);
    bound(m_downloadLimit, download, m_downloadCheck, m_downloadEdit);
    if (m_engine) m_engine->setSpeedLimits(download, upload);
    m_effectiveDownload = download;
    m_effectiveUpload = upload;
    m_profile.downloadSpeed = download;
    m_profile.uploadSpeed = upload;
    // The profile is saved twice, once with each value of the third argument.
    SaveLoginProfile(m_iniPath, m_profile, true, false);
    SaveLoginProfile(m_iniPath, m_profile, false, false);
}

void CSetUPUI::ApplyProxy(bool save) {
    const std::string address = m_proxyAddress ? m_proxyAddress->GetText() : std::string();
    const int port = m_proxyPort ? ReadDecimal(m_proxyPort->GetText()) : 0;
    const std::string user = m_proxyUser ? m_proxyUser->GetText() : std::string();
    const std::string password = m_proxyPassword ? m_proxyPassword->GetText() : std::string();
    constexpr int kHttpProxy = 1;
    if (m_engine) m_engine->setProxy(address, port, kHttpProxy, user, password);
    // TestProxy passes false: the engine uses the proxy being tested, but the profile keeps its
    // old one until a save.
    if (!save) return;
    m_profile.ProxyServerAddress = address;
    m_profile.ProxyServerPort = static_cast<unsigned>(port);
    m_profile.ProxyType = kHttpProxy;
    m_profile.ProxyUserName = user;
    m_profile.ProxyUserPassword = password;
    SaveLoginProfile(m_iniPath, m_profile, true, false);
    SaveLoginProfile(m_iniPath, m_profile, false, false);
}

void CSetUPUI::ClearProxy() {
    // Type 0 is what LoadNetworkPage reads as no proxy.
    if (m_engine) m_engine->setProxy("", 0, 0, "", "");
    m_profile.ProxyServerAddress.clear();
    m_profile.ProxyServerPort = 0;
    m_profile.ProxyType = 0;
    m_profile.ProxyUserName.clear();
    m_profile.ProxyUserPassword.clear();
    SaveLoginProfile(m_iniPath, m_profile, true, false);
    SaveLoginProfile(m_iniPath, m_profile, false, false);
}

void CSetUPUI::TestProxy() {
    // Address and port must both be typed; user and password may be empty.
    if (!m_proxyAddress || !m_proxyPort || m_proxyAddress->GetText().empty() || m_proxyPort->GetText().empty()) {
        platform::ShowMessageBox(kProxyMissing, "");
        return;
    }
    ApplyProxy(false);
    if (!m_engine) {
        platform::ShowMessageBox(kProxyFailed, "");
        return;
    }
    // The test asks the server through the proxy, off the window thread;
    // the button waits for the answer.
    ui::CControlUI* button = m_testProxyButton;
    if (button) button->SetEnabled(false);
    m_testingProxy = true;
    CSyncClient* engine = m_engine;
    ui::BackgroundJobs::Instance().Run<bool>(
        m_alive, [engine] { return engine->testConnection(); },
        [this, button](bool& ok) {
            m_testingProxy = false;
            if (button) button->SetEnabled(true);
            platform::ShowMessageBox(ok ? kProxyOk : kProxyFailed, "");
        });
}

// ---- sync page

bool CSetUPUI::PausedFlag() const { return m_options.syncPaused ? m_options.syncPaused->load() : m_ownPaused.load(); }

void CSetUPUI::SetPausedFlag(bool paused) {
    // The shared flag from the options, when given, is the one the main window also uses;
    // otherwise the window keeps its own.
    if (m_options.syncPaused) m_options.syncPaused->store(paused);
    else m_ownPaused.store(paused);
}

bool CSetUPUI::SendToMainWindow(unsigned msg) {
    auto& registry = platform::WindowRegistry::Instance();
    const platform::WindowId main = registry.FindWindow(kMainWindowClass);
    // False when no window of the main window's class is registered; callers then act on the
    // engine themselves or do nothing.
    if (main == 0) return false;
    platform::WindowMessage message;
    message.msg = msg;
    registry.Send(main, std::move(message));
    return true;
}

void CSetUPUI::PostToMainWindow(unsigned msg, std::uintptr_t wParam) {
    auto& registry = platform::WindowRegistry::Instance();
    if (const platform::WindowId main = registry.FindWindow(kMainWindowClass)) {
        platform::WindowMessage message;
        message.msg = msg;
        message.wParam = wParam;
        registry.Post(main, std::move(message));
    }
}

bool CSetUPUI::EngineStarted() const { return m_engine && m_engine->isStarted(); }

void CSetUPUI::LoadSyncPage() {
    // Before and after both start at the profile's folder, so an unchanged page saves as no move.
    m_folderBefore = m_folderAfter = m_profile.cache_dir;
    if (m_folderText) m_folderText->SetText(m_folderBefore);
    if (PausedFlag()) {
        if (m_syncNo) m_syncNo->Selected(true, false);
    } else if (m_syncYes) {
        m_syncYes->Selected(true, false);
    }
}

void CSetUPUI::ChooseSyncFolder() {
    const std::string initial = m_folderText ? m_folderText->GetText() : m_folderBefore;
    std::string chosen;
    bool picked = false;
    // The options' pick callback, when set, replaces the desktop folder picker.
    if (m_options.pickFolder) {
        picked = m_options.pickFolder(initial, kPickTitle, chosen);
    } else {
        FolderPicker picker(GetWidget());
        picker.SetInitialFolder(initial);
        picked = picker.Browse(kPickTitle);
        if (picked) chosen = picker.GetPath();
    }
    if (picked) {
        // A folder with content of its own gets a new sub-folder, so the
        // copy never mixes with (or replaces) files already there.
        m_folderAfter = chosen == m_folderBefore ? chosen : SyncFolderChooser::FolderForChoice(chosen);
        if (m_folderAfter != m_folderBefore) {
            // An empty answer means the new folder is acceptable; any text is the reason shown to
            // the user.
            const std::string why = CheckNewSyncFolder(m_folderBefore, m_folderAfter);
            if (!why.empty()) {
                platform::ShowMessageBox(GetHWND(), why, kPromptCaption,
                                         MessageBoxHost::kOk | MessageBoxHost::kIconError);
                m_folderAfter = m_folderBefore;
            } else if (platform::ShowMessageBox(GetHWND(), kAskFolderChange, kPromptCaption,
                                                MessageBoxHost::kYesNo | MessageBoxHost::kIconQuestion) !=
                       MessageBoxHost::kIdYes) {
                m_folderAfter = m_folderBefore;
            }
        }
    }
    // When nothing was picked, or the user declined, the text shows m_folderAfter, which was reset
    // to the old folder or kept its earlier value.
    if (m_folderText) m_folderText->SetText(m_folderAfter);
}

void CSetUPUI::RestoreFolderText() {
    m_folderAfter = m_folderBefore;
    if (m_folderText) m_folderText->SetText(m_folderBefore);
}

bool CSetUPUI::FolderChangeFailed(const std::string& text) {
    const std::weak_ptr<bool> alive = m_alive;
    platform::ShowMessageBox(GetHWND(), text, kPromptCaption, MessageBoxHost::kOk | MessageBoxHost::kIconError);
    // False when the window closed while the message box was open; nothing of it is touched then.
    if (alive.expired()) return false;
    RestoreFolderText();
    return true;
}

void CSetUPUI::ResumeSyncAfterFailedMove(bool wasRunning) {
    // Acts only when sync ran before the move and is not running now. The main window restarts it
    // when one exists. Without one, the engine is started by a job on the sync lane, behind any
    // stop still queued there.
    if (!wasRunning || EngineStarted()) return;
    if (SendToMainWindow(WM_SYNC_START) || !m_engine) return;
    CSyncClient* engine = m_engine;
    ui::BackgroundJobs::Instance().Run(
        m_alive, [engine] { engine->startSync(); }, {}, CDlgMainFrameWndUI::kSyncLane);
}

CSetUPUI::SaveState CSetUPUI::SaveSyncPage() {
    // Compared with what the folder label shows, not with m_folderAfter, so a folder picked and
    // then declined counts as unchanged.
    const std::string shown = m_folderText ? m_folderText->GetText() : m_folderBefore;
    if (shown == m_folderBefore) {
        ApplySyncSwitch();
        return SaveState::Saved;
    }
    m_folderAfter = shown;
    // Checked again at save time, since the folders can have changed on disk since the choice.
    const std::string why = CheckNewSyncFolder(m_folderBefore, m_folderAfter);
    if (!why.empty()) {
        FolderChangeFailed(why);
        return SaveState::Failed;
    }
    StartMove();
    return SaveState::Moving;
}

std::string CSetUPUI::MoveProgressText(const MoveProgress& progress) {
    switch (progress.step.load()) {
    case MoveProgress::Stopping: return "正在暂停同步……";
    case MoveProgress::Counting: return "正在统计要复制的文件……";
    case MoveProgress::Copying:
        return "正在复制：" + SizeText(progress.bytesDone.load()) + " / " + SizeText(progress.bytesTotal.load()) +
               "（" + std::to_string(progress.filesDone.load()) + " / " + std::to_string(progress.filesTotal.load()) +
               " 个文件）";
    // Covers Comparing and any later step.
    default:
        return "正在核对副本：" + SizeText(progress.bytesDone.load()) + " / " + SizeText(progress.bytesTotal.load());
    }
}

void CSetUPUI::ShowMoveProgress() {
    const MoveProgress& progress = m_copy->progress;
    if (m_moveProgressText) m_moveProgressText->SetText(MoveProgressText(progress));
    if (!m_moveProgressBar) return;
    // The copy and its comparison each fill half of the bar.
    const int step = progress.step.load();
    const std::uint64_t total = progress.bytesTotal.load();
    // done is clamped to total. With no total, the share counts as complete. For example, 300 of
    // 1000 bytes shows 150 of 1000 while copying and 650 while comparing; Stopping and Counting
    // show 0.
    const std::uint64_t done = std::min(progress.bytesDone.load(), total);
    const double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    double value = 0;
    if (step == MoveProgress::Copying) value = share / 2;
    else if (step == MoveProgress::Comparing) value = 0.5 + share / 2;
    m_moveProgressBar->SetValue(static_cast<int>(value * kProgressSteps));
}

void CSetUPUI::HoldForMove(bool hold) {
    for (const char* name : kHeldDuringMove)
        if (ui::CControlUI* control = GetPaintManager().FindControl(name)) control->SetEnabled(!hold);
    if (QWidget* widget = GetWidget()) {
        // Busy, but Cancel can still be clicked.
        if (hold) widget->setCursor(Qt::BusyCursor);
        else widget->unsetCursor();
    }
    if (m_moveProgress) m_moveProgress->SetVisible(hold);
    if (!hold) {
        // Dropping the timer stops the redraws; a new timer is made for each hold.
        m_progressTimer.reset();
        return;
    }
    if (m_moveProgressBar) m_moveProgressBar->SetMaxValue(kProgressSteps);
    ShowMoveProgress();
    m_progressTimer = std::make_unique<QTimer>();
    QObject::connect(m_progressTimer.get(), &QTimer::timeout, [this] { ShowMoveProgress(); });
    m_progressTimer->start(kProgressRefreshMs);
}

void CSetUPUI::StartMove() {
    // The window is held until the move ends, on the sync page, where the
    // progress shows; it goes on drawing, and Cancel gives the move up.
    m_moving = true;
    // A fresh copy object for each move, so the state and progress of an earlier move never carry
    // over.
    m_copy = std::make_shared<MoveCopy>();
    if (m_page != 1) {
        if (auto* tab = dynamic_cast<ui::COptionUI*>(GetPaintManager().FindControl("SYNOptionUI")))
            tab->Selected(true, false);
        ShowPage(1);
    }
    HoldForMove(true);
    // Nothing may write the folder or its database while it is copied: the
    // copy starts once the stop is over. The main window queues its stop on
    // the sync lane, so an empty job behind it ends with it.
    m_syncRanBeforeMove = EngineStarted();
    std::function<void()> stop;
    // When a main window received the stop, the job is empty: queued on the same lane, it finishes
    // after that stop. Without a main window, the job stops the engine itself, and only if sync
    // was running.
    if (!SendToMainWindow(WM_SYNC_STOP) && m_syncRanBeforeMove) {
        CSyncClient* engine = m_engine;
        stop = [engine] { engine->stopSync(); };
    }
    ui::BackgroundJobs::Instance().Run(
        m_alive, std::move(stop), [this] { CopyAfterStop(); }, CDlgMainFrameWndUI::kSyncLane);
}

void CSetUPUI::CopyAfterStop() {
    // The stop did not take: the copy never starts, sync is restarted if it had run, and the old
    // folder stays.
    if (EngineStarted()) {
        ResumeSyncAfterFailedMove(m_syncRanBeforeMove);
        EndMove(false);
        FolderChangeFailed(kSyncNotStopped);
        return;
    }
    std::error_code error;
    // The move's copy object was made when the move began; the job is the
    // first to share it.
    const std::shared_ptr<MoveCopy> copy = m_copy;
    copy->from = m_folderBefore;
    copy->to = m_folderAfter;
    // Records whether the target did not exist before the copy, so DiscardCopy knows what to
    // remove. symlink_status counts even a dangling link as existing.
    copy->madeByCopy = !std::filesystem::exists(std::filesystem::symlink_status(m_folderAfter, error));
    // A sync folder can be large: the copy and its comparison run off the
    // window thread, with copies of what they need.
    ui::BackgroundJobs::Instance().Run<bool>(
        m_alive,
        [copy, options = m_options] {
            if (!CopySyncFolder(copy->from, copy->to, options, copy->cancel, copy->made, &copy->progress)) return false;
            int copying = MoveCopy::Copying;
            // Only when the state is still Copying does the copy pass to the window. Otherwise
            // AbandonMove has already marked it Abandoned.
            if (copy->state.compare_exchange_strong(copying, MoveCopy::Copied)) return true;
            // The window went after the copy's last look at `cancel`:
            // nothing will take the copy.
            DiscardCopy(copy->to, copy->made, copy->madeByCopy);
            return false;
        },
        [this](bool& copied) { AcceptCopy(copied); });
}

void CSetUPUI::AcceptCopy(bool copied) {
    if (!copied) {
        ResumeSyncAfterFailedMove(m_syncRanBeforeMove);
        EndMove(false);
        FolderChangeFailed(kCopyFailed);
        return;
    }
    // From here on the copy is this window's to use or to remove.
    m_copy->state.store(MoveCopy::Taken);
    // Both the current entry and the user's own entry must report 1. If either fails, both go back
    // to the old folder and the copy is removed; the old folder itself is never touched.
    const bool written = WriteCacheDir(m_iniPath, siteini::kCurrent, m_folderAfter) == 1 &&
                         WriteCacheDir(m_iniPath, m_profile.username, m_folderAfter) == 1;
    if (!written) {
        WriteCacheDir(m_iniPath, siteini::kCurrent, m_folderBefore);
        WriteCacheDir(m_iniPath, m_profile.username, m_folderBefore);
        DiscardCopy(m_copy->to, m_copy->made, m_copy->madeByCopy);
        ResumeSyncAfterFailedMove(m_syncRanBeforeMove);
        EndMove(false);
        FolderChangeFailed(kFolderNotWritten);
        return;
    }
    m_profile.cache_dir = m_folderAfter;
    LogSyncFolderChange(m_folderBefore, m_folderAfter, m_profile.username);
    // site.ini is marked so the next start knows the folder was changed for a restart.
    platform::WriteProfileString(siteini::kSystem, siteini::kSetFolderRestart, "1", m_iniPath);
    m_folderBefore = m_folderAfter;
    // The program restarts on the new folder; nothing may start the engine
    // on the old one meanwhile, so only the user's wish is kept.
    SetPausedFlag(!(m_syncYes && m_syncYes->IsSelected()));
    if (m_options.restartAfterFolderChange) {
        m_options.restartAfterFolderChange();
    } else {
        // Without a restart callback, the main window logs out with wParam 1, which skips the
        // confirmation.
        PostToMainWindow(WM_MENU_LOGOUT, 1);
    }
    EndMove(true);
}

void CSetUPUI::EndMove(bool saved) {
    m_moving = false;
    HoldForMove(false);
    if (saved) {
        m_generalChanged = m_syncChanged = m_networkChanged = false;
        // After a saved move, the flags are cleared and a close that OK asked for happens now; a
        // failed move leaves the window open.
        if (m_closeAfterMove) Close(ui::IDOK);
    }
    m_closeAfterMove = false;
    UpdateButtons();
}

bool CSetUPUI::ApplySyncSwitch() {
    const bool paused = !(m_syncYes && m_syncYes->IsSelected());
    const bool wasPaused = PausedFlag();
    // What the user asked decides; the engine's own state (not the
    // connection) decides whether a stop or a start is still to be sent.
    const bool running = m_engine ? EngineStarted() : !wasPaused;
    SetPausedFlag(paused);
    const bool changed = paused != wasPaused;
    // A stop is sent when pausing while the engine runs, or when the flag changed even with the
    // engine stopped. The flag is set first, so the main window sees the user's choice.
    if (paused && (running || changed)) {
        SendToMainWindow(WM_SYNC_STOP);
        return true;
    }
    // A start is sent only when resuming a paused flag with the engine stopped. Resuming while the
    // flag was already clear sends nothing. The result tells whether a message was sent.
    if (!paused && !running && changed) {
        SendToMainWindow(WM_SYNC_START);
        return true;
    }
    return false;
}
