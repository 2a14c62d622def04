#include "app/syncfolder/SyncFolderChooser.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QImage>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/start/AppFlags.h"
#include "app/syncfolder/CSetFolderDlg.h"
#include "app/syncfolder/SyncFolderOwner.h"
#include "platform/IniFile.h"
#include "platform/MountTable.h"
#include "store/CLocalDb.h"
#include "store/DbSchema.h"
#include "store/LoginProfileStore.h"
#include "store/ProgramPaths.h"
#include "sync/CSyncClient.h"
#include "support/ScriptedMessageBoxHost.h"
#include "support/TempDir.h"
#include "ui/desktop/FolderBrowseDialog.h"

namespace {

namespace fs = std::filesystem;
using tavlo::test::Canonical;
using tavlo::test::TempDir;

constexpr const char* kServer = "http://127.0.0.1:8080/uspace";

// Stands for the mount table: folders below ".../net" are a network share.
bool NotOnShare(const std::string& folder) { return folder.find("/net") == std::string::npos; }

// A folder made the sync folder of an account: state database and owner.
void MakeSyncFolderOf(const std::string& folder, const std::string& user, const std::string& server) {
    fs::create_directories(folder + "/.Fenwix");
    ASSERT_TRUE(EnsureSyncDbSchema(CLocalDb::MakeDbPath(folder, DB_SYNCROOT)));
    ASSERT_TRUE(SyncFolderOwner::Claim(folder, user, server));
}

// A copy of a sync folder of `user` that never completed: the state
// database, owner and rows of the original, and the mark of the copy.
void MakeIncompleteCopyOf(const std::string& folder, const std::string& user) {
    MakeSyncFolderOf(folder, user, kServer);
    ASSERT_TRUE(SyncFolderOwner::MarkCopyIncomplete(folder));
}

class SyncFolderChooserTest : public ::testing::Test {
protected:
    SyncFolderChooserTest() {
        profile.username = "alice";
        chooser.SetLocalDiskTest(NotOnShare);
        chooser.SetHomeFolder(home);
        fs::create_directories(home);
    }
    std::string At(const std::string& rel) const { return root + "/" + rel; }
    void Touch(const std::string& rel) { ASSERT_TRUE(tavlo::test::WriteFile(At(rel), "x")); }

    tavlo::test::AppEnvironment env;
    TempDir dir;
    std::string root = Canonical(dir.str());
    std::string home = root + "/home";
    std::string ini = root + "/site.ini";
    LoginProfile profile;
    SyncFolderChooser chooser{profile, ini, kServer, nullptr};
};

TEST_F(SyncFolderChooserTest, ProposesTavloInHomeThenTheFirstFreeNumberedFolder) {
    struct Case {
        std::vector<std::string> folders;  // made below home
        std::vector<std::string> files;
        std::string otherOwner;  // a folder below home claimed by bob
        std::string proposed;
    } cases[] = {
        {{}, {}, "", "Tavlo"},
        {{"Tavlo"}, {}, "", "Tavlo"},                // empty: used
        {{"Tavlo/.hidden"}, {}, "", "Tavlo"},        // only dot entries count as empty
        {{"Tavlo"}, {"Tavlo/a.txt"}, "", "Tavlo1"},  // holds a file: next number
        {{"Tavlo", "Tavlo1/x"}, {"Tavlo/a.txt"}, "", "Tavlo2"},
        {{}, {"Tavlo"}, "", "Tavlo1"},        // a file of that name
        {{"Tavlo"}, {}, "Tavlo", "Tavlo1"},   // empty but another account's
        {{"Tavlo"}, {}, "!Tavlo", "Tavlo1"},  // this account's, but a copy never completed
    };
    for (const Case& c : cases) {
        fs::remove_all(home);
        fs::create_directories(home);
        for (const auto& f : c.folders) fs::create_directories(home + "/" + f);
        for (const auto& f : c.files) ASSERT_TRUE(tavlo::test::WriteFile(home + "/" + f, "x"));
        if (!c.otherOwner.empty() && c.otherOwner[0] == '!') {
            MakeIncompleteCopyOf(home + "/" + c.otherOwner.substr(1), "alice");
        } else if (!c.otherOwner.empty()) {
            MakeSyncFolderOf(home + "/" + c.otherOwner, "bob", kServer);
        }
        EXPECT_EQ(chooser.ProposedPath(), home + "/" + c.proposed) << c.proposed;
    }
    // A saved folder is proposed as it is, unless it is another account's.
    profile.cache_dir = At("mine");
    EXPECT_EQ(chooser.ProposedPath(), At("mine"));
    MakeSyncFolderOf(At("bobs"), "bob", kServer);
    profile.cache_dir = At("bobs");
    fs::remove_all(home);
    EXPECT_EQ(chooser.ProposedPath(), home + "/Tavlo");
}

TEST_F(SyncFolderChooserTest, StartCheckAcceptsOnlyAnExistingLocalFolderOfThisAccountAndServer) {
    for (const char* f : {"plain", "net/share", "sync/.Fenwix/inner", "alices/sub"}) fs::create_directories(At(f));
    Touch("file");
    MakeSyncFolderOf(At("alices"), "Alice", "HTTPS://127.0.0.1:8080/uspace/");  // case and scheme do not matter
    MakeSyncFolderOf(At("bobs"), "bob", kServer);
    MakeSyncFolderOf(At("other-server"), "alice", "http://10.0.0.9/uspace");
    MakeIncompleteCopyOf(At("cut-copy"), "alice");
    fs::create_directories(At("old/.Fenwix"));
    ASSERT_TRUE(EnsureSyncDbSchema(CLocalDb::MakeDbPath(At("old"), DB_SYNCROOT)));  // state without an owner
    struct Case {
        std::string folder;
        bool accepted;
    } cases[] = {
        {"", false},
        {At("plain"), true},
        {At("plain") + "/", true},
        {At("missing"), false},  // not there (yet): the chooser asks
        {At("file"), false},     // not a folder
        {"relative/folder", false},
        {At("net/share"), false},           // a network share
        {At("sync/.Fenwix/inner"), false},  // inside a data folder
        {At("alices"), true},
        {At("bobs"), false},          // another account
        {At("other-server"), false},  // the same name on another server
        {At("old"), true},            // state of an older version: this account's
        {At("alices/sub"), false},    // inside a sync folder, even its own account's
        {At("cut-copy"), false},      // a copy of this account's folder that never completed
    };
    for (const Case& c : cases) {
        profile.cache_dir = c.folder;
        EXPECT_EQ(chooser.StartCheck(), c.accepted) << c.folder;
    }
    // With the real mount table, a folder of the test is on a local disk.
    SyncFolderChooser real{profile, ini, kServer, nullptr};
    profile.cache_dir = At("plain");
    EXPECT_EQ(real.StartCheck(), platform::IsLocalFixedFolder(At("plain")));
}

TEST_F(SyncFolderChooserTest, APickedFolderWithVisibleEntriesGetsANewSubFolder) {
    for (const char* f : {"empty", "dots/.git", "full/Tavlo1", "full/Tavlo2"}) fs::create_directories(At(f));
    Touch("full/doc.txt");
    EXPECT_EQ(SyncFolderChooser::FolderForChoice(At("empty")), At("empty"));
    EXPECT_EQ(SyncFolderChooser::FolderForChoice(At("dots")), At("dots"));
    EXPECT_EQ(SyncFolderChooser::FolderForChoice(At("full")), At("full/Tavlo3"));
    EXPECT_EQ(SyncFolderChooser::FolderForChoice(At("missing")), At("missing"));
}

TEST_F(SyncFolderChooserTest, RefusalsChangeNothingAndNameTheirReason) {
    fs::create_directories(At("net/share"));
    Touch("blocker");
    MakeSyncFolderOf(At("bobs"), "bob", kServer);
    ASSERT_TRUE(tavlo::test::WriteFile(At("bobs/report.txt"), "bob's"));
    MakeIncompleteCopyOf(At("cut-copy"), "alice");
    profile.cache_dir = At("before");
    const std::string unstorable =
        "无法保存这个同步目录的路径：路径中不能有换行符，首尾不能有空格，且不能超过4095个字节。请选择另一个文件夹。";
    struct Case {
        std::string path;
        SyncFolderChooser::Refusal refusal;
        std::string message;
    } cases[] = {
        {"", SyncFolderChooser::Refusal::Empty, "请选择同步目录！"},
        {"folder", SyncFolderChooser::Refusal::Unusable, "无效路径！"},
        {At("net/share/x"), SyncFolderChooser::Refusal::Unusable, "无效路径！"},
        {At("a/.fenwix/b"), SyncFolderChooser::Refusal::Unusable, "无效路径！"},
        {At("blocker/sub"), SyncFolderChooser::Refusal::NotCreatable, "请选择一个空文件夹！"},
        {At("blocker/"), SyncFolderChooser::Refusal::IsFile, "\"" + At("blocker") + "\"是一个文件，请选择一个文件夹。"},
        {At("bobs"), SyncFolderChooser::Refusal::OtherOwner, ""},
        // A non-empty sync folder picked in the chooser becomes a new
        // sub-folder of it: refused as well.
        {SyncFolderChooser::FolderForChoice(At("bobs")), SyncFolderChooser::Refusal::InsideSyncFolder, ""},
        {At("bobs/a/b"), SyncFolderChooser::Refusal::InsideSyncFolder, ""},
        // Paths site.ini would read back as another folder.
        {At("Docs\nsync"), SyncFolderChooser::Refusal::NotStorable, unstorable},
        {At("Docs\r"), SyncFolderChooser::Refusal::NotStorable, unstorable},
        {At("Docs "), SyncFolderChooser::Refusal::NotStorable, unstorable},
        {"/" + std::string(4095, 'd'), SyncFolderChooser::Refusal::NotStorable, unstorable},
        {At("cut-copy"), SyncFolderChooser::Refusal::IncompleteCopy, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooser.Accept(c.path, false), c.refusal) << c.path;
        const std::string message = SyncFolderChooser::RefusalMessage(c.refusal, c.path);
        const std::string named = c.refusal == SyncFolderChooser::Refusal::IncompleteCopy ? At("cut-copy") : At("bobs");
        if (!c.message.empty()) EXPECT_EQ(message, c.message);
        else EXPECT_NE(message.find(named), std::string::npos) << message;
    }
    EXPECT_FALSE(fs::exists(At("Docs\nsync")));
    EXPECT_FALSE(fs::exists(At("Docs")));
    EXPECT_FALSE(fs::exists(At("bobs/Tavlo1")));
    EXPECT_FALSE(fs::exists(At("bobs/a")));
    EXPECT_EQ(profile.cache_dir, At("before"));
    EXPECT_EQ(platform::GetProfileString("current", "cache_dir", "", ini), "");
    // Bob's folder is left exactly as it was.
    std::string user, server;
    ASSERT_TRUE(SyncFolderOwner::Read(At("bobs"), user, server));
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(tavlo::test::ReadFile(At("bobs/report.txt")), "bob's");
}

TEST_F(SyncFolderChooserTest, AcceptingMakesTheFolderStoresItAndClaimsItForTheAccount) {
    g_syncPaused.store(true);
    const std::string target = At("deep/new/Tavlo");
    ASSERT_EQ(chooser.Accept(target + "/", false), SyncFolderChooser::Refusal::None);
    EXPECT_TRUE(fs::is_directory(target + "/.Fenwix"));
    EXPECT_TRUE(fs::is_regular_file(CLocalDb::MakeDbPath(target, DB_SYNCROOT)));
    EXPECT_EQ(profile.cache_dir, target);
    EXPECT_EQ(platform::GetProfileString("current", "cache_dir", "", ini), target);
    EXPECT_EQ(platform::GetProfileString("alice", "cache_dir", "", ini), target);
    EXPECT_FALSE(g_syncPaused.load());
    EXPECT_EQ(SyncFolderOwner::Check(target, "alice", kServer), SyncFolderOwner::Verdict::Mine);
    EXPECT_EQ(SyncFolderOwner::Check(target, "bob", kServer), SyncFolderOwner::Verdict::Other);
    // Accepted again (a re-login): still this account's, nothing else changes.
    profile.cache_dir = target;
    EXPECT_TRUE(chooser.StartCheck());
    EXPECT_EQ(chooser.Accept(target, true), SyncFolderChooser::Refusal::None);

    // A path longer than 259 characters is stored and read back whole
    // (below the 512 bytes SQLite allows the state database's path).
    std::string deep = root;
    for (int i = 0; i < 3; ++i) deep += "/" + std::string(100, static_cast<char>('a' + i));
    ASSERT_GT(deep.size(), 300u);
    ASSERT_EQ(chooser.Accept(deep, false), SyncFolderChooser::Refusal::None);
    LoginProfile saved;
    ReadLoginProfileSection(ini, "current", saved);
    EXPECT_EQ(saved.cache_dir, deep);
    ReadLoginProfileSection(ini, "alice", saved);
    EXPECT_EQ(saved.cache_dir, deep);
}

TEST_F(SyncFolderChooserTest, AFolderWhoseOwnerCannotBeRecordedIsRefusedAndNothingChanges) {
    // A state database that refuses the owner row.
    const std::string folder = At("stubborn");
    fs::create_directories(folder + "/.Fenwix");
    const std::string db = CLocalDb::MakeDbPath(folder, DB_SYNCROOT);
    ASSERT_TRUE(EnsureSyncDbSchema(db));
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(c,
                           "CREATE TABLE owner(user TEXT NOT NULL, server TEXT NOT NULL);"
                           "CREATE TRIGGER refuse BEFORE INSERT ON owner BEGIN SELECT RAISE(ABORT, 'no'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(c);
    profile.cache_dir = At("before");

    EXPECT_EQ(chooser.Accept(folder, false), SyncFolderChooser::Refusal::NotClaimed);
    const std::string message = SyncFolderChooser::RefusalMessage(SyncFolderChooser::Refusal::NotClaimed, folder);
    EXPECT_NE(message.find(folder), std::string::npos) << message;
    EXPECT_EQ(profile.cache_dir, At("before"));
    EXPECT_EQ(platform::GetProfileString("current", "cache_dir", "", ini), "");
    EXPECT_EQ(platform::GetProfileString("alice", "cache_dir", "", ini), "");
    EXPECT_EQ(SyncFolderOwner::Check(folder, "alice", kServer), SyncFolderOwner::Verdict::Free);
}

// The rows of the operation log that record a change of the sync folder
// from `before` to `after`.
int FolderChangeRows(const std::string& before, const std::string& after) {
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(GetProgramPath("config/user.db3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "select count(*) from log where action=2 and path=? and newpath=?", -1, &st,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, before.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, after.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) rows = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return rows;
}

std::vector<std::string> DenyListOf(CSyncClient& engine) {
    std::vector<std::string> list;
    engine.getDenyList(list);
    return list;
}

// A folder chosen in the chooser starts with nothing excluded from sync
// (even one that excluded paths before) and writes one log row; the same
// folder accepted at a re-login keeps what the user excluded and logs
// nothing.
TEST_F(SyncFolderChooserTest, ANewFolderStartsWithAnEmptyDenyListAndOneLogRowWhileARelogInKeepsBoth) {
    CSyncClient engine{std::string()};
    SyncFolderChooser withEngine{profile, ini, kServer, &engine};
    withEngine.SetLocalDiskTest(NotOnShare);
    const std::string before = At("old");
    const std::string target = At("again/Tavlo");
    profile.cache_dir = before;
    MakeSyncFolderOf(target, "alice", kServer);
    engine.setSyncRoot(target);
    engine.setDenyList({"/Big"});
    ASSERT_EQ(DenyListOf(engine), std::vector<std::string>{"/Big"});

    ASSERT_EQ(withEngine.Accept(target, false), SyncFolderChooser::Refusal::None);
    EXPECT_TRUE(DenyListOf(engine).empty());
    EXPECT_EQ(FolderChangeRows(before, target), 1);

    engine.setDenyList({"/Big"});
    ASSERT_EQ(withEngine.Accept(target, true), SyncFolderChooser::Refusal::None);
    EXPECT_EQ(DenyListOf(engine), std::vector<std::string>{"/Big"});
    EXPECT_EQ(FolderChangeRows(before, target), 1);
    EXPECT_EQ(FolderChangeRows(target, target), 0);
}

// The chooser's window: the proposal, the picker, and a refusal message.
TEST_F(SyncFolderChooserTest, DialogProposesPicksAndRefusesAnotherAccountsFolder) {
    tavlo::test::ScriptedMessageBoxHost boxes;
    fs::create_directories(At("pick/full"));
    Touch("pick/full/x.txt");
    fs::create_directories(At("pick/empty"));
    MakeSyncFolderOf(At("bobs"), "bob", kServer);

    CSetFolderDlg dialog(chooser);
    auto* box = tavlo::test::Control<QLineEdit>(&dialog, "1051");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), home + "/Tavlo");
    // The folder is reached through the file manager's bookmark.
    EXPECT_EQ(tavlo::test::Control<QLabel>(&dialog, "1050")->text(),
              QString::fromUtf8("可以从文件管理器侧栏的书签\"Tavlo\"快速进入这个文件夹。"));
    // Drawn on its own background: a blue caption band over a white body.
    const QImage shot = dialog.grab().toImage();
    EXPECT_GT(shot.pixelColor(200, 18).blue(), shot.pixelColor(200, 18).red() + 60);
    EXPECT_EQ(shot.pixelColor(200, 180), QColor(Qt::white));

    // Picking a folder with a file proposes a sub-folder of it; picking an
    // empty folder takes it as it is; cancelling returns to the start path.
    std::vector<std::string> picks{At("pick/full"), At("pick/empty"), ""};
    std::vector<std::string> shown;
    for (const std::string& pick : picks) {
        dialog.Picker().SetShownHook([pick](QWidget* w) {
            auto* browser = qobject_cast<FolderBrowseDialog*>(w);
            if (pick.empty()) {
                browser->reject();
                return;
            }
            browser->setDirectory(QString::fromStdString(pick));
            browser->Refresh();
            browser->OkButton()->click();
        });
        dialog.OnChangePath();
        shown.push_back(box->text().toStdString());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{At("pick/full/Tavlo1"), At("pick/empty"), At("pick/empty")}));

    // Bob's folder typed by hand is refused with a message; the dialog stays.
    box->setText(QString::fromStdString(At("bobs")));
    dialog.OnNext();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].caption, "Tavlo");
    EXPECT_EQ(boxes.Shown()[0].style, platform::MessageBoxHost::kIconError);
    EXPECT_NE(boxes.Shown()[0].text.find(At("bobs")), std::string::npos);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(profile.cache_dir.empty());

    // Escape does not close the chooser; Enter is "下一步".
    dialog.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &escape);
    EXPECT_TRUE(dialog.isVisible());
    box->setText(QString::fromStdString(At("pick/empty")));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &enter);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(profile.cache_dir, At("pick/empty"));
    EXPECT_EQ(boxes.Shown().size(), 1u);
}

}  // namespace
