#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/tasks/CDlgUITaskShowWriter.h"
#include "ui/WindowImplBase.h"

class CDlgUITaskShowList;
class CDlgUITaskShowReceiver;
class TransferProgress;
struct TaskInfoRecord;

namespace ui {
class CLabelUI;
}

// Removes the row at the index given in wParam (posted; the index is the
// value itself).
inline constexpr unsigned WM_TASK_REMOVE_ROW = 5024;

// The transfer-task window ("任务查看"): one row per file being downloaded
// or uploaded, in four pages (downloading, download completed, uploading,
// upload completed). It receives the engine's progress records and task
// notices as posted messages (its receiver is installed while it lives),
// stores finished transfers in taskinfo.db3 through its writer thread, and
// shows the stored rows of the logged-in user, newest first, on the
// completed pages. Closing it only hides it; the owner destroys it (Close)
// at log-out or exit.
class CDlgUITaskShow : public ui::WindowImplBase {
public:
    // Pages (the task type a page shows).
    enum Page {
        kPageNone = 0,
        kPageDownloading = 1,
        kPageDownCompleted = 2,
        kPageUploading = 4,
        kPageUploadCompleted = 5,
    };

    static constexpr const char* kClassName = "CDlgTaskShowWindow";
    static constexpr const char* kTitle = "任务查看";

    // taskDbFolder: the folder of "taskinfo.db3" (the program's "config"
    // folder); userName: the logged-in user, whose rows the pages show.
    CDlgUITaskShow(std::string taskDbFolder, std::string userName);
    ~CDlgUITaskShow() override;

    std::string GetWindowClassName() const override { return kClassName; }
    std::string GetSkinFolder() override { return "skins/skinsAll"; }
    std::string GetSkinFile() override { return "taskShow.xml"; }
    void InitWindow() override;
    ui::CControlUI* CreateControl(std::string_view className) override;
    void OnClick(ui::TNotifyUI& msg) override;

    // Shows the window centred and in front; a window on no page yet opens
    // the downloading page.
    void ShowTaskWindow();

    // Switches to a page: its rows are rebuilt from the database.
    void ShowPage(int page);
    int CurrentPage() const { return m_currentPage; }
    void DeleteHistory();

    // The records, as the messages deliver them.
    void OnTransferProgress(const TransferProgress& progress);
    void OnTaskNotice(const TaskInfoRecord& notice);

    CDlgUITaskShowList* List() const { return m_list; }
    const std::string& UserName() const { return m_userName; }
    std::size_t PendingRecords() const { return m_writer.Pending(); }

protected:
    ui::LRESULT OnDestroy(bool& bHandled) override;
    ui::LRESULT OnSysCommand(ui::WPARAM wParam, bool& bHandled) override;
    ui::LRESULT HandleCustomMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM lParam, bool& bHandled) override;

private:
    void LoadPage(int taskType);
    // Shows a received record on the current page: updates its row or adds
    // one (at the top of a completed page, which lists newest first).
    void UpdateRow(const TaskInfoRecord& record);
    void StoreRecord(TaskInfoRecord& record);
    void SetPageLabel(const char* text);
    void Shutdown();

    std::string m_dbFolder;
    std::string m_userName;
    int m_currentPage = kPageDownloading;
    CDlgUITaskShowList* m_list = nullptr;
    ui::CLabelUI* m_pageLabel = nullptr;
    // One connection at a time from this window: the writer's inserts and
    // the page loads would otherwise meet each other's file locks.
    std::mutex m_dbLock;
    CDlgUITaskShowWriter m_writer;
    std::shared_ptr<CDlgUITaskShowReceiver> m_receiver;
};
