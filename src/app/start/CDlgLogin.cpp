#include "app/start/CDlgLogin.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <filesystem>

#include "app/start/AppFlags.h"
#include "app/start/CDlgUserEnterIPUI.h"
#include "app/syncfolder/CSetFolderDlg.h"
#include "app/start/HostIdentity.h"
#include "app/start/LoginTaskQueue.h"
#include "app/start/ServerVersion.h"
#include "net/ResultCodes.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolders.h"
#include "store/LoginProfileStore.h"
#include "store/SiteConfig.h"
#include "store/UrlHelpers.h"
#include "sync/CSyncClient.h"
#include "ui/MainThreadCall.h"
#include "ui/desktop/ProgramIcon.h"
#include "ui/SkinButton.h"
#include "ui/SkinCheckBox.h"
#include "ui/SkinnedWindow.h"

namespace {

bool PasswordRefused(int result) { return result == SERVER_WRONG_USER || result == SERVER_WRONG_PASSWORD; }

}  // namespace

CDlgLogin::CDlgLogin(CSyncClient& engine, LoginSession& session, std::string iniPath, LoginTaskQueue& queue,
                     QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_engine(engine),
      m_session(session),
      m_iniPath(std::move(iniPath)),
      m_queue(queue),
      m_clock([] { return std::chrono::steady_clock::now(); }) {
    setObjectName("CDlgLogin");
    setWindowModality(Qt::ApplicationModal);
    // A login window closed before this one stopped the engine's login
    // requests; this one's may run.
    m_engine.resumeLogin();
    BuildControls();
    OnInitDialog();
}

CDlgLogin::~CDlgLogin() {
    // No job of this dialog may run on after it.
    EndDialog(kIdCancel);
    m_queue.Forget(this);
}

void CDlgLogin::BuildControls() {
    // A frameless window on its own background: a blue band with the mark
    // and the product's name, the account boxes on the white body below.
    new ui::SkinnedWindow(this, "skins/login/bk.png", QSize(kWidth, kHeight));
    setStyleSheet(ui::SkinnedWindow::EditStyle());

    auto* title = new QLabel(QString::fromUtf8("Tavlo企业网盘"), this);
    title->setObjectName("title");
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    title->setGeometry(96, 32, 260, 36);

    auto* minimise = ui::MakeCaptionButton(this, "1008", QString::fromUtf8("最小化"), "skins/login/MinimizeNormal.png",
                                           "skins/login/MinimizeMove.png", QRect(kWidth - 64, 6, 28, 24));
    auto* close = ui::MakeCaptionButton(this, "1007", QString::fromUtf8("关闭"), "skins/login/CloseWindowNormal.png",
                                        "skins/login/CloseWindow.png", QRect(kWidth - 34, 6, 28, 24));

    const QColor labelColour(0x33, 0x40, 0x4d);
    auto caption = [&](const char* text, int y) {
        auto* label = new QLabel(QString::fromUtf8(text), this);
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QStringLiteral("color: #33404d; background: transparent;"));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setGeometry(40, y, 84, 32);
    };
    caption("用户名：", 118);
    caption("密码：", 160);
    m_user = new QLineEdit(this);
    m_user->setObjectName("1000");
    m_user->setPlaceholderText(QString::fromUtf8("请输入用户名"));
    m_user->setGeometry(130, 118, 285, 32);
    m_password = new QLineEdit(this);
    m_password->setObjectName("1002");
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QString::fromUtf8("请输入密码"));
    m_password->setGeometry(130, 160, 285, 32);
    m_domain = new QLineEdit(this);
    m_domain->setObjectName("1003");
    m_domain->hide();

    auto* save = new ui::SkinCheckBox(QString::fromUtf8("是否保存密码"), this);
    save->SetImages("skins/login/savepassword1.png", "skins/login/savepassword2.png");
    save->SetTextColor(labelColour);
    save->setGeometry(130, 202, 130, 22);
    m_saveBox = save;
    m_saveBox->setObjectName("1005");
    auto* autoLogin = new ui::SkinCheckBox(QString::fromUtf8("是否自动登陆"), this);
    autoLogin->SetImages("skins/login/AutoLogin1.png", "skins/login/AutoLogin2.png");
    autoLogin->SetTextColor(labelColour);
    autoLogin->setGeometry(280, 202, 135, 22);
    m_autoBox = autoLogin;
    m_autoBox->setObjectName("1006");

    auto* login = new ui::SkinButton(QString::fromUtf8("登 录"), this);
    login->SetImages("skins/login/LoginNormal.png", "skins/login/LoginMove.png");
    login->setGeometry(130, 236, 110, 32);
    m_loginButton = login;
    m_loginButton->setObjectName("1009");
    auto* server = new ui::SkinButton(QString::fromUtf8("服务器"), this);
    server->SetImages("skins/login/SetNormal.png", "skins/login/SetMove.png");
    server->SetTextColor(labelColour);
    server->setGeometry(kServerButton);
    m_serverButton = server;
    m_serverButton->setObjectName("1011");
    auto* cancel = new ui::SkinButton(QString::fromUtf8("取 消"), this);
    cancel->SetImages("skins/login/CancelNormal.png", "skins/login/CancelMove.png");
    cancel->SetTextColor(labelColour);
    cancel->setGeometry(kCancelButton);
    m_cancelButton = cancel;
    m_cancelButton->setObjectName("1010");
    setTabOrder(m_user, m_password);
    setTabOrder(m_password, m_saveBox);
    setTabOrder(m_saveBox, m_autoBox);
    setTabOrder(m_autoBox, m_loginButton);

    connect(m_saveBox, &QCheckBox::clicked, this, [this](bool on) { m_savePassword = on ? 1 : 0; });
    connect(m_autoBox, &QCheckBox::clicked, this, [this](bool on) {
        m_autoLogin = on ? 1 : 0;
        // Logging in by itself needs the saved password.
        if (on && !m_savePassword) {
            m_savePassword = 1;
            m_saveBox->setChecked(true);
        }
    });
    connect(close, &QPushButton::clicked, this, [this] { OnClose(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { OnClose(); });
    connect(minimise, &QPushButton::clicked, this, [this] { showMinimized(); });
    connect(m_loginButton, &QPushButton::clicked, this, [this] { OnLogin(); });
    connect(m_serverButton, &QPushButton::clicked, this, [this] { OnServerAddress(); });
}

void CDlgLogin::StartUpdater() {
    // The updater is a program of its own; it is started only when it is
    // installed beside this one.
    const std::string updater = platform::ExecutableFolder() + "/UIFenwixUpdater";
    std::error_code error;
    if (std::filesystem::is_regular_file(updater, error)) QProcess::startDetached(QString::fromStdString(updater), {});
}

void CDlgLogin::OnInitDialog() {
    setWindowTitle(QString::fromUtf8("Tavlo企业网盘-登陆"));
    setWindowIcon(ui::ProgramIcon(kIconId));
    StartUpdater();

    LoadLoginProfile(m_iniPath, m_loaded, true);
    ApplyServerUrls();
    m_session.dialogCopy = m_loaded;
    m_savePassword = m_loaded.save_pass;
    m_saveBox->setChecked(m_savePassword != 0);
    m_password->setText(m_savePassword ? QString::fromStdString(m_loaded.password) : QString());
    // The box shows what site.ini holds. The dialog is shown with auto-login
    // on only after an auto-login failed (a changed password, a server out
    // of reach); the login the user makes then saves what the box shows,
    // so a failure alone never turns auto-login off.
    m_autoLogin = m_loaded.auto_login != 0 ? 1 : 0;
    m_autoBox->setChecked(m_autoLogin != 0);

    m_user->setText(QString::fromStdString(m_loaded.username));
    if (m_loaded.logindomain.empty()) {
        m_loaded.logindomain = GetUrlHost(ReadIpServer(m_iniPath));
        m_session.dialogCopy.logindomain = m_loaded.logindomain;
    }
    m_domain->setText(QString::fromStdString(m_loaded.logindomain));

    ShowServerButton();
    (m_user->text().isEmpty() ? m_user : m_password)->setFocus();
}

bool CDlgLogin::HasServerAddress() const { return !ReadIpServer(m_iniPath).empty(); }

void CDlgLogin::ShowServerButton() {
    // The server address can be changed only where the site allows it, or
    // while none is set (a first start); without the button, the cancel
    // button takes its place.
    const bool onsite = platform::GetProfileInt(siteini::kSystem, siteini::kOnsite, 0, m_iniPath) != 0;
    const bool shown = onsite || !HasServerAddress();
    m_serverButton->setVisible(shown);
    m_cancelButton->setGeometry(shown ? kCancelButton : kServerButton.adjusted(-12, 0, 0, 0));
}

void CDlgLogin::ApplyServerUrls() {
    const std::string server = ReadIpServer(m_iniPath);
    m_engine.setServers(server + "/user.action", server + "/file.action", server + "/shared.action",
                        server + "/shareGroup.action");
    m_engine.setMessageEndpoint(server + "/message.action");
}

int CDlgLogin::DoModal() {
    if (m_ended.load()) return m_result;
    // Without a server address an auto-login could only fail: the user
    // sets the address first.
    if (m_loaded.auto_login && HasServerAddress()) {
        // Logs in without showing itself; shown only when that fails.
        m_autoPending.store(true);
        m_autoStart = m_clock();
        m_loginButton->setEnabled(false);
        m_queue.Push({LoginJob::kAutoLogin, this});
    } else {
        ui::SkinnedWindow::Centre(this);
        show();
        raise();
        activateWindow();
    }
    QEventLoop loop;
    m_loop = &loop;
    if (!m_ended.load()) loop.exec();
    m_loop = nullptr;
    return m_result;
}

void CDlgLogin::EndDialog(int code) {
    if (m_ended.exchange(true)) return;
    // Closed while the server is asked (a cancel, an exit): the request
    // ends now, so the job ends and the program with it, however long the
    // server would hold it.
    if (code != kIdOk) m_engine.cancelLogin();
    m_result = code;
    m_autoPending.store(false);
    hide();
    if (m_loop) m_loop->quit();
}

void CDlgLogin::OnClose() { EndDialog(kIdCancel); }

void CDlgLogin::RestoreDialog() {
    m_autoPending.store(false);
    ui::SkinnedWindow::Centre(this);
    show();
    raise();
    activateWindow();
    m_loginButton->setEnabled(true);
}

void CDlgLogin::OnMain(const std::function<void()>& call) {
    // The window thread runs the call while this thread waits. The empty
    // critical sections hand the data over in both directions in a form
    // that race checkers see as well (the queued call's own wait is
    // invisible to them).
    { std::lock_guard<std::mutex> handover(m_handover); }
    RunOnMainThread([&] {
        { std::lock_guard<std::mutex> handover(m_handover); }
        if (!m_ended.load()) call();
        { std::lock_guard<std::mutex> handover(m_handover); }
    });
    { std::lock_guard<std::mutex> handover(m_handover); }
}

void CDlgLogin::ShowMessage(const std::string& text, unsigned style) {
    if (m_ended.load()) return;
    platform::ShowMessageBox(text, "Tavlo", style);
}

std::string CDlgLogin::FailureMessage(const Attempt& attempt) {
    if (attempt.versionTooOld)
        return "服务器版本" + attempt.serverVersion + "过低，本客户端需要" + CSyncClient::clientVersion() +
               "或更高版本的服务器。请联系管理员升级服务器。";
    if (PasswordRefused(attempt.result)) return "用户名或密码错误";
    return "网络故障";
}

void CDlgLogin::OnLogin() {
    if (!m_loginButton->isEnabled()) return;  // a login is under way
    // Nothing can be sent before the server is known: the user is asked
    // for its address first, and the login goes on once one is set.
    if (!HasServerAddress() && !AskServerAddress(false)) return;
    LoginProfile typed;
    typed.username = m_user->text().toStdString();
    LoadLoginProfile(m_iniPath, typed, false);
    typed.username = m_user->text().toStdString();
    typed.password = m_password->text().toStdString();
    typed.save_pass = m_savePassword;
    typed.auto_login = m_autoLogin;
    m_typed = typed;
    m_loginButton->setEnabled(false);
    m_queue.Push({LoginJob::kTypedLogin, this});
}

void CDlgLogin::OnServerAddress() { AskServerAddress(true); }

bool CDlgLogin::AskServerAddress(bool clearAccount) {
    CDlgUserEnterIPUI window(m_iniPath, this);
    const int code = window.DoModal();
    if (code == 1) return false;
    if (ReadWebIpRaw(m_iniPath).empty()) return false;
    if (clearAccount) {
        m_user->clear();
        m_password->clear();
        m_user->setFocus();
    }
    ApplyServerUrls();
    ShowServerButton();
    return HasServerAddress();
}

CDlgLogin::Attempt CDlgLogin::LoginWith(const LoginProfile& profile) {
    Attempt attempt;
    const std::string hostName = GetHostNameText();
    const std::string macText = GetFirstAdapterMac();
    m_engine.setLoginExtras(hostName, macText);

    const std::string server = ReadIpServer(m_iniPath);
    std::string mainVersion, build;
    if (m_engine.getSystemVersion(server + "/system.action", mainVersion, build) &&
        IsServerVersionBelow(mainVersion, CSyncClient::clientVersion())) {
        attempt.versionTooOld = true;
        attempt.serverVersion = mainVersion;
        return attempt;
    }
    // A failed version call does not keep the account out.
    attempt.result = m_engine.login(profile.username, profile.password, std::string());
    if (attempt.result != 0) return attempt;

    if (m_loaded.ProxyServerPort != 0 && m_loaded.ProxyType != 0)
        m_engine.setProxySettings(m_loaded.ProxyServerAddress, static_cast<int>(m_loaded.ProxyServerPort),
                                  static_cast<int>(m_loaded.ProxyType), m_loaded.ProxyUserName,
                                  m_loaded.ProxyUserPassword);
    m_engine.getToken(m_session.token);
    UserInfo account;
    m_engine.getAccountInfo(account);
    m_session.account = account;
    m_session.hostName = hostName;
    m_session.macText = macText;
    return attempt;
}

bool CDlgLogin::FinishWithSyncFolder() {
    SyncFolderChooser chooser(m_session.profile, m_iniPath, ReadIpServer(m_iniPath), &m_engine);
    if (m_localDisk) chooser.SetLocalDiskTest(m_localDisk);
    if (!m_home.empty()) chooser.SetHomeFolder(m_home);

    bool accepted = false;
    if (chooser.StartCheck() && chooser.Accept(m_session.profile.cache_dir, true) == SyncFolderChooser::Refusal::None) {
        accepted = true;
    } else {
        OnMain([&] {
            hide();
            CSetFolderDlg dialog(chooser);
            accepted = dialog.exec() == QDialog::Accepted;
        });
    }
    if (!accepted) {
        OnMain([this] { RestoreDialog(); });
        return false;
    }
    return true;
}

void CDlgLogin::TypedLoginJob() {
    const Attempt attempt = LoginWith(m_typed);
    if (m_ended.load()) return;  // closed while the server was asked
    if (!attempt.ok()) {
        ShowMessage(FailureMessage(attempt), attempt.versionTooOld ? platform::MessageBoxHost::kIconError : 0);
        OnMain([this] { m_loginButton->setEnabled(true); });
        return;
    }
    m_session.profile = m_typed;
    m_session.profile.logondate = MakeLogonDate();
    SaveLoginProfile(m_iniPath, m_session.profile, true, m_session.profile.save_pass != 0);
    OnMain([this] { hide(); });
    if (!FinishWithSyncFolder()) return;
    g_loginSucceeded.store(true);
    OnMain([this] { EndDialog(kIdOk); });
}

void CDlgLogin::AutoLoginJob() {
    const Attempt attempt = LoginWith(m_loaded);
    if (m_ended.load()) return;
    if (attempt.ok()) {
        m_session.profile = m_loaded;
        m_session.dialogCopy.logindomain = m_loaded.logindomain;
        g_syncPaused.store(false);
        // The saved folder is checked as a typed login checks it; when it
        // cannot be used, the chooser asks.
        if (!FinishWithSyncFolder()) return;
        g_loginSucceeded.store(true);
        g_autoLoggedIn.store(true);
        OnMain([this] { EndDialog(kIdOk); });
        return;
    }
    if (attempt.versionTooOld || PasswordRefused(attempt.result)) {
        // Asking again would not help (and a refused password sent again
        // and again may lock the account): the user takes over.
        OnMain([this] { RestoreDialog(); });
        ShowMessage(FailureMessage(attempt), attempt.versionTooOld ? platform::MessageBoxHost::kIconError : 0u);
        return;
    }
    // Only an unreachable server is worth asking again at once; a server
    // that answered (an error code, a reply that is not understood) would
    // answer the same.
    if (attempt.result == ERR_NETWORK) {
        if (m_clock() - m_autoStart < kAutoLoginRetryWindow) {
            m_queue.Push({LoginJob::kAutoLogin, this});
            return;
        }
        OnMain([this] { RestoreDialog(); });
        return;
    }
    OnMain([this] { RestoreDialog(); });
    ShowMessage(FailureMessage(attempt), 0);
}

void CDlgLogin::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();  // Escape does not close the login
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        OnLogin();
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void CDlgLogin::closeEvent(QCloseEvent* event) {
    if (!m_ended.load()) OnClose();
    event->accept();
}
