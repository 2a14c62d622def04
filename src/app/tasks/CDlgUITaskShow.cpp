/*
 * The task window lists transfer entries page by page from the TaskInfo database and keeps the
 * rows current from engine messages. A receiver installed in InitWindow delivers the messages;
 * HandleCustomMessage unpacks them into OnTransferProgress or OnTaskNotice. Those handlers queue
 * finished records to m_writer, whose callback StoreRecord writes them, and update a row when the
 * current page shows that kind. Every database access takes m_dbLock, StoreRecord's included.
 * Shutdown, reached from OnDestroy and from the destructor, removes the receiver before it stops
 * the writer.
 */
#include "app/tasks/CDlgUITaskShow.h"

#include <QWidget>
#include <vector>

#include "app/tasks/CDlgUITaskShowList.h"
#include "app/tasks/CDlgUITaskShowReceiver.h"
#include "net/CSpeedLimitation.h"
#include "net/TransferProgress.h"
#include "platform/MessageBox.h"
#include "platform/Trace.h"
#include "store/CLocalDb.h"
#include "store/CTaskInfoTable.h"
#include "store/InstallationDatabases.h"
#include "store/TaskInfoRecord.h"
#include "ui/CLabelUI.h"
#include "ui/COptionUI.h"

using platform::MessageBoxHost;

namespace {

// The page whose rows a record of that kind belongs on. A download never
// shows on the uploading page: failed downloads are listed with the
// downloads.
bool NoticeShownOn(int page, int taskType) {
    // The downloading page takes notice types 1, 2, 3 and 8, the uploading page types 4 to 7, and
    // the completed pages none.
    switch (page) {
    case CDlgUITaskShow::kPageDownloading: return taskType == 1 || taskType == 2 || taskType == 3 || taskType == 8;
    case CDlgUITaskShow::kPageUploading: return taskType >= 4 && taskType <= 7;
    default: return false;
    }
}

bool ProgressShownOn(int page, int state) {
    switch (state) {
    // A finished transfer shows both on its in-progress page and on its completed page; an
    // unfinished one shows only on the in-progress page.
    case PROGRESS_DOWNLOADING: return page == CDlgUITaskShow::kPageDownloading;
    case PROGRESS_DOWNLOAD_DONE:
        return page == CDlgUITaskShow::kPageDownloading || page == CDlgUITaskShow::kPageDownCompleted;
    case PROGRESS_UPLOADING: return page == CDlgUITaskShow::kPageUploading;
    case PROGRESS_UPLOAD_DONE:
        return page == CDlgUITaskShow::kPageUploading || page == CDlgUITaskShow::kPageUploadCompleted;
    default: return false;
    }
}

}  // namespace

CDlgUITaskShow::CDlgUITaskShow(std::string taskDbFolder, std::string userName)
    : m_dbFolder(std::move(taskDbFolder)),
      m_userName(std::move(userName)),
      m_writer([this](TaskInfoRecord& record) { StoreRecord(record); }) {
    // The databases are prepared only when a folder was given.
    if (!m_dbFolder.empty()) EnsureInstallationDatabases(m_dbFolder);
}

CDlgUITaskShow::~CDlgUITaskShow() { Shutdown(); }

void CDlgUITaskShow::Shutdown() {
    // The engine's threads lose the way to this window first; what they
    // post meanwhile is dropped with the window's registration.
    CDlgUITaskShowReceiver::Remove(m_receiver);
    m_receiver.reset();
    // Stopped only after the receiver is removed and released.
    m_writer.Stop();
}

ui::CControlUI* CDlgUITaskShow::CreateControl(std::string_view className) {
    // Layout controls of class "TaskShowList" become the task list; every other name gives null.
    if (className == "TaskShowList") return new CDlgUITaskShowList;
    return nullptr;
}

void CDlgUITaskShow::InitWindow() {
    SetIcon(203);
    m_PaintManager.SetDefaultFont("新宋体", 12, false, false, false);
    // Either pointer stays null when the layout lacks the control or has one of another type;
    // every later use checks for null.
    m_list = dynamic_cast<CDlgUITaskShowList*>(m_PaintManager.FindControl("List_Tab"));
    m_pageLabel = dynamic_cast<ui::CLabelUI*>(m_PaintManager.FindControl("LabelCurrentPage"));
    if (m_list) m_list->setFont(m_PaintManager.GetDefaultFont());
    // kPageNone makes the first ShowTaskWindow select and load the downloading page.
    m_currentPage = kPageNone;
    {
        // Waiting entries of an earlier run are stale.
        std::lock_guard<std::mutex> guard(m_dbLock);
        CLocalDb db(m_dbFolder, DB_TASKINFO);
        // These deletions happen before the writer starts, so no record of this run is removed.
        db.DeleteTaskInfoOfType(6);
        db.DeleteTaskInfoOfType(3);
    }
    m_writer.Start();
    // The receiver is installed only after the writer runs, so the first messages already find a
    // working writer.
    m_receiver = std::make_shared<CDlgUITaskShowReceiver>(GetHWND());
    CDlgUITaskShowReceiver::Install(m_receiver);
    if (m_list) {
        m_list->Rows().Clear();
        m_list->RowsChanged();
    }
}

void CDlgUITaskShow::ShowTaskWindow() {
    // ShowPage loads the page's own rows, and LoadPage(3) then appends the type-3 entries; later
    // shows keep whatever page is current.
    if (m_currentPage == kPageNone) {
        ShowPage(kPageDownloading);
        LoadPage(3);
    }
    CenterWindow();
    ShowWindow(true, true);
    if (QWidget* w = GetWidget()) {
        w->raise();
        w->activateWindow();
    }
}

void CDlgUITaskShow::SetPageLabel(const char* text) {
    if (m_pageLabel) m_pageLabel->SetText(text);
}

void CDlgUITaskShow::OnClick(ui::TNotifyUI& msg) {
    if (!msg.pSender) return;
    const std::string& name = msg.pSender->GetName();
    if (name == "btCloseWindow") {
        ShowWindow(false);
    } else if (name == "btMinimize") {
        // Goes through WM_SYSCOMMAND, where OnSysCommand passes anything other than close on to
        // default handling.
        SendMessageW(ui::WM_SYSCOMMAND, ui::SC_MINIMIZE);
    } else if (name == "btDownloading") {
        ShowPage(kPageDownloading);
        // As in ShowTaskWindow, the downloading and uploading pages add the entries of types 3 and
        // 6 after their own rows.
        LoadPage(3);
    } else if (name == "btDownCompleted") {
        ShowPage(kPageDownCompleted);
    } else if (name == "btUploading") {
        ShowPage(kPageUploading);
        LoadPage(6);
    } else if (name == "btUploadCompleted") {
        ShowPage(kPageUploadCompleted);
    } else if (name == "btDeleteHistoryButtonUI") {
        DeleteHistory();
    }
}

// The page value doubles as the task type: LoadPage(page) below uses it to load, and DeleteHistory
// uses it to delete.
void CDlgUITaskShow::ShowPage(int page) {
    m_currentPage = page;
    // The page's button and label follow the page, whoever switched it.
    struct PageLook {
        int page;
        const char* button;
        const char* label;
    };
    static const PageLook looks[] = {
        {kPageDownloading, "btDownloading", "当前页面:正在下载"},
        {kPageDownCompleted, "btDownCompleted", "当前页面:下载完成"},
        {kPageUploading, "btUploading", "当前页面:正在上传"},
        {kPageUploadCompleted, "btUploadCompleted", "当前页面:上传完成"},
    };
    for (const PageLook& look : looks) {
        auto* option = dynamic_cast<ui::COptionUI*>(m_PaintManager.FindControl(look.button));
        // Only a button whose state differs is toggled, so the selected button is set and every
        // other one cleared.
        if (option && (look.page == page) != option->IsSelected()) option->Selected(look.page == page, false);
        if (look.page == page) SetPageLabel(look.label);
    }
    if (!m_list) return;
    m_list->Rows().Clear();
    // Clearing and rewinding first means the loaded rows replace the old page instead of adding to
    // it.
    m_list->SetScrollPos(0);
    LoadPage(page);
}

// Appends after the rows already present, which is why space is reserved for both. The lock is
// released before the list is touched. A failed read is only logged, and the list is still
// refreshed.
void CDlgUITaskShow::LoadPage(int taskType) {
    if (!m_list) return;
    std::vector<TaskInfoRecord> records;
    {
        std::lock_guard<std::mutex> guard(m_dbLock);
        CLocalDb db(m_dbFolder, DB_TASKINFO);
        if (!db.LoadTaskInfos(taskType, records, m_userName))
            platform::Trace("task window: cannot read the entries of type " + std::to_string(taskType) + "\n");
    }
    CDlgUITaskShowRows& rows = m_list->Rows();
    rows.Reserve(rows.Count() + records.size());
    for (const TaskInfoRecord& record : records) {
        CDlgUITaskShowRows::Row row;
        CDlgUITaskShowRows::ShowStored(row, record);
        rows.Append(std::move(row));
    }
    m_list->RowsChanged();
}

void CDlgUITaskShow::DeleteHistory() {
    const char* question = nullptr;
    // Only the two completed pages have a history; any other page gets a notice instead.
    if (m_currentPage == kPageDownCompleted) question = "确定要删除[下载完成]的历史记录吗!";
    else if (m_currentPage == kPageUploadCompleted) question = "确定要删除[上传完成]的历史记录吗!";
    if (!question) {
        platform::ShowMessageBox(GetHWND(), "无历史记录可删除!", kTitle,
                                 MessageBoxHost::kOk | MessageBoxHost::kIconQuestion);
        return;
    }
    // Any answer other than No goes on to delete.
    if (platform::ShowMessageBox(GetHWND(), question, kTitle, MessageBoxHost::kYesNo) == MessageBoxHost::kIdNo) return;
    {
        // Only the logged-in user's history: the file is shared by every
        // account that logs in on this computer.
        std::lock_guard<std::mutex> guard(m_dbLock);
        CTaskInfoTable table;
        table.dbPath = CLocalDb::MakeDbPath(m_dbFolder, DB_TASKINFO);
        // Deletes the rows whose TaskType equals the page value and whose User is this user. The
        // list is then cleared rather than reloaded.
        if (!table.RunChange("delete from TaskInfo where TaskType=?1 and User=?2",
                             {SqlValue(m_currentPage), SqlValue(m_userName)}))
            platform::Trace("task window: cannot delete the history\n");
    }
    if (m_list) {
        m_list->Rows().Clear();
        m_list->RowsChanged();
    }
}

void CDlgUITaskShow::StoreRecord(TaskInfoRecord& record) {
    std::lock_guard<std::mutex> guard(m_dbLock);
    CLocalDb db(m_dbFolder, DB_TASKINFO);
    // Each stored record is tagged with the window's user name, which is what LoadPage and
    // DeleteHistory filter by.
    db.AddTaskInfo(record, m_userName);
}

void CDlgUITaskShow::OnTransferProgress(const TransferProgress& progress) {
    TaskInfoRecord record;
    const std::string& serverPath = progress.getServerPath();
    const std::size_t slash = serverPath.rfind('/');
    // The name is the text after the last '/', so "/a/b.txt" gives "b.txt"; a path without a slash
    // gives an empty name.
    record.FileName = slash == std::string::npos ? std::string() : serverPath.substr(slash + 1);
    record.LocalPath = progress.getLocalPath();
    record.ServicePath = serverPath;
    record.Speed = progress.getSpeed();
    record.RemainedTime = 0;
    // The progress state serves as the record's type, so only the two finished states are queued
    // for storage; in-progress states only update rows.
    record.TaskType = progress.getState();
    record.Process = progress.getPercent();
    record.bytesDone = static_cast<std::int64_t>(progress.getPosition());
    record.bytesTotal = static_cast<std::int64_t>(progress.getTotal());
    if (record.TaskType == PROGRESS_DOWNLOAD_DONE || record.TaskType == PROGRESS_UPLOAD_DONE) m_writer.Queue(record);
    if (ProgressShownOn(m_currentPage, record.TaskType)) UpdateRow(record);
}

void CDlgUITaskShow::OnTaskNotice(const TaskInfoRecord& notice) {
    // Of all notices, only type 2 is stored; the rest only update rows.
    if (notice.TaskType == 2) m_writer.Queue(notice);
    if (NoticeShownOn(m_currentPage, notice.TaskType)) UpdateRow(notice);
}

void CDlgUITaskShow::UpdateRow(const TaskInfoRecord& record) {
    if (!m_list) return;
    CDlgUITaskShowRows& rows = m_list->Rows();
    const std::size_t before = rows.Count();
    const bool completedPage = m_currentPage == kPageDownCompleted || m_currentPage == kPageUploadCompleted;
    // Rows are keyed by the server path, so repeated progress for the same file updates a single
    // row.
    const std::size_t index = rows.FindOrAdd(record.ServicePath, completedPage);
    CDlgUITaskShowRows::ShowReceived(rows.Mutable(index), record, CSpeedLimitation::instance().getUploadLimit());
    // A new row redraws the whole list; an existing row redraws only itself.
    if (rows.Count() != before) m_list->RowsChanged();
    else m_list->RowChanged(index);
}

ui::LRESULT CDlgUITaskShow::OnDestroy(bool& bHandled) {
    // Hidden before shutdown; bHandled stays false so default destroy handling still runs.
    if (QWidget* w = GetWidget()) w->hide();
    Shutdown();
    bHandled = false;
    return 0;
}

ui::LRESULT CDlgUITaskShow::OnSysCommand(ui::WPARAM wParam, bool& bHandled) {
    // The low four bits of a system-command wParam are masked off before the command is compared.
    if ((wParam & 0xFFF0) == ui::SC_CLOSE) {
        // Closing only hides: the rows and the writer go on.
        ShowWindow(false);
        bHandled = true;
        return 0;
    }
    bHandled = false;
    return 0;
}

ui::LRESULT CDlgUITaskShow::HandleCustomMessage(ui::UINT uMsg, ui::WPARAM wParam, ui::LPARAM, bool& bHandled) {
    const platform::WindowMessage* message = CurrentMessage();
    switch (uMsg) {
    case WM_TRANSFER_PROGRESS:
        bHandled = true;
        // A message that carries no record of the expected type is consumed without effect.
        if (auto* r = message ? message->Record<TransferProgress>() : nullptr) OnTransferProgress(*r);
        return 0;
    case WM_TASK_NOTICE:
        bHandled = true;
        if (auto* r = message ? message->Record<TaskInfoRecord>() : nullptr) OnTaskNotice(*r);
        return 0;
    case WM_TASK_REMOVE_ROW:
        bHandled = true;
        // wParam is the row index; the list is redrawn only when RemoveAt reports a removal.
        if (m_list && m_list->Rows().RemoveAt(static_cast<std::size_t>(wParam))) m_list->RowsChanged();
        return 1;
    default: bHandled = false; return 0;
    }
}
