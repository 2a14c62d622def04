#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/CPaintManagerUI.h"
#include "ui/CWindowWnd.h"
#include "ui/UiDefs.h"

class CSyncClient;
struct UserInfo;

// The main page inside the main window: the account (name, account name,
// mail) and its space (quota, share used, largest upload). It builds
// "mainPageIndex.xml" with a paint manager of its own when it is created
// as a child window and fills its controls from the engine's account.
class CDlgMainPageUI : public ui::CWindowWnd, public ui::INotifyUI {
public:
    // `owner`: the window that lies under the page and takes its keys
    // (Escape), or none.
    explicit CDlgMainPageUI(CSyncClient* engine, ui::CWindowWnd* owner = nullptr) : m_engine(engine), m_owner(owner) {}

    std::string GetWindowClassName() const override { return "CDlgMainPageUI"; }
    ui::LRESULT HandleMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam) override;
    void Notify(ui::TNotifyUI& msg) override;

    // Shows the session's account at once (the one read at the login counts
    // as a read; "…" where none is known yet) and reads it again off the
    // window thread (once more when the first read fails), at most once a
    // minute: a refresh asked sooner is made when the minute is over. The
    // answer is shown when it comes.
    void Refresh();
    // Whether a read of the account is queued, running or waiting for its
    // minute.
    bool RefreshPending() const { return m_reading || m_deferred; }
    // The clock of the minute between two reads (tests), milliseconds.
    using Clock = std::function<std::int64_t()>;
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    static constexpr std::int64_t kRefreshGapMs = 60000;
    // Shows one account record.
    void ShowAccount(const UserInfo& account);

    ui::CPaintManagerUI& GetPaintManager() { return m_pm; }

    // The quota (server value in MiB) in bytes.
    static std::int64_t QuotaBytes(std::int64_t hardLimitMiB);
    // The share of the quota used, 0 to 100 (0 for a quota of 0: no share
    // can be told).
    static int UsedPercent(std::int64_t usedBytes, std::int64_t quotaBytes);

private:
    void StartRead();
    // Shows "…" in the account's fields until the first answer.
    void ShowWaiting();

    CSyncClient* m_engine;
    ui::CWindowWnd* m_owner;
    ui::CPaintManagerUI m_pm;
    Clock m_clock;
    std::int64_t m_lastRead = 0;
    bool m_everRead = false;
    bool m_reading = false;
    bool m_deferred = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
