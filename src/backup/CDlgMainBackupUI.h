#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/BackupSession.h"
#include "net/FileNode.h"
#include "store/BackupPolicy.h"
#include "ui/GameListUI.h"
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
// Threads: listings, plan reads, refreshes and folder downloads run on the
// window's own worker thread, which only fetches and posts what it got
// (WM_BACKUP_LIST_ITEM with a record); the window thread alone changes the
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
    const std::vector<FileNode>& CloudRows() const { return m_rows; }
    const std::vector<BackupPolicy>& Plans() const { return m_plans; }
    bool IsRefreshing() const { return m_refreshing; }
    bool HasCached(const std::string& path) const { return m_cache.count(path) != 0; }
    // The worker has nothing queued or running and every record it posted
    // has been handled.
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

    // The worker.
    void Queue(std::function<void()> job);
    void WorkerLoop();
    void Post(std::unique_ptr<Load> load);
    void DownloadTree(const std::string& server, const std::string& local, Load& out);
    void DownloadOne(const FileNode& entry, const std::string& server, const std::string& local, Load& out);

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
    std::vector<FileNode> m_rows;       // the cloud page's rows, in order
    std::vector<BackupPolicy> m_plans;  // the plan page's rows, in order
    std::vector<Picked> m_selection;
    bool m_multiSelect = false;
    bool m_refreshing = false;
    std::int64_t m_lastRefreshClick = 0;
    bool m_refreshClicked = false;
    int m_versionLimit = 0;
    std::uint64_t m_ticket = 0;  // the request the page waits for

    // Worker state.
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    int m_busy = 0;  // jobs taken and not done, plus records posted and not handled
    Sleeper m_sleep;
    std::thread m_worker;
};
