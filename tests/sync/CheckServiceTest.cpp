// The check service against the loopback server: its ticks (with a sleeper
// that does not wait), the forced check, the connection state it reports
// and the connection tests it answers.
#include <memory>
#include <stdexcept>
#include <string>

#include "CheckTestFixture.h"
#include "net/CUserActionProxy.h"
#include "sync/CSyncClientImpl.h"
#include "sync/CheckService.h"

using namespace checktest;

class CheckServiceTest : public CheckTest {
protected:
    std::unique_ptr<CheckService> Make() { return std::make_unique<CheckService>(SyncArg::instance(), token, Calls()); }
    // Runs the service on this thread until `ticks` pauses have passed.
    static void RunTicks(CheckService& service, int ticks) {
        int passed = 0;
        service.setSleeper([&](int ms) {
            EXPECT_EQ(ms, CheckService::kTickMs);
            if (++passed >= ticks) service.stop();
        });
        service.run();
    }
};

TEST_F(CheckServiceTest, ChecksAtStartThenAfter61TicksThenEvery60) {
    struct Case {
        int ticks;
        std::size_t checks;
    };
    // A stop during a pause is seen before the check of that tick.
    const Case cases[] = {{1, 1}, {61, 1}, {62, 2}, {121, 2}, {122, 3}};
    for (const Case& c : cases) {
        server.clearRequests();
        auto service = Make();
        RunTicks(*service, c.ticks);
        EXPECT_EQ(server.requests("heartbeat").size(), c.checks) << c.ticks << " ticks";
        EXPECT_EQ(server.requests("getOtherSharedList").size(), c.checks) << c.ticks << " ticks";
        // The first check lists the whole tree; later ones only when the
        // heartbeat value changes.
        EXPECT_EQ(server.requests("listAllDir").size(), 1u) << c.ticks << " ticks";
        service->waitUntilStopped();
    }
}

// A check that an error cuts short ends the service's run (its runner
// reports it and starts the service again); the handler is left ready, so
// the started-again service checks as before.
TEST_F(CheckServiceTest, ACheckCutShortByAnErrorDoesNotBlockTheNextCheck) {
    SyncHandlerClient calls = Calls();
    auto failures = std::make_shared<int>(1);
    calls.getDenyList = [failures](std::vector<std::string>& out) {
        if ((*failures)-- > 0) throw std::runtime_error("the deny list cannot be read");
        deny->getList(out);
    };
    CheckService service(SyncArg::instance(), token, calls);
    service.setSleeper([&](int) { service.stop(); });
    EXPECT_THROW(service.run(), std::runtime_error);
    EXPECT_FALSE(service.myFilesHandler().isChecking());

    server.clearRequests();
    RunTicks(service, 1);
    EXPECT_EQ(server.requests("heartbeat").size(), 1u);
    EXPECT_EQ(server.requests("listAllDir").size(), 1u);
}

TEST_F(CheckServiceTest, ForcedCheckListsWhateverTheHeartbeatSays) {
    auto service = Make();
    RunTicks(*service, 1);
    server.putFile("alice", "/a.txt", "a");
    server.clearRequests();
    service->forceCheck();
    EXPECT_EQ(server.requests("listAllDir").size(), 1u);
    EXPECT_EQ(Tasks(), std::vector<std::string>{"8 /a.txt"});
    service->forceCheck();
    EXPECT_EQ(server.requests("listAllDir").size(), 2u);
}

// The checks walk the sync folder only while the folder watcher is idle,
// so that a walk never meets changes about to be forwarded. A start check
// that finds the watcher busy (forwarding the engine's own database writes,
// say) leaves its walk, but does not lose it until the server changes: the
// service lists and walks at the first tick the watcher is idle, and lists
// nothing more while the watcher stays busy.
TEST_F(CheckServiceTest, AWalkLeftForABusyWatcherRunsAtTheFirstTickItIsIdle) {
    for (const int busyTicks : {1, 3}) {
        SCOPED_TRACE(std::to_string(busyTicks) + " busy ticks");
        clearQueues();
        Exec("delete from syncState");
        Write("/new.txt", "never sent");
        server.clearRequests();
        auto service = Make();
        service->setWatcherIdle(false);
        int tick = 0;
        service->setSleeper([&](int) {
            ++tick;
            if (tick <= busyTicks) {
                EXPECT_TRUE(Tasks().empty()) << "tick " << tick;
                EXPECT_EQ(server.requests("listAllDir").size(), 1u) << "tick " << tick;
            } else {
                EXPECT_EQ(Tasks(), std::vector<std::string>{"2 /new.txt"}) << "tick " << tick;
                EXPECT_EQ(server.requests("listAllDir").size(), 2u) << "tick " << tick;
            }
            // The watcher goes idle during this pause.
            if (tick == busyTicks) service->setWatcherIdle(true);
            if (tick == busyTicks + 2) service->stop();
        });
        service->run();
        EXPECT_EQ(tick, busyTicks + 2);
        service->waitUntilStopped();
    }
}

TEST_F(CheckServiceTest, TheWindowHearsOfEachChangeOfTheConnectionStateOnce) {
    auto service = Make();
    ASSERT_TRUE(CheckService::lastNetworkState());
    service->onNetworkState(true);
    service->onNetworkState(false);
    service->onNetworkState(false);
    service->onNetworkState(true);
    EXPECT_EQ(window.states, (std::vector<bool>{false, true}));
}

TEST_F(CheckServiceTest, AHeartbeatThatFailsTellsTheWindow) {
    auto service = Make();
    RunTicks(*service, 1);  // registers the callback
    server.dropEvery("heartbeat");
    service->forceCheck();
    server.clearFaults();
    service->forceCheck();
    EXPECT_EQ(window.states, (std::vector<bool>{false, true}));
}

TEST_F(CheckServiceTest, ConnectionTestsAndTokens) {
    auto service = Make();
    EXPECT_TRUE(service->isServerReachable());
    EXPECT_TRUE(service->testConnection());
    EXPECT_NE(service->messageTipProxy(), nullptr);
    server.invalidateTokens("alice");
    EXPECT_FALSE(service->testConnection());
    CUserActionProxy login(server.endpointUrl("/user.action"));
    ASSERT_EQ(login.userAuthentication("alice", "pw", "", "0123456789abcdef"), 0);
    service->setToken(login.token());
    EXPECT_TRUE(service->testConnection());
    server.stop();
    EXPECT_FALSE(service->isServerReachable());
    EXPECT_FALSE(service->testConnection());
}

TEST_F(CheckServiceTest, TheGroupHandlerIsBuiltButNeverRun) {
    auto service = Make();
    RunTicks(*service, 62);
    EXPECT_FALSE(service->groupHandler().isReady());
    EXPECT_TRUE(server.requests("findshareGroupByUser").empty());
    EXPECT_TRUE(server.requests("listGroupDir").empty());
}

TEST_F(CheckServiceTest, TheCoresFactoryMakesAServiceWiredToTheCore) {
    CSyncClientImpl core(root(), SyncArg::instance());
    core.setServers(server.endpointUrl("/user.action"), server.endpointUrl("/file.action"),
                    server.endpointUrl("/shared.action"), server.endpointUrl("/shareGroup.action"));
    core.setMessageEndpoint(server.endpointUrl("/message.action"));
    ASSERT_EQ(core.login("alice", "pw", ""), 0);
    std::unique_ptr<CCorvBaseService> made = CheckService::make(core);
    auto* service = dynamic_cast<CheckService*>(made.get());
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(service->testConnection());
    // The handlers read the core's deny list: a denied folder is not fetched.
    server.putFile("alice", "/kept/a.txt", "a");
    server.putFile("alice", "/denied/b.txt", "b");
    ASSERT_TRUE(core.addDenyPath("/denied"));
    service->forceCheck();
    EXPECT_EQ(Tasks(), (std::vector<std::string>{"8 /kept/a.txt", "9 /kept"}));
}
