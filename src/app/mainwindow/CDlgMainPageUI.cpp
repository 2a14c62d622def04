/*
 * Shows the account's names, mail and space on the main page. HandleMessage builds the page from
 * its layout on creation and then calls Refresh. Refresh shows the account read at the login if
 * there is one, or "…" placeholders if not. Otherwise it either starts a background read through
 * StartRead or sets a timer for when kRefreshGapMs have passed since the last read. m_reading and
 * m_deferred allow at most one read to be running or waiting at a time, and m_alive lets late
 * timer and job callbacks skip a page that is gone. ShowAccount turns one record into label text
 * and a progress value through QuotaBytes and UsedPercent.
 */
#include "app/mainwindow/CDlgMainPageUI.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <optional>

#include "net/UserInfo.h"
#include "store/HelperText.h"
#include "sync/CSyncClient.h"
#include "ui/BackgroundJobs.h"
#include "ui/CDialogBuilder.h"
#include "ui/CProgressUI.h"
#include "ui/SkinFolders.h"

namespace {
constexpr std::int64_t kMiB = 1048576;
constexpr const char* kWaiting = "…";

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

std::int64_t CDlgMainPageUI::QuotaBytes(std::int64_t hardLimitMiB) {
    // For example, 2048 MiB gives 2147483648 bytes. Zero or a negative value gives 0, which
    // callers treat as no quota.
    return hardLimitMiB > 0 ? hardLimitMiB * kMiB : 0;
}

int CDlgMainPageUI::UsedPercent(std::int64_t usedBytes, std::int64_t quotaBytes) {
    if (quotaBytes <= 0 || usedBytes <= 0) return 0;
    // The result is capped at 100 and integer division rounds it down. For example, 3 GiB used of
    // a 2 GiB quota gives 150, which is shown as 100, and 1 byte of 1 GiB gives 0.
    return static_cast<int>(std::min<std::int64_t>(100, usedBytes * 100 / quotaBytes));
}

ui::LRESULT CDlgMainPageUI::HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (uMsg == ui::WM_CREATE) {
        m_pm.Init(this);
        ui::CPaintManagerUI::SetResourcePath(ui::InstancePath() + "skins/skinsAll");
        ui::CDialogBuilder builder;
        ui::CControlUI* root = builder.Create("mainPageIndex.xml", nullptr, &m_pm);
        // If the layout cannot be built, nothing is attached and no refresh is made.
        if (!root) return -1;
        m_pm.AttachDialog(root);
        m_pm.AddNotifier(this);
        m_pm.SetDefaultFont("幼园", 12, false, false, false);
        // Refresh runs only after the dialog is attached, so the controls it fills can be found.
        Refresh();
        return 0;
    }
    // Keys go to the window the page lies in (Escape hides it).
    if (uMsg == ui::WM_KEYDOWN && m_owner != nullptr) return m_owner->SendMessageW(uMsg, wParam, lParam);
    ui::LRESULT r = 0;
    if (m_pm.MessageHandler(uMsg, wParam, lParam, r)) return r;
    return ui::CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

void CDlgMainPageUI::Notify(ui::TNotifyUI&) {}

void CDlgMainPageUI::Refresh() {
    if (m_engine == nullptr) return;
    const std::int64_t now = m_clock ? m_clock() : SteadyMs();
    if (!m_everRead) {
        // The account read at the login is fresh: it is shown, and read
        // again only a minute later.
        UserInfo known;
        if (m_engine->knownAccountInfo(known)) {
            ShowAccount(known);
            m_everRead = true;
            m_lastRead = now;
            return;
        }
        ShowWaiting();
    }
    if (m_reading || m_deferred) return;
    // With a last read at 10000 and now at 40000, the wait is 10000 + 60000 - 40000 = 30000 ms.
    // Before the first read, the wait is 0 and the read starts at once.
    const std::int64_t wait = m_everRead ? m_lastRead + kRefreshGapMs - now : 0;
    if (wait <= 0) {
        StartRead();
        return;
    }
    // This is set before the timer, so each Refresh during the wait returns early.
    m_deferred = true;
    std::weak_ptr<bool> alive = m_alive;
    // The weak pointer expires with the page, so a timer that fires after the page is destroyed
    // does nothing.
    QTimer::singleShot(std::chrono::milliseconds(wait), [this, alive] {
        if (alive.expired()) return;
        m_deferred = false;
        StartRead();
    });
}

void CDlgMainPageUI::StartRead() {
    m_reading = true;
    m_everRead = true;
    // The gap is counted from the start of a read, not from its answer, and also counts after a
    // failed read.
    m_lastRead = m_clock ? m_clock() : SteadyMs();
    CSyncClient* engine = m_engine;
    ui::BackgroundJobs::Instance().Run<std::optional<UserInfo>>(
        m_alive,
        [engine]() -> std::optional<UserInfo> {
            UserInfo account;
            // The second call runs only when the first fails, so there is one retry.
            if (engine->getAccountInfo(account) || engine->getAccountInfo(account)) return account;
            return std::nullopt;
        },
        [this](std::optional<UserInfo>& account) {
            // This is cleared even when the read fails, so a later Refresh can start another read.
            m_reading = false;
            // A failed read leaves what the page shows.
            if (account) ShowAccount(*account);
        });
}

void CDlgMainPageUI::ShowWaiting() {
    for (const char* name : {"labelName", "labelAccountName", "labelMail", "labelDiskSize", "labelUsedSize"})
        if (ui::CControlUI* control = m_pm.FindControl(name)) control->SetText(kWaiting);
}

void CDlgMainPageUI::ShowAccount(const UserInfo& account) {
    auto set = [&](const char* name, const std::string& text) {
        if (ui::CControlUI* control = m_pm.FindControl(name)) control->SetText(text);
    };
    set("labelName", account.realName.empty() ? account.userName : account.realName);
    set("labelAccountName", account.userName);
    set("labelMail", account.email);
    const std::int64_t quota = QuotaBytes(account.hardLimit);
    set("labelDiskSize", quota > 0 ? FormatByteSize(quota) : std::string("-"));
    set("labelUsedSize", FormatByteSize(std::max<std::int64_t>(0, account.usedSpace)));
    if (auto* progress = dynamic_cast<ui::CProgressUI*>(m_pm.FindControl("progressDiskSizeProgress"))) {
        progress->SetBkImage("progress_back.png");
        progress->SetForeImage("progress_fore.png");
        const int percent = UsedPercent(account.usedSpace, quota);
        progress->SetValue(percent);
        progress->SetText(quota > 0 ? std::to_string(percent) + "%" : std::string());
    }
    std::string maxSize = "单文件最大可上传";
    // The server value is in MiB. Zero or less shows "-".
    maxSize += account.fenwixUploadFilesize > 0 ? FormatByteSize(account.fenwixUploadFilesize * kMiB) : "-";
    set("labelMaxSize", maxSize);
}
