/*
 * Drives the cloud-backup main window against an in-process test server. SetUp logs a user in,
 * seeds backup files, then creates and shows the window with a sleeper that returns at once and a
 * clock the test controls, and waits for the tree's two roots. Each test steers the window through
 * its public handlers (opening folders, row clicks, refresh, delete, download, history versions,
 * plan editing). It then checks the list rows, the server's files, the client's download queue and
 * the message boxes the scripted host records. Any step that starts background work is followed by
 * Idle(), and TearDown waits the same way before closing the window.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <functional>
#include <filesystem>

#include "backup/BackupDefs.h"
#include "backup/BackupTestSupport.h"
#include "backup/CDlgBackupSetDocument.h"
#include "backup/CDlgMainBackupUI.h"
#include "backup/CUIDlgHistoryVer.h"
#include "support/ScriptedMessageBoxHost.h"
#include "support/testserver/TestServer.h"
#include "sync/CSyncClient.h"
#include "sync/CSyncClientImpl.h"
#include "sync/DownloadService.h"
#include "sync/SyncArg.h"
#include "sync/Task.h"
#include "ui/CLabelUI.h"
#include "ui/CListTextElementUI.h"
#include "ui/CListUI.h"
#include "ui/CPaintManagerUI.h"
#include "ui/desktop/FolderBrowseDialog.h"
#include "ui/desktop/FolderPicker.h"
#include "ui/WidgetInput.h"
#include "platform/MountTable.h"

using platform::MessageBoxHost;
using tavlo::test::ReadFile;
using tavlo::test::ScriptedMessageBoxHost;
using tavlo::test::WriteFile;

namespace {

// Most tests use this folder; SetUp gives it a.txt, b.txt and the folder sub, so its listing has
// exactly three rows.
constexpr const char* kDocs = "/mybackup/PcClient/docs";

class CloudBackupWindowTest : public ::testing::Test {
protected:
    // The order matters: the server must run before a client is built from it, and the client must
    // be logged in before it is used. The braces in "odd{b}name" give one folder whose name must
    // not be read as markup.
    void SetUp() override {
        server.addUser({.userName = "alice", .password = "pw"});
        ASSERT_TRUE(server.start());
        client = tavlo::test::ServerClient(server);
        ASSERT_EQ(client->login("alice", "pw", ""), 0);
        client->setSyncRoot(syncRoot.str());
        server.putFile("alice", std::string(kDocs) + "/a.txt", "aaa");
        server.putFile("alice", std::string(kDocs) + "/b.txt", "bbbb");
        server.putFile("alice", std::string(kDocs) + "/sub/c.txt", "ccccc");
        server.putFile("alice", "/mybackup/PcClient/odd{b}name/x.txt", "x");

        // The window holds a pointer to the client. Because window is the last member declared, it
        // is destroyed first and never outlives the client or the user database.
        window = std::make_unique<CDlgMainBackupUI>(BackupSession{&users.db(), "alice", client.get()});
        // Waits inside the window return immediately; one test later swaps in a sleeper that
        // blocks to hold a refresh open.
        window->SetSleeper([](int) {});
        // The window's notion of time is `now`, so a test moves time forward by adding to it (the
        // refresh limit depends on this).
        window->SetClock([this] { return now.load(); });
        // Create returns a nonzero handle on success. The 900-pixel width is what the deep-folder
        // label test measures against.
        ASSERT_NE(window->Create(0, "", 0, 0, 0, 0, 900, 480), 0u);
        window->ShowWindow(true, false);
        // The roots come with "windowinit", then the cloud root's listing.
        ASSERT_TRUE(tavlo::test::PumpUntil([&] { return window->Tree()->GetRoot()->children.size() == 2; }));
        // The test body starts with no request still in flight.
        Idle();
    }

    // window is null if SetUp failed before creating it. Idle lets pending work finish before
    // Close, and the final Pump delivers the close events.
    void TearDown() override {
        if (window) {
            Idle();
            window->Close();
            tavlo::test::Pump();
        }
    }

    // An ASSERT in a helper returns only from the helper. A timeout therefore records a failure,
    // but the calling test keeps running.
    void Idle() {
        ASSERT_TRUE(tavlo::test::PumpUntil([&] { return window->IsIdle(); }));
    }

    void Open(const std::string& folder) {
        window->OpenCloudFolder(folder);
        Idle();
    }

    // The names come in CloudRows order, which RowOf treats as the list's row order.
    std::vector<std::string> RowNames() const {
        std::vector<std::string> names;
        for (const FileNode& e : window->CloudRows()) names.push_back(e.name);
        return names;
    }

    // The engine's download service takes the queued tasks as they stand
    // (the context as a start of the engine would set it).
    void RunQueuedDownloads() {
        // The download service reads the shared SyncArg singleton, so its endpoint and stopping
        // flag are set here for every run, whatever an earlier test left.
        SyncArg::instance().setFileEndpoint(server.endpointUrl("/file.action"));
        SyncArg::instance().setStopping(false);
        std::string token;
        client->getToken(token);
        DownloadService service(&SyncArg::instance(), token);
        service.setSleeper([](int) {});
        service.attachCallback();
        // Each pass may leave tasks behind; ten passes bound the loop, and the following check
        // reports any tasks still queued.
        for (int pass = 0; pass < 10 && !client->core().downloadQueue().empty(); ++pass) service.runPass();
        EXPECT_TRUE(client->core().downloadQueue().empty());
    }

    std::string Cell(int row, int column) { return window->GetItemText(window->List(), row, column).PlainText(); }

    // Returns -1 when the name is not listed; tests compare against -1 to prove a row was removed.
    int RowOf(const std::string& name) const {
        const auto names = RowNames();
        auto it = std::find(names.begin(), names.end(), name);
        return it == names.end() ? -1 : static_cast<int>(it - names.begin());
    }

    // Every plan belongs to the test user, watches /home/alice/<name> with the filter "*.pdf," and
    // has a fixed start time. kind goes into PolicyType, which decides the type column text.
    void AddPlan(int kind, const std::string& name, const std::string& period, int day) {
        BackupPolicy plan;
        plan.user = "alice";
        plan.folder = "/home/alice/" + name;
        plan.filter = "*.pdf,";
        plan.period = period;
        plan.day = day;
        plan.stime = 1700000000;
        plan.PolicyType = kind;
        plan.PolicyName = name;
        ASSERT_TRUE(users.db().AddPolicy(plan));
    }

    // Members are initialised in declaration order, so serverDir exists before server is built
    // from its path.
    tavlo::test::TempDir serverDir;
    tavlo::test::TestServer server{serverDir.str()};
    tavlo::test::TempDir syncRoot;
    tavlo::test::TempUserDb users;
    std::unique_ptr<CSyncClient> client;
    ScriptedMessageBoxHost boxes;
    // Holds the value the window's clock returns.
    std::atomic<std::int64_t> now{100000};
    std::unique_ptr<CDlgMainBackupUI> window;
};

TEST_F(CloudBackupWindowTest, ListsABackupFolderAndThePlans) {
    // The cloud root's listing, loaded in SetUp, already holds PcClient's node before any folder
    // is opened.
    ASSERT_NE(window->NodeOfPath("/mybackup/PcClient"), nullptr) << "the cloud root's sub-folders";
    Open("/mybackup/PcClient");
    // A folder name with braces is a name, and its node keeps its own path.
    auto* odd = window->NodeOfPath("/mybackup/PcClient/odd{b}name");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->text, "odd{b}name");
    // A node maps back to the server path it was built from, so the mapping is checked by a round
    // trip.
    EXPECT_EQ(window->NodeServerPath(window->NodeOfPath("/mybackup/PcClient/docs")), kDocs);

    Open(kDocs);
    EXPECT_EQ(window->Page(), BACKUP_PAGE_CLOUD);
    EXPECT_EQ(window->CurrentFolder(), kDocs);
    ASSERT_EQ(window->List()->GetCount(), 3);
    const int a = RowOf("a.txt");
    const int sub = RowOf("sub");
    ASSERT_GE(a, 0);
    ASSERT_GE(sub, 0);
    EXPECT_EQ(Cell(a, 0), "a.txt");
    // A size of 3 bytes is formatted with two decimals and a unit: "3.00B".
    EXPECT_EQ(Cell(a, 1), "3.00B");
    // Folder rows leave the size, version and time columns empty.
    EXPECT_EQ(Cell(sub, 1), "");
    EXPECT_EQ(Cell(sub, 2), "");
    EXPECT_EQ(Cell(sub, 3), "");
    tavlo::test::Shot(window->GetWidget(), "cloud-backup-folder");

    // A second visit of a listed folder is served from the cache.
    const auto listed = server.requests("listDir").size();
    Open("/mybackup/PcClient");
    Open(kDocs);
    EXPECT_EQ(server.requests("listDir").size(), listed);

    AddPlan(PLAN_DOCUMENT, "Docs", "week", 1);
    // 7 is not one of the named plan constants, so the type cell falls back to the text checked
    // below.
    AddPlan(7, "Odd", "day", 3);
    window->ShowAndReloadPlans();
    Idle();
    EXPECT_EQ(window->Page(), BACKUP_PAGE_PLANS);
    ASSERT_EQ(window->List()->GetCount(), 2);
    EXPECT_EQ(Cell(0, 0), "Docs");
    EXPECT_EQ(Cell(0, 1), "/home/alice/Docs");
    EXPECT_EQ(Cell(0, 2), "文档");
    EXPECT_EQ(Cell(1, 2), "未知类型");
    // A weekly plan with day 1 shows the weekday text searched for here; a daily plan shows only
    // the daily wording.
    EXPECT_NE(Cell(0, 3).find("在每周星期日的"), std::string::npos);
    EXPECT_NE(Cell(1, 3).find("在每天"), std::string::npos);
    tavlo::test::Shot(window->GetWidget(), "cloud-backup-plans");
}

TEST_F(CloudBackupWindowTest, AReloadRequestShowsThePlanPage) {
    AddPlan(PLAN_PHOTO, "Pics", "day", 1);
    platform::WindowMessage reload;
    reload.msg = WM_BACKUP_RELOAD;
    reload.wParam = 1;
    // The message goes through the window registry, like one from outside the window. Handling it
    // switches to the plan page and reloads the plans from the database.
    platform::WindowRegistry::Instance().Post(window->GetHWND(), reload);
    ASSERT_TRUE(tavlo::test::PumpUntil([&] { return window->Page() == BACKUP_PAGE_PLANS && window->IsIdle(); }));
    ASSERT_EQ(window->Plans().size(), 1u);
    EXPECT_EQ(window->Plans()[0].PolicyName, "Pics");
}

// b.txt already exists at the target, so the download queues only a.txt and sub/c.txt. The sub
// folder is created when the download is queued, and the second message box names the file that
// was kept.
TEST_F(CloudBackupWindowTest, DownloadOfAFolderTreeLandsInTheChosenFolderAndReplacesNothing) {
    tavlo::test::TempDir target;
    ASSERT_TRUE(WriteFile(target.file("docs/b.txt"), "mine"));
    Open("/mybackup/PcClient");
    ASSERT_GE(RowOf("docs"), 0);
    // Selecting the docs row makes the download cover the whole folder tree under it.
    window->OnListItemClick(RowOf("docs"), false, false);
    std::string title;
    window->SetFolderChooser([&](QWidget*, const std::string& t) {
        title = t;
        return target.str();
    });
    boxes.Answer(MessageBoxHost::kIdYes);
    window->OnDownload();
    Idle();
    // The chooser is called with the dialog title the window supplies.
    EXPECT_EQ(title, "请选择下载的目标路径:");
    EXPECT_TRUE(std::filesystem::is_directory(target.file("docs/sub")));
    EXPECT_EQ(ReadFile(target.file("docs/b.txt")), "mine");
    TaskQueue& queue = client->core().downloadQueue();
    EXPECT_EQ(queue.size(), 2u);
    const Task* a = queue.findByPath(std::string(kDocs) + "/a.txt");
    const Task* c = queue.findByPath(std::string(kDocs) + "/sub/c.txt");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    // Each target is the chosen folder plus the path below the selected folder's parent, so docs/…
    // keeps its folder.
    EXPECT_EQ(a->targetPath(), target.file("docs/a.txt"));
    EXPECT_EQ(c->targetPath(), target.file("docs/sub/c.txt"));
    // The task's size comes from the listing: a.txt holds 3 bytes.
    EXPECT_EQ(a->size(), 3);
    EXPECT_FALSE(queue.containsPath(std::string(kDocs) + "/b.txt"));
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[0].text, "真的要执行下载操作吗?");
    // Both boxes are answered by the single scripted Yes: first the confirmation, then the notice
    // that names the skipped local file.
    EXPECT_NE(boxes.Shown()[1].text.find(target.file("docs/b.txt")), std::string::npos) << boxes.Shown()[1].text;
}

TEST_F(CloudBackupWindowTest, TheQueuedDownloadsWriteTheFilesInTheChosenFolder) {
    tavlo::test::TempDir target;
    ASSERT_TRUE(WriteFile(target.file("docs/b.txt"), "mine"));
    Open("/mybackup/PcClient");
    window->OnListItemClick(RowOf("docs"), false, false);
    window->SetFolderChooser([&](QWidget*, const std::string&) { return target.str(); });
    boxes.Answer(MessageBoxHost::kIdYes);
    window->OnDownload();
    Idle();
    ASSERT_EQ(client->core().downloadQueue().size(), 2u);

    // Running the real transfer proves the queued targets are used as they are: b.txt keeps the
    // user's bytes, and nothing is written under the sync root.
    RunQueuedDownloads();
    EXPECT_EQ(ReadFile(target.file("docs/a.txt")), "aaa");
    EXPECT_EQ(ReadFile(target.file("docs/sub/c.txt")), "ccccc");
    EXPECT_EQ(ReadFile(target.file("docs/b.txt")), "mine");
    EXPECT_FALSE(std::filesystem::exists(syncRoot.file("mybackup"))) << "nothing at a path built from the server path";
    EXPECT_FALSE(std::filesystem::exists(target.str() + "/mybackup"));
}

// The target was empty when the download was queued, so the task was queued. The file the user
// saves later must survive under a name containing "(conflict", while a.txt receives the server's
// bytes.
TEST_F(CloudBackupWindowTest, AFileSavedAtTheTargetWhileTheDownloadWaitsIsKeptUnderAConflictName) {
    tavlo::test::TempDir target;
    Open(kDocs);
    window->OnListItemClick(RowOf("a.txt"), false, false);
    window->SetFolderChooser([&](QWidget*, const std::string&) { return target.str(); });
    boxes.Answer(MessageBoxHost::kIdYes);
    window->OnDownload();
    Idle();
    ASSERT_EQ(client->core().downloadQueue().size(), 1u);
    // Nothing stood at the target when the download was queued; the user
    // saves a file of that name before the transfer starts.
    ASSERT_TRUE(WriteFile(target.file("a.txt"), "the user's a.txt"));

    RunQueuedDownloads();
    EXPECT_EQ(ReadFile(target.file("a.txt")), "aaa");
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(target.str())) {
        if (e.path().filename() != "a.txt") kept.push_back(e.path().filename().string());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(kept[0].find("(conflict"), std::string::npos) << kept[0];
    EXPECT_EQ(ReadFile(target.file(kept[0])), "the user's a.txt");
}

// The download target is chosen in a plain folder browser: a USB stick or
// a network share will do, though neither may hold the sync folder. The
// test needs its temporary folders on such a file system, e.g. as root:
//   unshare -m sh -c 'mount -t tmpfs //nas/share /mnt/x && TMPDIR=/mnt/x <test>'
// and is skipped elsewhere.
TEST_F(CloudBackupWindowTest, ABackupDownloadsToAFolderTheSyncFolderPickerRefuses) {
    tavlo::test::TempDir target;
    // On a local fixed disk the scenario cannot happen, so the test skips.
    if (platform::IsLocalFixedFolder(target.str()))
        GTEST_SKIP() << "needs TMPDIR on a network or removable file system";
    // The sync-folder picker's rule rejects this folder, which is the contrast the test needs.
    EXPECT_FALSE(FolderPicker::IsAcceptable(target.str(), platform::IsLocalFixedFolder));
    Open(kDocs);
    window->OnListItemClick(RowOf("a.txt"), false, false);
    boxes.Answer(MessageBoxHost::kIdYes);
    bool okEnabled = false;
    QWidget* dialogOwner = nullptr;
    QTimer poll;
    poll.setInterval(10);
    // With no chooser set, OnDownload opens the real folder browser as a modal dialog. The timer
    // finds the dialog, points it at the target, and clicks OK only if OK is enabled; otherwise it
    // rejects the dialog, so the test never hangs.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<FolderBrowseDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        poll.stop();
        dialogOwner = dialog->parentWidget();
        dialog->setDirectory(QString::fromStdString(target.str()));
        dialog->Refresh();
        okEnabled = dialog->OkButton()->isEnabled();
        if (okEnabled) dialog->OkButton()->click();
        else dialog->reject();
    });
    poll.start();
    window->OnDownload();
    Idle();
    EXPECT_TRUE(okEnabled);
    // The browser must be parented on the backup window.
    EXPECT_EQ(dialogOwner, window->GetWidget());
    const Task* a = client->core().downloadQueue().findByPath(std::string(kDocs) + "/a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->targetPath(), target.file("a.txt"));
}

TEST_F(CloudBackupWindowTest, TheVersionColumnShowsAtMostOneMoreThanTheAccountKeeps) {
    // Version numbers count up across the account's space; it keeps 10.
    for (int i = 0; i < 12; ++i) server.putFile("alice", std::string(kDocs) + "/busy.txt", std::to_string(i));
    Open(kDocs);
    const int busy = RowOf("busy.txt");
    const int a = RowOf("a.txt");
    ASSERT_GE(busy, 0);
    ASSERT_GE(a, 0);
    // After twelve uploads the raw number exceeds 11, yet the cell shows "11". Because the account
    // keeps 10 versions, the shown value is capped at one more than that; for example, a raw 13 is
    // shown as "11".
    ASSERT_GT(std::stoi(window->CloudRows()[static_cast<std::size_t>(busy)].vsesionNumber), 11);
    EXPECT_EQ(Cell(busy, 2), "11");
    const std::string aVersion = window->CloudRows()[static_cast<std::size_t>(a)].vsesionNumber;
    // A number at or below the limit is shown unchanged.
    ASSERT_LE(std::stoi(aVersion), 10);
    EXPECT_EQ(Cell(a, 2), aVersion);
}

TEST_F(CloudBackupWindowTest, DownloadNeedsYesAndAFolder) {
    Open(kDocs);
    window->OnListItemClick(RowOf("a.txt"), false, false);
    bool asked = false;
    window->SetFolderChooser([&](QWidget*, const std::string&) {
        asked = true;
        return std::string();
    });
    // With No, the window never asks for a folder.
    boxes.Answer(MessageBoxHost::kIdNo);
    window->OnDownload();
    EXPECT_FALSE(asked);
    boxes.Answer(MessageBoxHost::kIdYes);
    // With Yes but an empty folder from the chooser, nothing is queued.
    window->OnDownload();
    Idle();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(client->core().downloadQueue().empty());
}

TEST_F(CloudBackupWindowTest, ADeleteAfterARefreshReplacedTheListingRemovesOnlyTheSelectedEntries) {
    Open(kDocs);
    // Ctrl-clicks build a two-entry selection.
    window->OnListItemClick(RowOf("a.txt"), true, false);
    window->OnListItemClick(RowOf("sub"), true, false);
    ASSERT_EQ(window->Selection().size(), 2u);

    // New entries arrive in front of the selected ones.
    server.putFile("alice", std::string(kDocs) + "/0first.txt", "0");
    server.putFile("alice", std::string(kDocs) + "/a0.txt", "0");
    // IsRefreshing is true immediately after OnRefresh and false once the listing has arrived.
    window->OnRefresh();
    EXPECT_TRUE(window->IsRefreshing());
    Idle();
    EXPECT_FALSE(window->IsRefreshing());
    // The listing now has five rows, and the selected entries no longer sit at their old row
    // numbers. The delete must act on the entries themselves.
    ASSERT_EQ(window->List()->GetCount(), 5);

    boxes.Answer(MessageBoxHost::kIdYes);
    window->OnDelete();
    Idle();
    EXPECT_FALSE(server.exists("alice", std::string(kDocs) + "/a.txt"));
    EXPECT_FALSE(server.exists("alice", std::string(kDocs) + "/sub"));
    for (const char* kept : {"0first.txt", "a0.txt", "b.txt"})
        EXPECT_TRUE(server.exists("alice", std::string(kDocs) + "/" + kept)) << kept;
    std::vector<std::string> names = RowNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0first.txt", "a0.txt", "b.txt"}));
    EXPECT_EQ(window->List()->GetCount(), 3);
    // Deleting a folder also removes its tree node.
    EXPECT_EQ(window->NodeOfPath(std::string(kDocs) + "/sub"), nullptr);
    EXPECT_EQ(boxes.Shown().size(), 1u) << "only the confirmation";
}

TEST_F(CloudBackupWindowTest, ADeleteWhileARefreshIsUnderWayRemovesOnlyTheSelectedEntries) {
    Open(kDocs);
    window->OnListItemClick(RowOf("b.txt"), false, false);
    std::atomic<bool> release{false};
    // The sleeper blocks until release, keeping the refresh open while the delete is issued.
    window->SetSleeper([&](int) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    server.putFile("alice", std::string(kDocs) + "/0first.txt", "0");
    window->OnRefresh();
    boxes.Answer(MessageBoxHost::kIdYes);
    window->OnDelete();
    // Only after both requests are issued does the refresh go on. Even so, the delete still
    // removes just b.txt, and the new row still appears.
    release = true;
    Idle();
    EXPECT_FALSE(server.exists("alice", std::string(kDocs) + "/b.txt"));
    EXPECT_TRUE(server.exists("alice", std::string(kDocs) + "/a.txt"));
    EXPECT_TRUE(server.exists("alice", std::string(kDocs) + "/0first.txt"));
    EXPECT_EQ(RowOf("b.txt"), -1);
    EXPECT_GE(RowOf("0first.txt"), 0);
}

TEST_F(CloudBackupWindowTest, AFailedDeleteKeepsItsRowAndNamesIt) {
    Open(kDocs);
    window->OnListItemClick(RowOf("a.txt"), true, false);
    window->OnListItemClick(RowOf("b.txt"), true, false);
    // The next removeToRecycleBin request fails with code 60038. The checks expect that request to
    // be a.txt's, so only a.txt stays.
    server.failNext(1, 60038, "removeToRecycleBin");
    boxes.Answer(MessageBoxHost::kIdYes);
    window->OnDelete();
    Idle();
    EXPECT_TRUE(server.exists("alice", std::string(kDocs) + "/a.txt"));
    EXPECT_FALSE(server.exists("alice", std::string(kDocs) + "/b.txt"));
    EXPECT_GE(RowOf("a.txt"), 0);
    EXPECT_EQ(RowOf("b.txt"), -1);
    // The second box is the error and names only the entry that failed.
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_NE(boxes.Shown()[1].text.find("a.txt"), std::string::npos);
    EXPECT_EQ(boxes.Shown()[1].text.find("b.txt"), std::string::npos);
    EXPECT_EQ(boxes.Shown()[1].caption, "错误");
}

// On the plan page, rows 0 and 2 are chosen with Ctrl, so only the middle plan is left in both the
// database and the list.
TEST_F(CloudBackupWindowTest, PlansAreDeletedByTheRowsChosen) {
    AddPlan(PLAN_DOCUMENT, "One", "day", 1);
    AddPlan(PLAN_MUSIC, "Two", "day", 1);
    AddPlan(PLAN_VIDEO, "Three", "day", 1);
    window->ShowAndReloadPlans();
    Idle();
    window->OnListItemClick(0, true, false);
    window->OnListItemClick(2, true, false);
    boxes.Answer(MessageBoxHost::kIdYes);
    window->OnDelete();
    Idle();
    const auto plans = users.Plans("alice");
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].PolicyName, "Two");
    ASSERT_EQ(window->List()->GetCount(), 1);
    EXPECT_EQ(Cell(0, 0), "Two");

    // The delete leaves nothing selected, so a second delete only shows the prompt.
    window->OnDelete();
    Idle();
    EXPECT_EQ(boxes.Shown().back().text, "请选择要删除项!");
}

TEST_F(CloudBackupWindowTest, SelectionFollowsCtrlAndShift) {
    server.putFile("alice", std::string(kDocs) + "/d.txt", "d");
    server.putFile("alice", std::string(kDocs) + "/e.txt", "e");
    Open(kDocs);
    ASSERT_EQ(window->List()->GetCount(), 5);
    auto rows = [&] {
        std::vector<int> out;
        for (const auto& p : window->Selection()) out.push_back(p.row);
        return out;
    };
    window->OnListItemClick(1, false, false);
    // A Shift-click on row 3 after a plain click on row 1 selects the range 1 to 3.
    window->OnListItemClick(3, false, true);
    EXPECT_EQ(rows(), (std::vector<int>{1, 2, 3}));
    window->OnListItemClick(0, false, true);  // above the last: only it
    EXPECT_EQ(rows(), (std::vector<int>{0}));
    // The first Ctrl-click after a Shift selection drops the earlier rows. A Ctrl-click on an
    // already selected row keeps it rather than removing it.
    window->OnListItemClick(2, true, false);  // first Ctrl-click starts anew
    window->OnListItemClick(4, true, false);
    window->OnListItemClick(2, true, false);  // already there
    EXPECT_EQ(rows(), (std::vector<int>{2, 4}));
    window->OnListItemClick(1, false, false);
    EXPECT_EQ(rows(), (std::vector<int>{1}));

    // A selected row is light blue from end to end behind a thin mark on
    // its left edge: one clicked (the list's selection) and one added with
    // Ctrl (the window's own mark).
    tavlo::test::Click(window->List()->GetItemAt(1));
    window->OnListItemClick(3, true, false);
    tavlo::test::Pump();
    auto colourAt = [&](int row, int x) {
        ui::CControlUI* item = window->List()->GetItemAt(row);
        return item->grab().toImage().pixelColor(x, 1);
    };
    const int width = window->List()->GetItemAt(1)->width();
    ASSERT_GT(width, 400);
    for (int row : {1, 3}) {
        // Column 0 is the thin mark and must be dark. Every other sampled point must be within 4
        // of the light blue colour (0xd5, 0xe6, 0xfa).
        EXPECT_LT(colourAt(row, 0).red(), 0x80) << "the mark of row " << row;
        for (int x : {8, 60, 140, width / 2, width - 2}) {
            const QColor c = colourAt(row, x);
            EXPECT_NEAR(c.red(), 0xd5, 4) << row << " at " << x;
            EXPECT_NEAR(c.green(), 0xe6, 4) << row << " at " << x;
            EXPECT_NEAR(c.blue(), 0xfa, 4) << row << " at " << x;
        }
    }
    EXPECT_NE(colourAt(0, 60), colourAt(1, 60)) << "an unselected row";
}

TEST_F(CloudBackupWindowTest, RefreshAtMostOnceInFiveSecondsAndAlwaysReleased) {
    Open(kDocs);
    const auto before = server.requests("listDir").size();
    window->OnRefresh();
    Idle();
    EXPECT_EQ(server.requests("listDir").size(), before + 1);
    // 3000 clock units after a refresh is too soon, so no request is sent. The refresh is released
    // at once and the button stays enabled.
    now += 3000;
    window->OnRefresh();  // too soon
    Idle();
    EXPECT_EQ(server.requests("listDir").size(), before + 1);
    EXPECT_FALSE(window->IsRefreshing());
    EXPECT_TRUE(window->GetPaintManager().FindControl("btFlashButton")->IsEnabled());
    // The clock is now 9000 past the first refresh, so this refresh runs. Its listDir fails with
    // code 60003, and the window shows the error box and keeps the old rows.
    now += 6000;
    server.failNext(1, 60003, "listDir");
    window->OnRefresh();
    Idle();
    EXPECT_FALSE(window->IsRefreshing());
    EXPECT_TRUE(window->GetPaintManager().FindControl("btFlashButton")->IsEnabled());
    ASSERT_FALSE(boxes.Shown().empty());
    EXPECT_EQ(boxes.Shown().back().text, "获得文件列表出错!");
    EXPECT_EQ(window->List()->GetCount(), 3) << "the rows stay";
}

TEST_F(CloudBackupWindowTest, HistoryVersionsOfTheSelectedFile) {
    // A second upload gives a.txt two versions.
    server.putFile("alice", std::string(kDocs) + "/a.txt", "aaa again");
    Open(kDocs);
    std::size_t seen = 0;
    QWindow* above = nullptr;
    window->SetHistoryRunner([&](CUIDlgHistoryVer& history) {
        seen = history.Versions().size();
        QWindow* handle = history.GetWidget()->windowHandle();
        // A dialog's transient parent is the window it stays above; it is recorded only when the
        // handle is a dialog.
        if (handle != nullptr && handle->type() == Qt::Dialog) above = handle->transientParent();
        history.Close();
    });
    // With nothing selected, the history dialog never runs.
    window->OnHistoryVersions();  // nothing selected
    EXPECT_EQ(seen, 0u);
    window->OnListItemClick(RowOf("a.txt"), false, false);
    window->OnHistoryVersions();
    Idle();
    tavlo::test::Pump();
    EXPECT_EQ(seen, 2u);
    // It stays above the window it was opened from.
    EXPECT_EQ(above, window->GetWidget()->window()->windowHandle());
}

TEST_F(CloudBackupWindowTest, ARequestTheServerHoldsLeavesThePageRespondingWithItsButtonWaiting) {
    Open(kDocs);
    std::size_t versionsSeen = 0;
    window->SetHistoryRunner([&](CUIDlgHistoryVer& history) {
        versionsSeen = history.Versions().size();
        history.Close();
    });
    struct Case {
        const char* what;
        const char* method;  // the request the server holds
        const char* row;     // the row selected first
        const char* button;  // waits while the request is held
        std::function<void()> act;
        std::function<bool()> answered;
    };
    // Each case holds one request on the server, triggers it and checks the page while the request
    // waits. Then it releases the request and checks that it is answered and its button is enabled
    // again.
    const Case cases[] = {
        {"a delete", "removeToRecycleBin", "b.txt", "btDeleteButton",
         [&] {
             boxes.Answer(MessageBoxHost::kIdYes);
             window->OnDelete();
         },
         [&] { return !server.exists("alice", std::string(kDocs) + "/b.txt") && RowOf("b.txt") == -1; }},
        {"the history versions", "getHistoryVersion", "a.txt", "btHistoryVerButton",
         [&] { window->OnHistoryVersions(); }, [&] { return versionsSeen > 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window->OnListItemClick(RowOf(c.row), false, false);
        server.stallNextUntilReleased(c.method);
        c.act();
        // Pumping until the server reports the request stalled means the request really left the
        // window before the checks.
        ASSERT_TRUE(tavlo::test::PumpUntil([&] { return server.waitUntilStalled(std::chrono::milliseconds(1)); }));
        // The window thread goes on: a timer fires, the button shows the wait.
        bool ticked = false;
        QTimer::singleShot(0, [&] { ticked = true; });
        EXPECT_TRUE(tavlo::test::PumpUntil([&] { return ticked; }));
        // While the request is held, the button stays disabled.
        EXPECT_FALSE(window->GetPaintManager().FindControl(c.button)->IsEnabled());
        EXPECT_FALSE(c.answered());
        server.releaseStalls();
        Idle();
        EXPECT_TRUE(c.answered());
        EXPECT_TRUE(window->GetPaintManager().FindControl(c.button)->IsEnabled());
    }
}

TEST_F(CloudBackupWindowTest, ModifyNeedsOnePlanAndOpensTheHomeOnIt) {
    AddPlan(PLAN_DOCUMENT, "One", "day", 1);
    AddPlan(PLAN_MUSIC, "Two", "day", 1);
    window->ShowAndReloadPlans();
    Idle();
    int mode = -1;
    int index = -1;
    // The runner replaces the dialog's modal run, and records the mode and plan index the window
    // gave it.
    window->SetHomeRunner([&](CDlgBackupSetDocument& home) {
        mode = home.Mode();
        index = home.PlanIndex();
    });
    // With no plan selected, Modify only shows the prompt and the runner is not called.
    window->OnModifyPlan();
    EXPECT_EQ(boxes.Shown().back().text, "请选择一条策略");
    EXPECT_EQ(mode, -1);
    window->OnListItemClick(1, false, false);
    window->OnModifyPlan();
    EXPECT_EQ(mode, PLAN_MODE_EDIT);
    // The index is the selected row, 1.
    EXPECT_EQ(index, 1);
    window->OnNewPlan();
    EXPECT_EQ(mode, PLAN_MODE_NEW);
}

}  // namespace

namespace {

// The event's sender is the node's row, and the mouse point sits 20 pixels right of the expander's
// end, in window coordinates. The handler therefore sees a click on the text, not a toggle of the
// expander.
ui::TNotifyUI TreeEvent(ui::GameListUI::Node* node, const char* type) {
    ui::TNotifyUI msg;
    msg.sType = type;
    msg.pSender = node->row;
    // Right of the expander, on the text.
    msg.ptMouse = node->row->mapTo(node->row->window(), QPoint(ui::GameListUI::ExpanderSpan(node).second + 20, 5));
    return msg;
}

// A deep folder's page label is wider than the room the buttons leave it:
// it loses its beginning, so the current folder stays in view, and the
// whole label is its tooltip.
TEST_F(CloudBackupWindowTest, ADeepFoldersLabelKeepsTheCurrentFolderInViewAndTheWholePathAsTooltip) {
    std::string folder = kDocs;
    // Five extra levels under docs make a label far wider than the space the window leaves it.
    for (const char* name : {"projects-2026", "quarterly-reports", "finance-department", "archive", "final"})
        folder += std::string("/") + name;
    server.putFile("alice", folder + "/x.txt", "x");
    Open(folder);
    ASSERT_EQ(window->CurrentFolder(), folder);
    auto* label = dynamic_cast<ui::CLabelUI*>(window->GetPaintManager().FindControl("labelListCurrentInfoLabelUI"));
    ASSERT_NE(label, nullptr);
    tavlo::test::Pump();
    const std::string whole =
        "当前页面:>云端备份>PcClient>docs>projects-2026>quarterly-reports>finance-department>archive>final";
    EXPECT_EQ(label->GetText(), whole);
    EXPECT_EQ(label->toolTip().toStdString(), whole);
    const std::string shown = label->ShownText();
    // The shown text drops its beginning but keeps the end, and it fits the label's width.
    EXPECT_TRUE(shown.ends_with(">archive>final")) << shown;
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(QString::fromStdString(shown)), label->width()) << shown;
    // The label ends before the first button to its right.
    ui::CControlUI* download = window->GetPaintManager().FindControl("btDownLoadButton");
    ASSERT_NE(download, nullptr);
    EXPECT_LE(label->geometry().right(), download->geometry().left());
    // A short label is shown whole.
    Open("/mybackup/PcClient");
    tavlo::test::Pump();
    EXPECT_EQ(label->ShownText(), "当前页面:>云端备份>PcClient");
    EXPECT_EQ(label->toolTip().toStdString(), "当前页面:>云端备份>PcClient");
}

TEST_F(CloudBackupWindowTest, TheTreeAndDoubleClicksNavigateTheBackupFolders) {
    auto* pc = window->NodeOfPath("/mybackup/PcClient");
    ASSERT_NE(pc, nullptr);
    // Activating PcClient's node opens the folder and expands the node.
    auto activate = TreeEvent(pc, "itemactivate");
    window->Notify(activate);
    Idle();
    EXPECT_EQ(window->CurrentFolder(), "/mybackup/PcClient");
    EXPECT_TRUE(pc->expanded);
    ASSERT_GE(RowOf("docs"), 0);

    auto label = [&] { return window->GetPaintManager().FindControl("labelListCurrentInfoLabelUI")->GetText(); };
    EXPECT_EQ(label(), "当前页面:>云端备份>PcClient");
    window->OnListItemClick(RowOf("docs"), false, false);
    // A double click on a folder row opens that folder, expands its node and loads its sub-folders
    // into the tree.
    window->OnListItemActivate();
    Idle();
    EXPECT_EQ(window->CurrentFolder(), kDocs);
    EXPECT_EQ(label(), "当前页面:>云端备份>PcClient>docs");
    EXPECT_EQ(RowNames().size(), 3u);
    auto* docs = window->NodeOfPath(kDocs);
    ASSERT_NE(docs, nullptr);
    EXPECT_TRUE(docs->expanded) << "a double click on a folder's row opens its node too";
    auto* sub = window->NodeOfPath(std::string(kDocs) + "/sub");
    ASSERT_NE(sub, nullptr) << "the opened folder's sub-folders";
    EXPECT_TRUE(sub->row->isVisible());
    // The roots in bold, the folders behind the folder icon.
    for (ui::GameListUI::Node* root : window->Tree()->GetRoot()->children)
        EXPECT_NE(root->row->GetRichText().Describe().find("[b]" + root->text + "[/b]"), std::string::npos)
            << root->row->GetRichText().Describe();
    for (auto* folder : {pc, docs, sub})
        EXPECT_NE(folder->row->GetRichText().Describe().find("[i nodeHead.png]"), std::string::npos)
            << folder->row->GetRichText().Describe();

    // The second root is the plans root; a click on it switches to the plan page.
    ui::GameListUI::Node* planRoot = window->Tree()->GetRoot()->children[1];
    auto click = TreeEvent(planRoot, "itemclick");
    window->Notify(click);
    Idle();
    EXPECT_EQ(window->Page(), BACKUP_PAGE_PLANS);

    EXPECT_EQ(label(), "当前页面:>备份策略");

    // Clicking docs' node returns to the cloud page with docs' three rows, read from the cache.
    auto back = TreeEvent(docs, "itemclick");
    window->Notify(back);
    Idle();
    EXPECT_EQ(label(), "当前页面:>云端备份>PcClient>docs");
    EXPECT_EQ(window->Page(), BACKUP_PAGE_CLOUD);
    EXPECT_EQ(window->CurrentFolder(), kDocs);
    EXPECT_EQ(window->List()->GetCount(), 3);
}

}  // namespace
