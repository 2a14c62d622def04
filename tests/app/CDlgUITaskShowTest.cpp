// The transfer-task window on the offscreen platform, fed by the real engine
// against the loopback server: rows that follow slow uploads and downloads
// and move to their completed pages and into taskinfo.db3, names shown as
// typed, the pages each record belongs on, history deletion, a transfer
// without speed, closing that only hides, and the receiver that goes before
// the window does.
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QToolTip>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <thread>

#include "app/tasks/CDlgUITaskShow.h"
#include "app/tasks/CDlgUITaskShowList.h"
#include "app/tasks/CDlgUITaskShowRows.h"
#include "app/tasks/CDlgUITaskShowWriter.h"
#include "net/CSpeedLimitation.h"
#include "net/TransferProgress.h"
#include "net/TransferProgressSink.h"
#include "platform/WindowRegistry.h"
#include "store/CLocalDb.h"
#include "support/ScriptedMessageBoxHost.h"
#include "sync/DownloadService.h"
#include "sync/ServiceTestFixture.h"
#include "sync/UploadService.h"
#include "ui/CControlUI.h"
#include "ui/WidgetInput.h"

namespace {

using platform::MessageBoxHost;
using tavlo::test::WriteFile;

// Runs the Qt event loop on the calling thread until pred holds. It returns false once timeoutMs
// (15 s by default) has passed. Each turn handles events for up to 20 ms and then sleeps 2 ms,
// which leaves time for engine threads that post to the window. Pred is checked before the first
// turn, so a condition that already holds returns true without handling any events.
template <class Pred>
bool ProcessUntil(Pred pred, int timeoutMs = 15000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Handles events for a fixed time, whatever the state. Tests use it, for example for 30 ms after
// posting a record, so that queued posts have reached the window before its rows are read.
void ProcessFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Builds n bytes from their index, (i * 131 + i / 7) & 0xff, so each run transfers the same
// content. For i = 7 this is (917 + 1) & 0xff = 150.
std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

// Each test gets a fresh task window for "alice" on its own temporary task folder. It sits on top
// of ServiceTest, which provides the loopback server, the queues and the services.
class TaskShowTest : public tavlo::test::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // The window is given taskDir, so the taskinfo.db3 it writes is the one that Stored and
        // StoreRow open.
        window = std::make_unique<CDlgUITaskShow>(taskDir.str(), "alice");
        // A zero handle from Create, or a missing list, stops the test before anything reads rows.
        ASSERT_NE(window->Create(0, CDlgUITaskShow::kTitle, 0, 0), 0u);
        ASSERT_NE(window->List(), nullptr);
    }
    void TearDown() override {
        // The window goes before ServiceTest's teardown. The speed limits live on a process-wide
        // instance, so they are set back to 0 here; otherwise a slow-transfer test would leave its
        // limit in force for later tests.
        window.reset();
        CSpeedLimitation::instance().setDownloadLimit(0);
        CSpeedLimitation::instance().setUploadLimit(0);
        ServiceTest::TearDown();
    }

    ui::CControlUI* Find(const char* name) { return window->GetPaintManager().FindControl(name); }
    // Fails the test if no control has that name. After the click it handles pending events, so a
    // page switch or message box the click caused has taken effect before the test looks.
    void ClickOn(const char* name) {
        ui::CControlUI* control = Find(name);
        ASSERT_NE(control, nullptr) << name;
        tavlo::test::Click(control);
        QApplication::processEvents();
    }
    // Waits up to the default 15 s for the window's widget to become visible.
    void Show() {
        window->ShowTaskWindow();
        ASSERT_TRUE(ProcessUntil([&] { return window->GetWidget()->isVisible(); }));
    }

    // With TAVLO_TASKSHOW_SHOT set to a folder, saves what the window shows.
    void Shot(const char* name) {
        if (const char* folder = std::getenv("TAVLO_TASKSHOW_SHOT"))
            window->GetWidget()->grab().save(QString::fromUtf8(folder) + "/taskshow-" + name + ".png");
    }

    // The rows of the window's list, which hold only the page currently shown.
    const CDlgUITaskShowRows& Rows() const { return window->List()->Rows(); }
    // Rows().Find returns a negative index when no row has that server path. That case is mapped
    // to null, so the result can serve directly as a wait condition.
    const CDlgUITaskShowRows::Row* RowOf(const std::string& serverPath) const {
        const int i = Rows().Find(serverPath);
        return i < 0 ? nullptr : &Rows().At(static_cast<std::size_t>(i));
    }
    // Server paths of all rows in display order, so order and contents are compared at once.
    std::vector<std::string> RowPaths() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < Rows().Count(); ++i) out.push_back(Rows().At(i).serverPath);
        return out;
    }

    // The stored rows of a type as "user|FileName|ServicePath", in id order.
    std::vector<std::string> Stored(int type) const {
        std::vector<std::string> rows;
        // A fresh read-only connection is opened on each call, so it sees whatever the writer
        // thread has committed so far. If prepare fails, the result is simply an empty list.
        // Finalize and close are both no-ops on a null handle.
        sqlite3* db = nullptr;
        sqlite3_open_v2(CLocalDb::MakeDbPath(taskDir.str(), DB_TASKINFO).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "select User, FileName, ServicePath from TaskInfo where TaskType=?1 order by id", -1,
                               &st, nullptr) == SQLITE_OK) {
            // ExpectSlowTransferFollowed passes page constants here as the task type. Tests use
            // type 2 for completed-download history and 5 for completed-upload history.
            sqlite3_bind_int(st, 1, type);
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < 3; ++i) {
                    const unsigned char* t = sqlite3_column_text(st, i);
                    // A NULL column becomes an empty field. The separator goes before every field
                    // but the first, giving for example "alice|slow-up.bin|/docs/slow-up.bin".
                    row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
                }
                rows.push_back(row);
            }
        }
        sqlite3_finalize(st);
        sqlite3_close_v2(db);
        return rows;
    }
    // Writes a finished history record (Process 1.0) straight into taskinfo.db3 for any user,
    // bypassing the window. The file name is the text after the last '/', so "/docs/a.txt" becomes
    // "a.txt". With no '/' at all, npos + 1 wraps to 0 and the whole path becomes the name.
    void StoreRow(const std::string& user, int type, const std::string& serverPath) {
        TaskInfoRecord r;
        r.ServicePath = serverPath;
        r.LocalPath = "/home/" + user + serverPath;
        r.FileName = serverPath.substr(serverPath.rfind('/') + 1);
        r.TaskType = type;
        r.Process = 1.0f;
        // A separate database object on the same folder. Tests call this before showing a page, or
        // before the window exists, so the page loads the record when it is shown.
        CLocalDb db(taskDir.str(), DB_TASKINFO);
        ASSERT_TRUE(db.AddTaskInfo(r, user));
    }

    // Puts the bytes on the server as alice's file, then queues a download task carrying the
    // returned version and the size. An empty version stops the test before anything is queued.
    void QueueDownload(const std::string& path, const std::string& bytes) {
        const std::string version = server.putFile("alice", path, bytes);
        ASSERT_FALSE(version.empty());
        AddRow(path, 2, version);
        auto* task = new Task(TASK_DOWNLOAD, Item(path), PathInfo::none());
        task->setVersion(version);
        task->setSize(static_cast<std::int64_t>(bytes.size()));
        downloads.push(std::unique_ptr<Task>(task));
    }
    // The local file is written first, because the upload service reads it from disk.
    void QueueUpload(const std::string& path, const std::string& bytes) {
        ASSERT_TRUE(WriteFile(local(path), bytes));
        AddRow(path, 1);
        Push(uploads, TASK_UPLOAD, Item(path));
    }

    // Runs the service's passes on an engine thread while the window's
    // thread goes on handling its messages.
    template <class Service>
    void RunOnEngineThread(TaskQueue& queue, const std::function<void()>& whileRunning) {
        // The service runs Drain on an engine thread. Meanwhile the window thread runs
        // whileRunning and then keeps handling events, for up to 60 s, until the drain has
        // finished. Join still waits if that wait timed out, so the thread never outlives the
        // service and queue it references. The last event pass delivers posts queued after the
        // final loop turn.
        auto service = Make<Service>();
        std::atomic<bool> finished{false};
        std::thread engine([&] {
            Drain(*service, queue);
            finished = true;
        });
        whileRunning();
        ProcessUntil([&] { return finished.load(); }, 60000);
        engine.join();
        QApplication::processEvents();
    }

    // A slow transfer: its row shows progress, speed and time, then "完成";
    // the completed page then lists it from taskinfo.db3.
    void ExpectSlowTransferFollowed(bool upload) {
        // substr(6) strips "/docs/", leaving the file name that rows show and records store.
        const std::string path = upload ? "/docs/slow-up.bin" : "/docs/slow-down.bin";
        const int donePage = upload ? CDlgUITaskShow::kPageUploadCompleted : CDlgUITaskShow::kPageDownCompleted;
        Show();
        // Show leaves the downloading page in front, so only the upload case switches pages. Rows
        // are added only for the page shown.
        if (upload) {
            ClickOn("btUploading");
            // The limit is set before the task is queued. With 200 KiB of data at this limit (64
            // KB/s per the comment below) the transfer lasts long enough to catch a row mid-way.
            CSpeedLimitation::instance().setUploadLimit(64);
            QueueUpload(path, Bytes(200 * 1024));
        } else {
            CSpeedLimitation::instance().setDownloadLimit(64);
            QueueDownload(path, Bytes(200 * 1024));
        }
        ASSERT_EQ(window->CurrentPage(), upload ? CDlgUITaskShow::kPageUploading : CDlgUITaskShow::kPageDownloading);
        const std::string doneWord = upload ? " 已上传:" : " 已下载:";
        CDlgUITaskShowRows::Row during;
        // Waits up to 30 s for the row to reach 100. Along the way it copies the first row seen
        // strictly between 0 and 100 into during.
        auto work = [&] {
            EXPECT_TRUE(ProcessUntil(
                [&] {
                    const auto* row = RowOf(path);
                    // The during.progress == 0 guard keeps the first mid-transfer state. Once
                    // copied, progress is non-zero and later states are ignored.
                    if (row && row->progress > 0 && row->progress < 100 && during.progress == 0) {
                        during = *row;
                        Shot(upload ? "uploading" : "downloading");
                    }
                    return row && row->progress == 100;
                },
                30000));
        };
        if (upload) RunOnEngineThread<UploadService>(uploads, work);
        else RunOnEngineThread<DownloadService>(downloads, work);

        // Progress was shown while it ran.
        EXPECT_GT(during.progress, 0);
        EXPECT_LT(during.progress, 100);
        EXPECT_EQ(during.fileName, path.substr(6));
        // rfind with position 0 matches only at the start, so this is a starts-with test.
        EXPECT_EQ(during.speedText.rfind("速度:", 0), 0u) << during.speedText;
        EXPECT_NE(during.speedText.find(doneWord), std::string::npos) << during.speedText;
        EXPECT_NE(during.timeText.find("秒"), std::string::npos) << during.timeText;
        EXPECT_EQ(during.stateIcon, upload ? "taskUploading.png" : "taskDownLoading.png");
        if (upload) {
            // Never above the upload limit in force (64 KB/s).
            EXPECT_EQ(during.speedText.find("M/s"), std::string::npos) << during.speedText;
        }
        // After the engine has finished, the row is still on the running page but shows the done
        // text and the completed icon.
        const auto* finished = RowOf(path);
        ASSERT_NE(finished, nullptr);
        EXPECT_EQ(finished->speedText, "完成");
        EXPECT_EQ(finished->stateIcon, "taskCompleted.png");

        // Stored by the writer thread, for the logged-in user.
        const std::string stored = "alice|" + path.substr(6) + "|" + path;
        // Polled for up to 5 s because a separate writer thread stores records after the transfer
        // ends. Exactly one record is expected.
        EXPECT_TRUE(ProcessUntil([&] { return Stored(donePage) == std::vector<std::string>{stored}; }, 5000))
            << testing::PrintToString(Stored(donePage));
        ClickOn(upload ? "btUploadCompleted" : "btDownCompleted");
        EXPECT_EQ(window->CurrentPage(), donePage);
        EXPECT_EQ(RowPaths(), std::vector<std::string>{path});
        EXPECT_EQ(Rows().At(0).progress, 100);
        // The other completed page lists nothing, since each history page is filtered by its own
        // type.
        ClickOn(upload ? "btDownCompleted" : "btUploadCompleted");
        EXPECT_TRUE(RowPaths().empty());
    }

    tavlo::test::TempDir taskDir;
    std::unique_ptr<CDlgUITaskShow> window;
};

TEST_F(TaskShowTest, ASlowDownloadShowsProgressThenMovesToItsCompletedPage) { ExpectSlowTransferFollowed(false); }

TEST_F(TaskShowTest, ASlowUploadShowsProgressThenMovesToItsCompletedPage) { ExpectSlowTransferFollowed(true); }

TEST_F(TaskShowTest, NamesFullOfMarkupAreShownAsTyped) {
    // Names hold no "/" (the path separator); everything else goes.
    const std::string down = "/docs/{y 40}<b>bold<\\b> & {i x.png} {a}.txt";
    const std::string up = "/docs/<i>{b}up{\\b}<\\i> &amp; {n}.txt";
    QueueDownload(down, "down bytes");
    QueueUpload(up, "up bytes");
    Show();
    // The download is queued before Show. The window thread then waits until a row for it appears.
    RunOnEngineThread<DownloadService>(downloads, [&] { EXPECT_TRUE(ProcessUntil([&] { return RowOf(down); })); });
    ASSERT_NE(RowOf(down), nullptr);
    EXPECT_EQ(RowOf(down)->fileName, down.substr(6));
    // The upload row can only appear while the uploading page is in front.
    ClickOn("btUploading");
    RunOnEngineThread<UploadService>(uploads, [&] { EXPECT_TRUE(ProcessUntil([&] { return RowOf(up); })); });
    ASSERT_NE(RowOf(up), nullptr);
    EXPECT_EQ(RowOf(up)->fileName, up.substr(6));
    EXPECT_EQ(server.readFile("alice", up), "up bytes");

    // Stored and loaded again with the same names.
    ASSERT_TRUE(ProcessUntil([&] { return Stored(2).size() == 1 && Stored(5).size() == 1; }, 5000));
    ClickOn("btDownCompleted");
    ASSERT_EQ(Rows().Count(), 1u);
    EXPECT_EQ(Rows().At(0).fileName, down.substr(6));
    ClickOn("btUploadCompleted");
    ASSERT_EQ(Rows().Count(), 1u);
    EXPECT_EQ(Rows().At(0).fileName, up.substr(6));

    Shot("names");
}

TEST_F(TaskShowTest, ADeltaUploadShowsTheUsersFileName) {
    // The first upload sends the file whole and leaves a signature; the
    // change then goes as a delta made in the data folder.
    std::string text;
    // Numbered lines until the text reaches 100000 bytes.
    for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + "\n";
    QueueUpload("/docs/plan.txt", text);
    // First pass with nothing for the window thread to do. It must leave the file in state 0
    // before the change is made.
    RunOnEngineThread<UploadService>(uploads, [] {});
    ASSERT_EQ(StateOf("/docs/plan.txt"), 0);
    // Seven characters are replaced by seven, so the size stays the same and only one region
    // differs.
    text.replace(500, 7, "CHANGED");
    ASSERT_TRUE(WriteFile(local("/docs/plan.txt"), text));
    // The update carries the server version recorded by the first pass, which the service needs to
    // send a patch against.
    Push(uploads, TASK_UPDATE, Item("/docs/plan.txt"), PathInfo::none(), Row("/docs/plan.txt")->svrVer);
    // Cleared so that the patchFile count below covers only the second pass.
    server.clearRequests();
    Show();
    ClickOn("btUploading");
    RunOnEngineThread<UploadService>(uploads,
                                     [&] { EXPECT_TRUE(ProcessUntil([&] { return RowOf("/docs/plan.txt"); })); });
    ASSERT_EQ(server.requests("patchFile").size(), 1u);
    EXPECT_EQ(server.readFile("alice", "/docs/plan.txt"), text);
    ASSERT_EQ(RowPaths(), std::vector<std::string>{"/docs/plan.txt"});
    // The row shows the user's file name, not a path in the data folder.
    EXPECT_EQ(Rows().At(0).fileName, "plan.txt");
    EXPECT_EQ(Rows().At(0).speedText, "完成");
}

TEST_F(TaskShowTest, EachRecordShowsOnlyOnItsPages) {
    // What a page shows of progress states and of notices posted by the
    // services; a download never shows on the uploading page.
    struct Case {
        int page;
        bool notice;  // a notice (TaskType) or a progress record (state)
        int kind;
        bool shown;
    } cases[] = {
        {CDlgUITaskShow::kPageDownloading, false, PROGRESS_DOWNLOADING, true},
        {CDlgUITaskShow::kPageDownloading, false, PROGRESS_DOWNLOAD_DONE, true},
        {CDlgUITaskShow::kPageDownloading, false, PROGRESS_UPLOADING, false},
        {CDlgUITaskShow::kPageDownloading, true, 8, true},
        {CDlgUITaskShow::kPageDownloading, true, 7, false},
        {CDlgUITaskShow::kPageDownCompleted, false, PROGRESS_DOWNLOAD_DONE, true},
        {CDlgUITaskShow::kPageDownCompleted, false, PROGRESS_DOWNLOADING, false},
        {CDlgUITaskShow::kPageDownCompleted, true, 2, false},
        {CDlgUITaskShow::kPageUploading, false, PROGRESS_UPLOADING, true},
        {CDlgUITaskShow::kPageUploading, false, PROGRESS_UPLOAD_DONE, true},
        {CDlgUITaskShow::kPageUploading, false, PROGRESS_DOWNLOADING, false},
        {CDlgUITaskShow::kPageUploading, false, PROGRESS_DOWNLOAD_DONE, false},
        {CDlgUITaskShow::kPageUploading, true, 7, true},
        {CDlgUITaskShow::kPageUploading, true, 8, false},
        {CDlgUITaskShow::kPageUploading, true, 3, false},
        {CDlgUITaskShow::kPageUploadCompleted, false, PROGRESS_UPLOAD_DONE, true},
        {CDlgUITaskShow::kPageUploadCompleted, false, PROGRESS_UPLOADING, false},
        {CDlgUITaskShow::kPageNone, false, PROGRESS_DOWNLOADING, false},
    };
    // Each case gets its own path, so a row left over from an earlier case cannot match.
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = "/case" + std::to_string(++n) + ".bin";
        SCOPED_TRACE(path);
        // The page is chosen before the post, because a record becomes a row only if it belongs on
        // the page shown when it arrives.
        window->ShowPage(c.page);
        if (c.notice) {
            TaskNoticeSink::post("/local" + path, path, c.kind);
        } else {
            auto p = std::make_unique<TransferProgress>();
            p->setServerPath(path);
            p->setLocalPath("/local" + path);
            p->setState(c.kind);
            p->setSpeed(1000);
            p->setPercent(0.5f);
            p->setPosition(500);
            p->setTotal(1000);
            TransferProgressSink::current()->postTransferProgress(std::move(p));
        }
        // 30 ms for the posted record to reach the window.
        ProcessFor(30);
        EXPECT_EQ(RowOf(path) != nullptr, c.shown);
        // Notice kinds 7 and 8 are the ones that show on the uploading and downloading pages
        // respectively. Both show the error icon and their own error text.
        if (c.shown && c.notice && c.kind >= 7) {
            EXPECT_EQ(RowOf(path)->stateIcon, "taskError.png");
            EXPECT_EQ(RowOf(path)->speedText, c.kind == 7 ? "上传错误" : "下载错误");
        }
    }
}

TEST_F(TaskShowTest, ProgressUpdatesOneRowPerServerPathAndANewPathAddsARow) {
    window->ShowPage(CDlgUITaskShow::kPageDownloading);
    // Total 10240 bytes at 2048 per second. Position is percent × 10240, so 0.6 gives 6144.
    auto post = [](const std::string& path, float percent) {
        auto p = std::make_unique<TransferProgress>();
        p->setServerPath(path);
        p->setState(PROGRESS_DOWNLOADING);
        p->setSpeed(2048);
        p->setPercent(percent);
        p->setPosition(static_cast<std::uint64_t>(percent * 10240));
        p->setTotal(10240);
        TransferProgressSink::current()->postTransferProgress(std::move(p));
    };
    post("/a.bin", 0.1f);
    post("/b.bin", 0.2f);
    // A second post for "/a.bin" updates its existing row instead of adding one. Rows keep the
    // order in which their paths first arrived.
    post("/a.bin", 0.6f);
    ProcessFor(30);
    ASSERT_EQ(RowPaths(), (std::vector<std::string>{"/a.bin", "/b.bin"}));
    // Percent 0.6 shows as 60. 2048 B/s shows as 2.00K/s and 6144 bytes as 6.00K. The remaining
    // time is (10240 − 6144) / 2048 = 2 s.
    EXPECT_EQ(Rows().At(0).progress, 60);
    EXPECT_EQ(Rows().At(0).speedText, "速度:2.00K/s 已下载:6.00K");
    EXPECT_EQ(Rows().At(0).timeText, "2秒");  // (10240 - 6144) / 2048

    // A name longer than its cell keeps its whole text in the row; the
    // drawing shortens it in the middle.
    std::string longName;
    while (longName.size() < 300) longName += "a long name with words {" + std::to_string(longName.size()) + "} ";
    post("/" + longName + ".bin", 0.3f);
    ProcessFor(30);
    ASSERT_EQ(Rows().Count(), 3u);
    EXPECT_EQ(Rows().At(2).fileName, longName + ".bin");
    Show();
    Shot("long");

    // Removing a row by index keeps the others found by their paths.
    window->PostMessageW(WM_TASK_REMOVE_ROW, 0);
    ProcessFor(30);
    ASSERT_EQ(RowPaths(), (std::vector<std::string>{"/b.bin", "/" + longName + ".bin"}));
    post("/b.bin", 0.9f);
    ProcessFor(30);
    ASSERT_EQ(Rows().Count(), 2u);
    EXPECT_EQ(Rows().At(0).progress, 90);
}

TEST_F(TaskShowTest, ATransferWithoutSpeedShowsWaitingAndNoTime) {
    window->ShowPage(CDlgUITaskShow::kPageUploading);
    auto p = std::make_unique<TransferProgress>();
    p->setServerPath("/stalled.bin");
    p->setState(PROGRESS_UPLOADING);
    // Speed 0 gives the waiting word in the speed text and "--" for the time. 250 bytes show as
    // 250.00B, and 0.25 as 25.
    p->setSpeed(0);
    p->setPercent(0.25f);
    p->setPosition(250);
    p->setTotal(1000);
    TransferProgressSink::current()->postTransferProgress(std::move(p));
    ProcessFor(30);
    ASSERT_NE(RowOf("/stalled.bin"), nullptr);
    EXPECT_EQ(RowOf("/stalled.bin")->speedText, "速度:等待 已上传:250.00B");
    EXPECT_EQ(RowOf("/stalled.bin")->timeText, "--");
    EXPECT_EQ(RowOf("/stalled.bin")->progress, 25);

    struct Case {
        std::int64_t done, total, speed;
        const char* text;
    } cases[] = {
        {0, 1000, 0, "--"},      {0, 1000, -5, "--"},      {0, 1000, 100, "10秒"},
        {999, 1000, 100, "0秒"}, {1200, 1000, 100, "0秒"},  // more done than announced
        {0, 0, 1, "0秒"},
    };
    // A speed of 0 or below gives "--". Otherwise the seconds are (total − done) / speed, rounded
    // down: (1000 − 999) / 100 = 0. More done than total gives 0, not a negative time. A total of
    // 0 at speed 1 also gives 0.
    for (const Case& c : cases)
        EXPECT_EQ(CDlgUITaskShowRows::RemainingText(c.done, c.total, c.speed), c.text)
            << c.done << "/" << c.total << " at " << c.speed;
}

TEST_F(TaskShowTest, CompletedPagesListTheUsersRowsNewestFirstAndDeleteOnlyThem) {
    StoreRow("alice", 5, "/old.txt");
    StoreRow("bob", 5, "/bobs.txt");
    StoreRow("alice", 5, "/new.txt");
    StoreRow("alice", 2, "/fetched.txt");
    // The scripted host records every box it is asked to show, and answers with what Answer set.
    tavlo::test::ScriptedMessageBoxHost boxes;
    Show();

    // Nothing to delete on a page of running transfers.
    ClickOn("btDeleteHistoryButtonUI");
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "无历史记录可删除!");
    EXPECT_EQ(boxes.Shown()[0].caption, "任务查看");
    EXPECT_EQ(boxes.Shown()[0].owner, window->GetHWND()) << "the box stays above this window";

    ClickOn("btUploadCompleted");
    EXPECT_EQ(Find("LabelCurrentPage")->GetText(), "当前页面:上传完成");
    // Newest first means the higher id comes first: "/new.txt" was stored after "/old.txt". Bob's
    // row is not listed for alice.
    EXPECT_EQ(RowPaths(), (std::vector<std::string>{"/new.txt", "/old.txt"}));

    // Answering No leaves both the rows and the three stored type-5 records untouched.
    boxes.Answer(MessageBoxHost::kIdNo);
    ClickOn("btDeleteHistoryButtonUI");
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[1].text, "确定要删除[上传完成]的历史记录吗!");
    EXPECT_EQ(boxes.Shown()[1].style & MessageBoxHost::kButtonMask, MessageBoxHost::kYesNo);
    EXPECT_EQ(Rows().Count(), 2u);
    EXPECT_EQ(Stored(5).size(), 3u);

    // Answering Yes deletes only alice's records of this page's type. Bob's type-5 record and
    // alice's type-2 record stay.
    boxes.Answer(MessageBoxHost::kIdYes);
    ClickOn("btDeleteHistoryButtonUI");
    EXPECT_EQ(boxes.Shown()[2].owner, window->GetHWND());
    EXPECT_EQ(Rows().Count(), 0u);
    EXPECT_EQ(Stored(5), std::vector<std::string>{"bob|bobs.txt|/bobs.txt"});
    EXPECT_EQ(Stored(2).size(), 1u);  // the other page's history stays
    // Opening the page again reloads it from the database, which confirms the deletion was stored.
    ClickOn("btUploadCompleted");
    EXPECT_EQ(Rows().Count(), 0u);
    ClickOn("btDownCompleted");
    EXPECT_EQ(RowPaths(), std::vector<std::string>{"/fetched.txt"});
}

TEST_F(TaskShowTest, WaitingEntriesOfAnEarlierRunAreGoneWhenTheWindowStarts) {
    // The window is destroyed first, so the records are stored while no window is open and the new
    // window meets them at start.
    window.reset();
    StoreRow("alice", 3, "/waiting-down.txt");
    StoreRow("alice", 6, "/waiting-up.txt");
    StoreRow("alice", 2, "/fetched.txt");
    StoreRow("alice", 5, "/sent.txt");
    window = std::make_unique<CDlgUITaskShow>(taskDir.str(), "alice");
    ASSERT_NE(window->Create(0, CDlgUITaskShow::kTitle, 0, 0), 0u);
    Show();
    // The pages of running transfers list nothing stale; the history stays.
    struct Case {
        const char* button;
        std::vector<std::string> rows;
    } cases[] = {{"btUploading", {}},
                 {"btDownCompleted", {"/fetched.txt"}},
                 {"btUploadCompleted", {"/sent.txt"}},
                 {"btDownloading", {}}};
    for (const Case& c : cases) {
        ClickOn(c.button);
        EXPECT_EQ(RowPaths(), c.rows) << c.button;
    }
    // Types 3 and 6 are removed from the database when the window starts. Types 2 and 5 stay.
    EXPECT_TRUE(Stored(3).empty());
    EXPECT_TRUE(Stored(6).empty());
}

TEST_F(TaskShowTest, ALongNameIsShortenedInTheMiddleKeepsItsExtensionAndIsWholeInItsTip) {
    // The same font the list draws with, so the widths measured here match what is drawn.
    const QFontMetrics metrics(window->List()->font());
    const int width = 202;  // the name column's inside
    const QString longStem(120, 'L');
    struct Case {
        QString name;
        QString start;  // what the shown text begins with
        QString end;    // and ends with
    } cases[] = {
        {"short.txt", "short.txt", "short.txt"},
        {"quarterly report for the board.txt", "quarterly", "board.txt"},
        {QString("word ").repeated(40) + "end.txt", "word", "end.txt"},
        {longStem + ".txt", "LLL", "L.txt"},
        {longStem, "LLL", "LLL"},
        {".profile" + longStem, ".pro", "LLL"},
        {longStem + ".unusually-long-extension", "LLL", "ion"},
    };
    for (const Case& c : cases) {
        int flags = 0;
        // ShownName also returns the drawing flags. The test measures the text with those flags
        // against a 202 × 57 box.
        const QString shown = CDlgUITaskShowList::ShownName(metrics, c.name, &flags);
        SCOPED_TRACE(shown.toStdString());
        EXPECT_LE(metrics.boundingRect(QRect(0, 0, width, 57), flags, shown).width(), width) << "within its column";
        EXPECT_LE(metrics.boundingRect(QRect(0, 0, width, 57), flags, shown).height(), 57);
        EXPECT_TRUE(shown.startsWith(c.start));
        EXPECT_TRUE(shown.endsWith(c.end));
        // An ellipsis (U+2026) appears exactly when the shown text differs from the name.
        EXPECT_EQ(shown.contains(QChar(0x2026)), shown != c.name);
    }

    // The whole name is the row's tip over its name.
    const std::string name = longStem.toStdString() + ".txt";
    StoreRow("alice", 2, "/docs/" + name);
    Show();
    ClickOn("btDownCompleted");
    ASSERT_EQ(Rows().Count(), 1u);
    Shot("long-name");
    CDlgUITaskShowList* list = window->List();
    // Half a row down and 120 pixels in, which is inside the name column of the first row.
    const QPoint overName(120, CDlgUITaskShowList::kRowHeight / 2);
    QHelpEvent help(QEvent::ToolTip, overName, list->mapToGlobal(overName));
    QApplication::sendEvent(list, &help);
    EXPECT_EQ(QToolTip::text().toStdString(), name);
    QToolTip::hideText();
}

// With no page shown, the finished record adds no row, but it is still stored and listed once its
// page is shown.
TEST_F(TaskShowTest, AFinishedTransferWhileNoPageIsShownIsStoredAndListedLater) {
    EXPECT_EQ(window->CurrentPage(), CDlgUITaskShow::kPageNone);
    auto p = std::make_unique<TransferProgress>();
    p->setServerPath("/quiet.bin");
    p->setLocalPath("/home/alice/quiet.bin");
    p->setState(PROGRESS_DOWNLOAD_DONE);
    p->setPercent(1.0f);
    TransferProgressSink::current()->postTransferProgress(std::move(p));
    ProcessFor(30);
    EXPECT_EQ(Rows().Count(), 0u);
    ASSERT_TRUE(ProcessUntil([&] { return Stored(2).size() == 1; }, 5000));
    window->ShowPage(CDlgUITaskShow::kPageDownCompleted);
    EXPECT_EQ(RowPaths(), std::vector<std::string>{"/quiet.bin"});
}

TEST_F(TaskShowTest, ClosingOnlyHidesAndRecordsStillArrive) {
    Show();
    // The registry finds the window by its class name while it exists.
    EXPECT_EQ(platform::WindowRegistry::Instance().FindWindow("CDlgTaskShowWindow"), window->GetHWND());
    // Both the system close and the close button only hide the widget; the handle stays non-zero.
    window->SendMessageW(ui::WM_SYSCOMMAND, ui::SC_CLOSE);
    EXPECT_FALSE(window->GetWidget()->isVisible());
    Show();
    ClickOn("btCloseWindow");
    EXPECT_FALSE(window->GetWidget()->isVisible());
    EXPECT_NE(window->GetHWND(), 0u);

    // The page stays the downloading one from Show. A notice of kind 1 adds its row there even
    // while the window is hidden.
    TaskNoticeSink::post("/l/x.txt", "/x.txt", 1);
    ProcessFor(30);
    EXPECT_NE(RowOf("/x.txt"), nullptr);  // the downloading page, while hidden
}

TEST_F(TaskShowTest, TheReceiverGoesBeforeTheWindowAndLaterPostsReachNothing) {
    window->ShowPage(CDlgUITaskShow::kPageDownloading);
    // Kept across the close, so the engine thread can go on posting to the old receiver after the
    // window has gone.
    std::shared_ptr<TransferProgressSink> held = TransferProgressSink::current();
    ASSERT_NE(held, nullptr);
    ASSERT_NE(TaskNoticeSink::current(), nullptr);

    // An engine thread posts without pause while the window goes.
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::thread engine([&] {
        while (!stop) {
            auto p = std::make_unique<TransferProgress>();
            p->setServerPath("/busy.bin");
            p->setState(PROGRESS_DOWNLOADING);
            p->setSpeed(10);
            p->setTotal(100);
            held->postTransferProgress(std::move(p));
            // After the close, current() is null and this post is skipped. Posts through held and
            // through TaskNoticeSink::post continue.
            if (auto sink = TransferProgressSink::current())
                sink->postTransferProgress(std::make_unique<TransferProgress>());
            TaskNoticeSink::post("/l/n.txt", "/n.txt", 8);
            ++posted;
        }
    });
    // The close happens only after more than 50 rounds and a visible row, so posts are in flight
    // when it comes.
    ASSERT_TRUE(ProcessUntil([&] { return posted > 50 && RowOf("/busy.bin"); }));
    // WM_CLOSE clears both current receivers and the handle before returning.
    window->SendMessageW(ui::WM_CLOSE);  // the owner's teardown
    EXPECT_EQ(TransferProgressSink::current(), nullptr);
    EXPECT_EQ(TaskNoticeSink::current(), nullptr);
    EXPECT_EQ(window->GetHWND(), 0u);
    const int atClose = posted;
    // The engine keeps posting more than 50 further rounds after the close, while the window
    // thread handles events, and the test must survive this.
    ASSERT_TRUE(ProcessUntil([&] { return posted > atClose + 50; }));
    stop = true;
    engine.join();
    ProcessFor(50);  // whatever was queued is dropped, not delivered
    EXPECT_EQ(platform::WindowRegistry::Instance().FindWindow("CDlgTaskShowWindow"), 0u);
}

TEST(TaskShowWriter, StoresWhatIsStillQueuedWhenItStops) {
    std::vector<std::string> stored;
    std::mutex lock;
    // A one-hour period means the timer never fires during the test, so only Stop can store the
    // queued records. The callback runs on the writer thread and takes the lock to append.
    CDlgUITaskShowWriter writer(
        [&](TaskInfoRecord& r) {
            std::lock_guard<std::mutex> g(lock);
            stored.push_back(r.ServicePath);
        },
        std::chrono::hours(1));
    writer.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread now waits out its period
    for (const char* p : {"/a", "/b", "/c"}) {
        TaskInfoRecord r;
        r.ServicePath = p;
        writer.Queue(r);
    }
    // Stop stores the three queued records in queue order and leaves none pending. The vector is
    // read afterwards without the lock.
    writer.Stop();
    EXPECT_EQ(stored, (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(writer.Pending(), 0u);
}

}  // namespace
