/*
 * Tests the history-version dialog against the test server. SetUp stores three contents at one
 * path, giving it three versions. Open() fetches those versions through the client and hands them,
 * with an entry and the path, to the dialog before Create. The tests check the rows show each
 * version's own number, and that a restore needs a selected row. Restoring the oldest row brings
 * back its bytes and reloads the list, a failed restore keeps the list, and an empty entry shows
 * no rows.
 */
#include <gtest/gtest.h>

#include "backup/BackupTestSupport.h"
#include "backup/CUIDlgHistoryVer.h"
#include "support/ScriptedMessageBoxHost.h"
#include "support/testserver/TestServer.h"
#include "sync/CSyncClient.h"
#include "ui/CListTextElementUI.h"
#include "ui/CListUI.h"
#include "ui/CPaintManagerUI.h"

using tavlo::test::ScriptedMessageBoxHost;

namespace {

class HistoryVersionTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.addUser({.userName = "alice", .password = "pw"});
        ASSERT_TRUE(server.start());
        client = tavlo::test::ServerClient(server);
        ASSERT_EQ(client->login("alice", "pw", ""), 0);
        server.putFile("alice", kPath, "first bytes");
        server.putFile("alice", kPath, "second bytes");
        server.putFile("alice", kPath, "third, current bytes");
    }

    // The setters must run before Create, which fills the list from them. A failed fetch is
    // recorded but does not stop the test.
    std::unique_ptr<CUIDlgHistoryVer> Open() {
        auto window = std::make_unique<CUIDlgHistoryVer>(client.get());
        HistoryVersionList versions;
        EXPECT_EQ(client->getHistoryVersions(kPath, versions), 0);
        FileNode entry;
        entry.name = "report.txt";
        entry.size = 20;
        window->SetVersions(versions);
        window->SetFileNode(entry);
        window->SetFilePath(kPath);
        EXPECT_NE(window->Create(0, CUIDlgHistoryVer::kTitle, 0, 0), 0u);
        return window;
    }

    ui::CListUI* List(CUIDlgHistoryVer& w) {
        return dynamic_cast<ui::CListUI*>(w.GetPaintManager().FindControl("HistoryListUI"));
    }
    std::string Cell(CUIDlgHistoryVer& w, int row, int column) {
        auto* element = dynamic_cast<ui::CListTextElementUI*>(List(w)->GetItemAt(row));
        return element != nullptr ? element->GetText(column) : std::string("<none>");
    }

    static constexpr const char* kPath = "/mybackup/PcClient/docs/report.txt";
    tavlo::test::TempDir serverDir;
    tavlo::test::TestServer server{serverDir.str()};
    std::unique_ptr<CSyncClient> client;
    ScriptedMessageBoxHost boxes;
};

TEST_F(HistoryVersionTest, ListsEveryVersionWithItsOwnNumber) {
    auto window = Open();
    const auto versions = server.versions("alice", kPath);
    ASSERT_EQ(versions.size(), 3u);
    ASSERT_EQ(List(*window)->GetCount(), 3);
    // Column 2 holds each version's number from the server. Row 1 not showing "1" proves the
    // numbers are not row positions.
    for (int row = 0; row < 3; ++row) EXPECT_EQ(Cell(*window, row, 2), window->Versions()[row].number) << row;
    EXPECT_NE(Cell(*window, 1, 2), "1");
    EXPECT_EQ(window->GetPaintManager().FindControl("FileNameTextUI")->GetText(), "report.txt");
    tavlo::test::Shot(window->GetWidget(), "history-versions");
    window->Close();
    tavlo::test::Pump();
}

TEST_F(HistoryVersionTest, RestoreBringsBackTheOlderBytes) {
    auto window = Open();
    window->RestoreSelected();
    // Without a selection the restore only prompts, and the file keeps its current bytes.
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "请选择某一个历史版本进行恢复！");
    EXPECT_EQ(server.readFile("alice", kPath), "third, current bytes");

    // Rows run from newest to oldest, so row 2 holds the first bytes.
    List(*window)->SelectItem(2);  // the oldest
    window->RestoreSelected();
    ASSERT_TRUE(tavlo::test::PumpUntil([&] { return !window->Restoring(); }));
    EXPECT_EQ(server.readFile("alice", kPath), "first bytes");
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[1].text, "历史版本恢复成功！");
    EXPECT_EQ(List(*window)->GetCount(), static_cast<int>(window->Versions().size()));
    // After the restore the list is fetched again, so row 0 is the file's new current version.
    EXPECT_EQ(Cell(*window, 0, 2), server.currentVersion("alice", kPath)) << "read again after the restore";
    window->Close();
    tavlo::test::Pump();
}

TEST_F(HistoryVersionTest, AFailedRestoreSaysSoAndKeepsTheList) {
    auto window = Open();
    List(*window)->SelectItem(1);
    // The next reductionVersion request fails with code 60006. The window shows the failure text,
    // and the file and the three rows are unchanged.
    server.failNext(1, 60006, "reductionVersion");
    window->RestoreSelected();
    ASSERT_TRUE(tavlo::test::PumpUntil([&] { return !window->Restoring(); }));
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "历史版本恢复失败，请稍后再试！");
    EXPECT_EQ(server.readFile("alice", kPath), "third, current bytes");
    EXPECT_EQ(List(*window)->GetCount(), 3);
    window->Close();
    tavlo::test::Pump();
}

TEST_F(HistoryVersionTest, AnEmptyFileShowsNothing) {
    auto window = std::make_unique<CUIDlgHistoryVer>(client.get());
    // Two default versions with a default entry: FillList returns 1 and adds no rows, and the name
    // field stays empty.
    HistoryVersionList versions(2);
    window->SetVersions(versions);
    window->SetFileNode(FileNode{});
    ASSERT_NE(window->Create(0, CUIDlgHistoryVer::kTitle, 0, 0), 0u);
    EXPECT_EQ(window->FillList(), 1);
    EXPECT_EQ(List(*window)->GetCount(), 0);
    EXPECT_EQ(window->GetPaintManager().FindControl("FileNameTextUI")->GetText(), "");
    window->Close();
    tavlo::test::Pump();
}

}  // namespace
