/*
 * Builds the account page from "mainPageIndex.xml" when the window is created and fills it from
 * the engine's account record. HandleMessage loads the layout and calls Refresh. Refresh asks the
 * engine for the account, and ShowAccount writes the name, mail, quota, used space, usage bar and
 * largest single upload into the named controls. The account reports its quota and its upload cap
 * in MiB, so both are turned into bytes here before formatting.
 */
#include "CDlgMainPageUI.h"

#include <algorithm>

#include "net/UserInfo.h"
#include "store/HelperText.h"
#include "sync/CSyncClient.h"
#include "ui/CDialogBuilder.h"
#include "ui/CProgressUI.h"
#include "ui/SkinFolders.h"

namespace {
constexpr std::int64_t kMiB = 1048576;
}

// A limit of zero or below means no quota and gives 0. For example, 2048 MiB gives 2147483648
// bytes.
std::int64_t CDlgMainPageUI::QuotaBytes(std::int64_t hardLimitMiB) {
    return hardLimitMiB > 0 ? hardLimitMiB * kMiB : 0;
}

// Gives 0 when there is no quota or nothing is used, and caps at 100 when usage is over the quota.
// For example, 536870912 used of 1073741824 gives 53687091200 / 1073741824 = 50.
int CDlgMainPageUI::UsedPercent(std::int64_t usedBytes, std::int64_t quotaBytes) {
    if (quotaBytes <= 0 || usedBytes <= 0) return 0;
    return static_cast<int>(std::min<std::int64_t>(100, usedBytes * 100 / quotaBytes));
}

ui::LRESULT CDlgMainPageUI::HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (uMsg == ui::WM_CREATE) {
        m_pm.Init(this);
        ui::CPaintManagerUI::SetResourcePath(ui::InstancePath() + "skins/skinsAll");
        ui::CDialogBuilder builder;
        ui::CControlUI* root = builder.Create("mainPageIndex.xml", nullptr, &m_pm);
        // If the layout cannot be built, creation fails with -1 and no notifier or font is set.
        if (!root) return -1;
        m_pm.AttachDialog(root);
        m_pm.AddNotifier(this);
        m_pm.SetDefaultFont("幼园", 12, false, false, false);
        Refresh();
        return 0;
    }
    // Keys go to the window the page lies in (Escape hides it).
    if (uMsg == ui::WM_KEYDOWN && m_owner != nullptr) return m_owner->SendMessageW(uMsg, wParam, lParam);
    ui::LRESULT r = 0;
    // The paint manager gets each message first, and only the messages it leaves go to the base
    // window.
    if (m_pm.MessageHandler(uMsg, wParam, lParam, r)) return r;
    return ui::CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

void CDlgMainPageUI::Notify(ui::TNotifyUI&) {}

void CDlgMainPageUI::Refresh() {
    if (m_engine == nullptr) return;
    UserInfo account;
    // A failed first query is tried once more, and the second call's record is shown whether or
    // not that call succeeds.
    if (!m_engine->getAccountInfo(account)) {
        UserInfo again;
        m_engine->getAccountInfo(again);
        account = again;
    }
    ShowAccount(account);
}

void CDlgMainPageUI::ShowAccount(const UserInfo& account) {
    auto set = [&](const char* name, const std::string& text) {
        if (ui::CControlUI* control = m_pm.FindControl(name)) control->SetText(text);
    };
    set("labelName", account.realName.empty() ? account.userName : account.realName);
    set("labelAccountName", account.userName);
    set("labelMail", account.email);
    // With no quota, the size label shows "-", the bar stays at 0 and its text is empty.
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
    // The cap is in MiB. A cap of zero or below shows "-" after the prefix.
    maxSize += account.fenwixUploadFilesize > 0 ? FormatByteSize(account.fenwixUploadFilesize * kMiB) : "-";
    set("labelMaxSize", maxSize);
}
