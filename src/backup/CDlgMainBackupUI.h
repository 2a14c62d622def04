#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/BackupSession.h"
#include "net/FileNode.h"
#include "net/HistoryVersion.h"
#include "store/BackupPolicy.h"
#include "ui/BackgroundJobs.h"
#include "ui/controls/GameListUI.h"
#include "ui/IListCallbackUI.h"
#include "ui/WindowImplBase.h"

class CDlgBackupSetDocument;
class CUIDlgHistoryVer;
namespace ui {
class CButtonUI;
class CControlUI;
class CListUI;
}  // namespace ui

// The cloud-backup page of the main window ("DlgMainBackupUI.xml"): a tree
// with the cloud backups (the server's "/mybackup" and its sub-folders) and
// the scheduled plans, and one list that shows either the entries of the
// chosen backup folder or the user's plans, with the actions on the
// selected rows (download, delete, history versions, add and modify plans,
// refresh).
//
// Threads: listings, plan reads, refreshes, folder downloads, deletes, the
// history versions and the version limit run off the window thread, one
// after the other on the page's lane of ui::BackgroundJobs; a job only
// fetches into a record of its own, which comes back to the window thread
// (dropped when the page has gone). The window thread alone changes the
// cache, the tree, the rows and the buttons. A record that answers an older
// request than the page shows now is used for the cache and the tree only.
// Each tree node and each row keeps its server path as data; selected rows
// keep their entry's path and version, so actions hit what the user chose
// even when the listing was replaced meanwhile.
class CDlgMainBackupUI : public ui::WindowImplBase, public ui::IListCallbackUI {
public:
    static constexpr const char* kClassName = "CDlgMainBackupUI";
    static constexpr const char* kCloudRoot = "云端备份";
    static constexpr const char* kPlanRoot = "定时备份计划";
    static constexpr const char* kBackupFolder = "/mybackup";

    // A selected row and what stood there when it was selected.
    struct Picked {
        int row = -1;
        std::string name;
        std::string serverPath;  // cloud page
        std::string version;     // cloud page, files
        bool folder = false;
        int planId = 0;  // plan page
    };

    // One finished piece of worker work, handed to the window thread.
    struct Load {
        enum Kind { kFolder, kPlans, kDownload } kind = kFolder;
        std::uint64_t ticket = 0;
        std::string path;
        int result = 0;  // listDir's result; plans: 0 read, else failed
        FileNodeList entries;
        std::vector<BackupPolicy> plans;
        bool refresh = false;
        std::vector<std::string> skipped;  // download: names not downloaded
    };

    using FolderChooser = std::function<std::string(QWidget* owner, const std::string& title)>;
    using HomeRunner = std::function<void(CDlgBackupSetDocument& home)>;
    using HistoryRunner = std::function<void(CUIDlgHistoryVer& window)>;
    using Clock = std::function<std::int64_t()>;  // milliseconds
    using Sleeper = std::function<void(int ms)>;

    explicit CDlgMainBackupUI(BackupSession session);
    ~CDlgMainBackupUI() override;

    std::string GetWindowClassName() const override { return kClassName; }
    std::string GetSkinFolder() override { return "skins/skinsAll"; }
    std::string GetSkinFile() override { return "DlgMainBackupUI.xml"; }
    ui::CControlUI* CreateControl(std::string_view className) override;
    void InitWindow() override;
    void Notify(ui::TNotifyUI& msg) override;
    ui::RichText GetItemText(ui::CControlUI* list, int row, int column) override;

    // --- navigation
    // The cloud page of a backup folder (a tree node's or a row's path).
    void OpenCloudFolder(const std::string& path);
    // Shows the plan page and reads the plans again.
    void ShowAndReloadPlans();
    void ToggleNode(ui::GameListUI::Node* node);

    // --- actions on the selected rows
    void OnListItemClick(int index, bool ctrl, bool shift);
    void OnListItemActivate();
    void OnDownload();
    void OnDelete();
    void OnHistoryVersions();
    void OnNewPlan();
    void OnModifyPlan();
    // The refresh button: the current folder is listed anew, at most once in
    // five seconds.
    void OnRefresh();

    // --- for the desktop stand-ins and tests
    void SetFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }
    void SetHomeRunner(HomeRunner runner) { m_runHome = std::move(runner); }
    void SetHistoryRunner(HistoryRunner runner) { m_runHistory = std::move(runner); }
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    void SetSleeper(Sleeper sleeper);

    int Page() const { return m_page; }
    const std::string& CurrentFolder() const { return m_currentFolder; }
    const std::vector<Picked>& Selection() const { return m_selection; }
    const FileNodeList& CloudRows() const { return m_rows; }
    const std::vector<BackupPolicy>& Plans() const { return m_plans; }
    bool IsRefreshing() const { return m_refreshing; }
    bool HasCached(const std::string& path) const { return m_cache.count(path) != 0; }
    // No job of the page is queued or running and every answer has been
    // taken.
    bool IsIdle() const;
    ui::GameListUI* Tree() const { return m_tree; }
    ui::CListUI* List() const { return m_list; }
    ui::GameListUI::Node* NodeOfPath(const std::string& path) const;
    // The server path a tree node stands for ("" for the plan root).
    std::string NodeServerPath(const ui::GameListUI::Node* node) const;

protected:
    ui::LRESULT HandleCustomMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;

private:
    void InitControls();
    void AddRootNodes();
    void ShowCloudPage();
    // The page label of a cloud folder: the root's name, then each folder
    // below the backup folder.
    static std::string CloudPageLabel(const std::string& folder);
    void ShowPageLabel(const std::string& label);
    void ShowPlanPage();
    void ShowPage(int page, const char* label, const char* const titles[4], const int widths[4]);
    void SetColumns(const char* const titles[4], const int widths[4]);
    void ClearRows();
    void ShowCloudRows(const std::string& path);
    void ShowPlanRows();
    void ClearRowMarks();
    void OnTreeClick(ui::TNotifyUI& msg, bool activate);

    void RequestFolder(const std::string& path, bool refresh);
    void RequestPlans();
    void Apply(Load& load);
    void ApplyFolder(Load& load);
    void RebuildChildren(ui::GameListUI::Node* node, const FileNodeList& entries);
    // Forgets the server paths of a node and its whole subtree (before its
    // rows are dropped).
    void ForgetPaths(ui::GameListUI::Node* top);
    void DropCacheBelow(const std::string& folder);
    void RemoveCloudRow(const std::string& serverPath);
    void DeleteCloudEntries();
    void DeletePlans();
    void RunHome(int mode, int planIndex);

    void ApplyDeletes(const std::vector<Picked>& deleted, const std::vector<int>& results);
    void OpenHistory(const Picked& picked, const FileNode& entry, const HistoryVersionList& versions);

    // Background work on the page's lane: `job` runs off the window thread
    // and must not touch the page; `done` takes its result on the window
    // thread while the page lives. Jobs not begun when the page goes are
    // skipped.
    template <typename R>
    void Queue(std::function<R()> job, std::function<void(R&)> done) {
        ++m_busy;
        auto cancelled = m_cancelled;
        ui::BackgroundJobs::Instance().Run<R>(
            m_jobsToken, [cancelled, job = std::move(job)]() -> R { return *cancelled ? R{} : job(); },
            [this, done = std::move(done)](R& result) {
                --m_busy;
                if (done) done(result);
            },
            m_lane);
    }
    void QueueLoad(std::function<std::unique_ptr<Load>()> job);
    static void DownloadTree(const BackupSession& session, const std::string& server, const std::string& local,
                             Load& out);
    static void DownloadOne(const BackupSession& session, const FileNode& entry, const std::string& server,
                            const std::string& local, Load& out);

    BackupSession m_session;
    FolderChooser m_chooseFolder;
    HomeRunner m_runHome;
    HistoryRunner m_runHistory;
    Clock m_clock;

    ui::GameListUI* m_tree = nullptr;
    ui::CListUI* m_list = nullptr;
    ui::CControlUI* m_download = nullptr;
    ui::CControlUI* m_delete = nullptr;
    ui::CControlUI* m_history = nullptr;
    ui::CControlUI* m_add = nullptr;
    ui::CControlUI* m_modify = nullptr;
    ui::CControlUI* m_refresh = nullptr;
    ui::CControlUI* m_pageLabel = nullptr;

    ui::GameListUI::Node* m_cloudRoot = nullptr;
    ui::GameListUI::Node* m_planRoot = nullptr;
    ui::GameListUI::Node* m_currentNode = nullptr;
    std::map<const ui::GameListUI::Node*, std::string> m_nodePaths;

    int m_page = 0;
    std::string m_currentFolder;
    std::map<std::string, FileNodeList> m_cache;
    FileNodeList m_rows;                // the cloud page's rows, in order
    std::vector<BackupPolicy> m_plans;  // the plan page's rows, in order
    std::vector<Picked> m_selection;
    bool m_multiSelect = false;
    bool m_refreshing = false;
    std::int64_t m_lastRefreshClick = 0;
    bool m_refreshClicked = false;
    int m_versionLimit = 0;
    std::uint64_t m_ticket = 0;  // the request the page waits for

    // Background work (window thread only).
    int m_busy = 0;      // jobs queued whose answer has not been taken
    int m_deleting = 0;  // deletes queued or running
    Sleeper m_sleep;
    std::string m_lane;
    std::shared_ptr<bool> m_jobsToken = std::make_shared<bool>(true);
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
};
