/*
 * Checks the kept-version count of new photo plans, which the editor reads from a test server
 * through the session's logged-in client. Field "1033" shows "…" until the account's limit arrives
 * off the window thread, then shows the limit and stays disabled. Saving stores the limit clamped
 * at 0, and a held server reply must not freeze the editor's event loop.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "backup/BackupDefs.h"
#include "backup/BackupTestSupport.h"
#include "backup/CDlgRunPhoto.h"
#include "support/ScriptedMessageBoxHost.h"
#include "support/testserver/TestServer.h"
#include "sync/CSyncClient.h"

using tavlo::test::Child;

namespace {

// The kept-version count of a new plan is the account's version limit, read
// from the server; a limit below 1 is stored as 0.
TEST(PlanKeptVersionsTest, TheAccountsVersionLimitIsStoredWithThePlan) {
    // Each case runs against a new server, client and database, so no limit carries over between
    // cases.
    struct Case {
        int limit;
        int stored;
    } cases[] = {{5, 5}, {0, 0}, {-3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        tavlo::test::TempDir serverDir;
        tavlo::test::TestServer server(serverDir.str());
        server.addUser({.userName = "alice", .password = "pw", .versionMaxNum = c.limit});
        ASSERT_TRUE(server.start());
        auto client = tavlo::test::ServerClient(server);
        ASSERT_EQ(client->login("alice", "pw", ""), 0);
        tavlo::test::TempUserDb users;
        tavlo::test::TempDir photos;
        tavlo::test::ScriptedMessageBoxHost boxes;

        CDlgRunPhoto editor(BackupSession{&users.db(), "alice", client.get()});
        editor.SetMode(PLAN_MODE_NEW, 0);
        editor.InitPlanControls();
        auto* reserve = Child<QLineEdit>(&editor, "1033");
        // The limit is asked off the window thread: "…" until it comes.
        ASSERT_TRUE(tavlo::test::PumpUntil([&] { return reserve->text() != "…"; }));
        // The field shows the limit as the server gave it, so -3 is displayed even though 0 is
        // stored.
        EXPECT_EQ(reserve->text().toInt(), c.limit);
        EXPECT_FALSE(reserve->isEnabled());
        Child<QLineEdit>(&editor, "1099")->setText("Pictures");
        Child<QLineEdit>(&editor, "1041")->setText(QString::fromStdString(photos.str()));
        Child<QCheckBox>(&editor, "1005")->setChecked(true);
        Child<QPushButton>(&editor, "1035")->click();
        const auto plans = users.Plans("alice");
        ASSERT_EQ(plans.size(), 1u);
        // Only the stored count is clamped: -3 becomes 0, and 5 stays 5.
        EXPECT_EQ(plans[0].ReserveCount, c.stored);
        EXPECT_EQ(plans[0].filter, "*.png,");
        EXPECT_EQ(plans[0].PolicyType, PLAN_PHOTO);
    }
}

TEST(PlanKeptVersionsTest, AHeldAccountRequestLeavesTheEditorRespondingUntilTheLimitComes) {
    tavlo::test::TempDir serverDir;
    tavlo::test::TestServer server(serverDir.str());
    server.addUser({.userName = "alice", .password = "pw", .versionMaxNum = 7});
    ASSERT_TRUE(server.start());
    auto client = tavlo::test::ServerClient(server);
    ASSERT_EQ(client->login("alice", "pw", ""), 0);
    tavlo::test::TempUserDb users;

    // The account request is held at the server, so the limit stays pending while the test checks
    // that the editor keeps working.
    server.stallNextUntilReleased("getAccountProperty");
    CDlgRunPhoto editor(BackupSession{&users.db(), "alice", client.get()});
    editor.SetMode(PLAN_MODE_NEW, 0);
    editor.InitPlanControls();
    auto* reserve = Child<QLineEdit>(&editor, "1033");
    // Events are pumped until the server holds the request, after which the field must still show
    // "…".
    ASSERT_TRUE(tavlo::test::PumpUntil([&] { return server.waitUntilStalled(std::chrono::milliseconds(1)); }));
    EXPECT_EQ(reserve->text(), "…");
    bool ticked = false;
    // A zero-delay timer firing while the request is held shows that the window thread's event
    // loop still runs.
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(tavlo::test::PumpUntil([&] { return ticked; }));
    server.releaseStalls();
    // Once the request is released, the limit of 7 reaches the field.
    ASSERT_TRUE(tavlo::test::PumpUntil([&] { return reserve->text() != "…"; }));
    EXPECT_EQ(reserve->text().toInt(), 7);
}

}  // namespace
