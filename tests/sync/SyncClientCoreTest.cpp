// The client core against the loopback server: login and re-login, refused
// and unanswered logins, the client id, the account's speed caps, the proxy
// settings, and the start and stop of the engine's services.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "net/CNetProxy.h"
#include "net/CSpeedLimitation.h"
#include "net/ProxySettings.h"
#include "net/ResultCodes.h"
#include "store/DebugLog.h"
#include "store/DebugLogWriter.h"
#include "store/ProgramPaths.h"
#include "support/WaitFor.h"
#include "support/testserver/ServerCodes.h"
#include "SyncClientTestSupport.h"
#include "sync/CCorvBaseService.h"
#include "sync/CSyncClient.h"
#include "sync/EngineNotice.h"
#include "sync/TransferStatus.h"
#include "sync/ClientId.h"
#include "sync/SyncArg.h"
#include "sync/Task.h"
#include "sync/TaskQueue.h"

namespace {

using namespace std::chrono_literals;
using synctest::RecordingWindow;

// What the test services saw, kept outside the services (they are deleted
// by stopSync).
struct Probe {
    // Guards `made` and `tokens`, which the service factories and `setToken` fill from engine
    // threads; the counters below are atomics and need no lock.
    std::mutex lock;
    std::vector<std::string> made;
    std::vector<std::string> tokens;
    // `runs` counts loops entered and `ended` counts loops that got through their trailing sleep;
    // each destructor compares the two, so a service deleted while its loop still runs fails the
    // test.
    std::atomic<int> runs{0};
    std::atomic<int> ended{0};
    // Raised in each constructor and lowered in each destructor: zero after `stopSync` means every
    // service that was made has been deleted.
    std::atomic<int> alive{0};
    std::atomic<int> localChanges{0};
};

// A service whose loop runs until stopped and then takes a little longer to
// end, so a stop that did not wait for it would be seen.
class ProbeService : public CCorvBaseService {
public:
    // Takes the `Probe` by reference so the counts outlive the service, which `stopSync` deletes.
    explicit ProbeService(Probe& probe) : probe_(probe) { ++probe_.alive; }
    ~ProbeService() override {
        EXPECT_EQ(probe_.ended.load(), probe_.runs.load()) << "deleted while its run was still going";
        --probe_.alive;
    }
    // Polls `isRunning` in 5 ms steps, then sleeps 50 ms more before counting itself ended. A stop
    // that returned without joining would find `ended` below `runs`.
    void run() override {
        loopEntered();
        ++probe_.runs;
        while (isRunning()) pause(5);
        std::this_thread::sleep_for(50ms);
        ++probe_.ended;
        loopLeft();
    }
    // Records every token handed over. After a relogin with five probe services, the list holds
    // five copies of the same token.
    void setToken(const std::string& token) override {
        std::lock_guard<std::mutex> guard(probe_.lock);
        probe_.tokens.push_back(token);
    }
    // Answers true, so the start and stop test can see the core's reachability turn true once the
    // services run and false again after stop.
    bool isServerReachable() override { return true; }
    // Counts calls only; the deny list test expects exactly one across all five probes.
    void onLocalChange() override { ++probe_.localChanges; }

private:
    Probe& probe_;
};

// A service whose first `failures` runs throw; a later run goes on until
// stopped. Its pauses are recorded instead of slept.
class FailingService : public CCorvBaseService {
public:
    // Shared by every `FailingService` the factory makes, so `runs` keeps counting across
    // restarts.
    struct Record {
        std::mutex lock;
        std::vector<int> pauses;  // the pauses of a second or more
        std::atomic<int> runs{0};
    };
    // Replaces the real wait. Pauses of 1000 ms or more are recorded and cut to 1 ms, and shorter
    // ones are not recorded, so the back-off shows up in `pauses` without the test waiting for it.
    FailingService(Record& record, int failures) : record_(record), failures_(failures) {
        setSleeper([this](int ms) {
            if (ms >= 1000) {
                std::lock_guard<std::mutex> guard(record_.lock);
                record_.pauses.push_back(ms);
            }
            std::this_thread::sleep_for(1ms);
        });
    }
    void run() override {
        loopEntered();
        // The count goes up before the comparison. With `failures` = 3, runs 1 to 3 throw and skip
        // `loopLeft`, and run 4 loops until stopped.
        if (++record_.runs <= failures_) throw std::runtime_error("the disk went away");
        while (isRunning()) pause(5);
        loopLeft();
    }

private:
    Record& record_;
    int failures_;
};

// The notices the engine sends the window, as "code path".
class NoticeRecordingWindow : public RecordingWindow {
public:
    // Keeps only statuses whose type is 4, formatted as the notice code, one space and the path,
    // and ignores every other status.
    void OnTransferStatus(const TransferStatus& status) override {
        if (status.type != 4) return;
        std::lock_guard<std::mutex> guard(noticeLock);
        notices.push_back(std::to_string(status.noticeCode) + " " + status.path);
    }
    // The swap empties the list, so each call returns only the notices that came in since the last
    // call.
    std::vector<std::string> takenNotices() {
        std::lock_guard<std::mutex> guard(noticeLock);
        std::vector<std::string> out;
        out.swap(notices);
        return out;
    }

private:
    std::mutex noticeLock;
    std::vector<std::string> notices;
};

class SyncClientCoreTest : public ::testing::Test {
protected:
    // alice's upload limit of 500 × 1024 comes back as an upload cap of 500, and her −1 download
    // limit as no cap. The core's pauses are recorded rather than slept; `connect` must come
    // before any login.
    void SetUp() override {
        tavlo::test::TestAccount alice;
        alice.userName = "alice";
        alice.password = "pw";
        alice.uploadTrafficLimit = 500 * 1024;
        alice.downloadTrafficLimit = -1;
        ASSERT_TRUE(server.addUser(alice));
        ASSERT_TRUE(server.start());
        core.setSleeper([this](std::chrono::milliseconds pause) { pauses.push_back(pause); });
        synctest::connect(core, server);
    }
    // Stops first so that no service runs while the process-wide proxy settings and speed limits
    // are reset; otherwise one test's values would carry into the next.
    void TearDown() override {
        core.stopSync();
        ProxySettings::instance().set("", 0, 0, "", "");
        CSpeedLimitation::instance().setUploadLimit(0);
        CSpeedLimitation::instance().setDownloadLimit(0);
        EXPECT_TRUE(server.violations().empty()) << server.describeViolations();
    }

    // The names follow the slot indices, and the start test expects this order. The array has five
    // entries, so it covers at most five slots; each factory records its name under the lock.
    void installProbes() {
        const char* names[] = {"check", "operation", "upload", "download", "backup"};
        for (int slot = 0; slot < CSyncClientImpl::kServiceCount; ++slot) {
            core.setServiceFactory(static_cast<CSyncClientImpl::ServiceSlot>(slot),
                                   [this, name = std::string(names[slot])](CSyncClientImpl&) {
                                       std::lock_guard<std::mutex> guard(probe.lock);
                                       probe.made.push_back(name);
                                       return std::make_unique<ProbeService>(probe);
                                   });
        }
    }

    // Built in declaration order, so the server gets its file inside `dir`. `probe` is destroyed
    // first, which is why `TearDown` deletes the services through `stopSync` before that happens.
    tavlo::test::TempDir dir;
    tavlo::test::TestServer server{dir.file("server")};
    CSyncClientImpl core{synctest::programRoot()};
    std::vector<std::chrono::milliseconds> pauses;
    Probe probe;
};

TEST_F(SyncClientCoreTest, LoginMakesTheProxiesAndSendsTheClientId) {
    // The adapter text keeps its trailing newline. Only that text feeds the id, so `other`, with
    // another host name, gets the same id.
    core.setLoginExtras("host-a", "00-11-22-33-44-55\n");
    ASSERT_EQ(core.login("alice", "pw", ""), 0);
    std::string token;
    core.getToken(token);
    EXPECT_FALSE(token.empty());
    ASSERT_NE(core.fileProxy(), nullptr);
    ASSERT_NE(core.shareProxy(), nullptr);
    ASSERT_NE(core.groupProxy(), nullptr);
    EXPECT_EQ(core.fileProxy()->token(), token);
    FileNodeList root;
    EXPECT_EQ(core.listDir("/", "-1", root), 0);

    // The id is the MD5 text of the adapter text, 16 characters from the 9th;
    // the host name plays no part.
    const std::string id = MakeClientId("00-11-22-33-44-55\n");
    EXPECT_EQ(core.clientId(), id);
    EXPECT_EQ(MakeClientId(""), "8f00b204e9800998");  // MD5("") = d41d8cd9 8f00b204e9800998 ecf8427e
    // Exactly one login request reached the server, and its JSON parameters carry the id as
    // `clientId`.
    const auto logins = server.requests("userAuthentication");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_NE(logins[0].jsonParams.find("\"clientId\":\"" + id + "\""), std::string::npos) << logins[0].jsonParams;

    CSyncClientImpl other{synctest::programRoot()};
    synctest::connect(other, server);
    other.setLoginExtras("host-b", "00-11-22-33-44-55\n");
    ASSERT_EQ(other.login("alice", "pw", ""), 0);
    EXPECT_EQ(other.clientId(), id);
}

TEST_F(SyncClientCoreTest, WithoutAnAdapterTextTheCoreReadsTheFirstAdapter) {
    ASSERT_EQ(core.login("alice", "pw", ""), 0);
    // Without `setLoginExtras` the id comes from the first adapter's text and is still 16
    // characters long.
    EXPECT_EQ(core.clientId(), MakeClientId(FirstAdapterMacText()));
    EXPECT_EQ(core.clientId().size(), 16u);
}

TEST_F(SyncClientCoreTest, ARefusedLoginKeepsTheEarlierProxies) {
    ASSERT_EQ(core.login("alice", "pw", ""), 0);
    // Holds the shared pointer itself, so the comparison after the refused login shows the very
    // same proxy object was kept, not rebuilt.
    const std::shared_ptr<CNetProxy> files = core.fileProxy();

    EXPECT_EQ(core.login("alice", "wrong", ""), tavlo::test::codes::kWrongPassword);
    EXPECT_EQ(core.fileProxy(), files);
    FileNodeList root;
    EXPECT_EQ(core.listDir("/", "-1", root), 0);
}

TEST_F(SyncClientCoreTest, LoginBeforeTheServersAreSetIsRefused) {
    // Never connected: login answers −1, the queries answer empty or false, and `getToken`
    // overwrites the "x" with an empty string.
    CSyncClientImpl bare{synctest::programRoot()};
    EXPECT_EQ(bare.login("alice", "pw", ""), -1);
    EXPECT_EQ(bare.fileProxy(), nullptr);
    FileNodeList list;
    EXPECT_EQ(bare.listDir("/", "-1", list), -1);
    EXPECT_EQ(bare.getFileDigest("/a"), "");
    UserInfo info;
    EXPECT_FALSE(bare.getAccountInfo(info));
    std::string token = "x";
    bare.getToken(token);
    EXPECT_EQ(token, "");
}

TEST_F(SyncClientCoreTest, AServerThatNeverAnswersEndsTheLoginWithANetworkFailure) {
    CSyncClientImpl timed{synctest::programRoot()};
    // Login gives up after 300 ms while the server holds the request. The stall is released
    // afterwards so the held request ends before teardown.
    timed.setLoginTimeout(300ms);
    synctest::connect(timed, server);
    server.stallNextUntilReleased("userAuthentication");
    EXPECT_EQ(timed.login("alice", "pw", ""), ERR_NETWORK);
    EXPECT_EQ(timed.fileProxy(), nullptr);
    server.releaseStalls();
}

TEST_F(SyncClientCoreTest, ReloginHandsTheNewTokenToProxiesAndServices) {
    installProbes();
    ASSERT_EQ(core.login("alice", "pw", ""), 0);
    core.startSync();
    std::string first;
    core.getToken(first);

    // From here until the relogin, both file and group calls answer `kBadToken`.
    server.invalidateTokens("alice");
    FileNodeList root;
    EXPECT_EQ(core.listDir("/", "-1", root), tavlo::test::codes::kBadToken);
    ShareGroupInfoList groups;
    EXPECT_EQ(core.getGroupList(groups), tavlo::test::codes::kBadToken);

    // A single relogin hands the new token to all three proxies and to each of the five running
    // services.
    core.relogin();
    std::string second;
    core.getToken(second);
    EXPECT_NE(second, first);
    EXPECT_FALSE(second.empty());
    EXPECT_EQ(core.fileProxy()->token(), second);
    EXPECT_EQ(core.shareProxy()->token(), second);
    EXPECT_EQ(core.groupProxy()->token(), second);
    EXPECT_EQ(core.listDir("/", "-1", root), 0);
    EXPECT_EQ(core.getGroupList(groups), 0);
    {
        std::lock_guard<std::mutex> guard(probe.lock);
        EXPECT_EQ(probe.tokens, std::vector<std::string>(5, second));
    }
    // A fresh token is not stored anywhere.
    std::string spare;
    // `getNewToken` returns a fresh token but leaves the stored one in place, as the next check
    // shows.
    ASSERT_TRUE(core.getNewToken(spare));
    EXPECT_NE(spare, second);
    std::string now;
    core.getToken(now);
    EXPECT_EQ(now, second);
}

TEST_F(SyncClientCoreTest, TheAccountsCapsLowerOnlyASetLimit) {
    ASSERT_EQ(core.login("alice", "pw", ""), 0);
    UserInfo info;
    ASSERT_TRUE(core.getAccountInfo(info));
    EXPECT_EQ(core.uploadCap(), 500);
    EXPECT_EQ(core.downloadCap(), 0);  // a negative limit is no cap

    struct Case {
        int set;
        int expected;
    };
    // Worked cases: 0 stays 0 because an unset limit is not capped, 800 is lowered to the cap of
    // 500, and 300 is below the cap and kept. The download limit of 700 is never lowered because
    // there is no download cap.
    for (const Case& c : {Case{0, 0}, Case{800, 500}, Case{300, 300}}) {
        // The download limit comes first: 700 is read back as `down`.
        core.setSpeedLimits(700, c.set);
        int down = -1;
        int up = -1;
        core.getSpeedLimits(down, up);
        EXPECT_EQ(up, c.expected) << "upload limit " << c.set;
        EXPECT_EQ(down, 700);
    }
}

TEST_F(SyncClientCoreTest, ProxySettingsBeforeAndAfterLogin) {
    // Before login, `setProxy` leaves the global settings untouched, while `setProxySettings`
    // writes them at once. After login (592), `setProxy` writes them too.
    core.setProxy("proxy.example", 3128, 1, "", "");
    EXPECT_EQ(ProxySettings::instance().get().host, "");
    core.setProxySettings("direct.example", 8080, 1, "u", "p");
    EXPECT_EQ(ProxySettings::instance().get().host, "direct.example");
    EXPECT_EQ(ProxySettings::instance().get().port, 8080);
    core.setProxySettings("", 0, 0, "", "");

    ASSERT_EQ(core.login("alice", "pw", ""), 0);
    core.setProxy("proxy.example", 3128, 1, "", "");
    EXPECT_EQ(ProxySettings::instance().get().host, "proxy.example");
    EXPECT_TRUE(ProxySettings::instance().isHttpProxy());
}

TEST_F(SyncClientCoreTest, StartRunsTheServicesInOrderAndStopWaitsForEach) {
    installProbes();
    RecordingWindow window;
    core.setCallback(&window);
    EXPECT_FALSE(core.isServerReachable());  // no check service yet

    // A stop before any start changes nothing and sends the window nothing.
    core.stopSync();  // not started: nothing happens
    EXPECT_TRUE(window.taken().empty());

    core.startSync();
    core.startSync();  // started already: nothing happens
    EXPECT_TRUE(core.isStarted());
    {
        std::lock_guard<std::mutex> guard(probe.lock);
        EXPECT_EQ(probe.made, (std::vector<std::string>{"check", "operation", "upload", "download", "backup"}));
    }
    // One 200 ms pause per service started, recorded by the fixture's sleeper instead of slept.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(5, 200ms));
    EXPECT_EQ(window.taken(), std::vector<std::string>{"watch "});
    EXPECT_TRUE(core.isServerReachable());
    // The process-wide context now points at this core's upload queue and root and is not
    // stopping.
    SyncArg& context = SyncArg::instance();
    EXPECT_EQ(context.uploadQueue(), &core.uploadQueue());
    EXPECT_EQ(context.rootPath(), synctest::programRoot());
    EXPECT_FALSE(context.isStopping());

    // Right after the stop returns, no service is left alive and every loop has ended, the 50 ms
    // tail included, so the stop waited for each service.
    core.stopSync();
    EXPECT_FALSE(core.isStarted());
    EXPECT_EQ(probe.alive.load(), 0);
    EXPECT_EQ(probe.ended.load(), probe.runs.load());
    EXPECT_EQ(window.taken(), (std::vector<std::string>{"unwatch ", "stopped"}));
    EXPECT_TRUE(context.isStopping());
    EXPECT_FALSE(core.isServerReachable());

    // A resume makes a new set of services on the same pool.
    core.startSync();
    core.stopSync();
    EXPECT_EQ(probe.runs.load(), 10);
    EXPECT_EQ(probe.ended.load(), 10);
}

// A window whose notice call, on an engine thread, calls back into the
// engine and then stays open until the test lets it go.
class HeldWindow : public RecordingWindow {
public:
    explicit HeldWindow(CSyncClientImpl& core) : core_(core) {}
    // Reads the core's state from inside the notice, on the engine thread, then blocks until
    // `release`. `entered` and `finished` let the test see where the call is.
    void OnTransferStatus(const TransferStatus& status) override {
        if (status.type != 4) return;
        ++calls;
        (void)core_.isStarted();
        (void)core_.rootPath();
        entered = true;
        std::unique_lock<std::mutex> guard(holdLock_);
        // The predicate form handles spurious wake-ups and also a release that comes before the
        // wait begins.
        held_.wait(guard, [this] { return released_; });
        finished = true;
    }
    // The flag is set under the lock before notifying, so the waiter cannot miss it.
    void release() {
        {
            std::lock_guard<std::mutex> guard(holdLock_);
            released_ = true;
        }
        held_.notify_all();
    }
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};

private:
    CSyncClientImpl& core_;
    std::mutex holdLock_;
    std::condition_variable held_;
    bool released_ = false;
};

// Clearing the window's callback (the main window's teardown) takes effect
// for the core and the services' context alike, and returns only after a
// call in progress on an engine thread has returned, so the window may go.
TEST_F(SyncClientCoreTest, ClearingTheCallbackTakesEffectAndWaitsForACallInProgress) {
    installProbes();
    HeldWindow window(core);
    core.setCallback(&window);
    core.startSync();
    EXPECT_EQ(window.taken(), std::vector<std::string>{"watch "});

    // The notice is posted from its own thread so the window can block inside it while the main
    // thread goes on.
    std::thread engine([&] { core.postNotice(kNoticeServiceRestarting, "upload"); });
    ASSERT_TRUE(tavlo::test::WaitFor([&] { return window.entered.load(); }));
    std::atomic<bool> cleared{false};
    bool finishedWhenCleared = false;
    // Records whether the held call had already finished at the moment `setCallback(nullptr)`
    // returned.
    std::thread teardown([&] {
        core.setCallback(nullptr);
        finishedWhenCleared = window.finished.load();
        cleared = true;
    });
    // A clearing that did not wait would end now; one that waits cannot
    // end before the call is let go.
    tavlo::test::WaitFor([&] { return cleared.load(); }, 300ms);
    window.release();
    teardown.join();
    engine.join();
    EXPECT_TRUE(finishedWhenCleared);

    // Once the callback is cleared, neither this notice nor the stop reaches the window, so
    // `calls` stays at 1.
    core.postNotice(kNoticeServiceRestarting, "upload");
    core.stopSync();
    EXPECT_EQ(window.calls.load(), 1);
    EXPECT_TRUE(window.taken().empty());  // neither "unwatch" nor "stopped"
}

// A service whose run throws does not end quietly with its queue left
// waiting: the window hears of it and the service starts again, after a
// pause that doubles with each failure in a row.
TEST_F(SyncClientCoreTest, AServiceThatFailsIsToldAndStartedAgainAfterAGrowingPause) {
    installProbes();
    FailingService::Record record;
    // Only the upload slot is replaced; the other four slots keep their probes. Each restart
    // builds a new `FailingService` sharing `record`.
    core.setServiceFactory(CSyncClientImpl::kUploadService,
                           [&record](CSyncClientImpl&) { return std::make_unique<FailingService>(record, 3); });
    NoticeRecordingWindow window;
    core.setCallback(&window);
    core.startSync();
    // A bound of 20 s on the loop. The recorded pauses sleep only 1 ms, so four runs normally
    // arrive quickly.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (record.runs.load() < 4 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(record.runs.load(), 4);
    core.stopSync();
    {
        std::lock_guard<std::mutex> guard(record.lock);
        // Three throws in a row give pauses of 1000, 2000 and 4000 ms: the pause starts at a
        // second and doubles each time.
        EXPECT_EQ(record.pauses, (std::vector<int>{1000, 2000, 4000}));
    }
    // One notice per failure, three in all, each naming the upload service.
    EXPECT_EQ(window.takenNotices(), std::vector<std::string>(3, "20 upload"));
}

TEST_F(SyncClientCoreTest, LogoutEndsTheSession) {
    ASSERT_EQ(core.login("alice", "pw", ""), 0);
    // After logout the old token is refused. A core that never logged in answers −1 instead.
    EXPECT_EQ(core.logout(), 0);
    FileNodeList root;
    EXPECT_EQ(core.listDir("/", "-1", root), tavlo::test::codes::kBadToken);
    CSyncClientImpl bare{synctest::programRoot()};
    EXPECT_EQ(bare.logout(), -1);
}

TEST_F(SyncClientCoreTest, ANewDenyListReachesTheCheckService) {
    installProbes();
    core.setSyncRoot(synctest::programRoot());
    core.startSync();
    // Set while started. `localChanges` is shared by all five probes, so a count of one means
    // exactly one service was told.
    core.setDenyList({"/private"});
    std::vector<std::string> list;
    core.getDenyList(list);
    EXPECT_EQ(list, std::vector<std::string>{"/private"});
    EXPECT_EQ(probe.localChanges.load(), 1);
    core.stopSync();
    core.setDenyList({});
}

TEST_F(SyncClientCoreTest, TheFacadeKeepsTheFirstStartTime) {
    // The facade's start time is 0 until the first start and keeps that first value across a later
    // stop and start. The shared context points back at the facade.
    CSyncClient& client = CSyncClient::instance(synctest::programRoot());
    EXPECT_EQ(client.getStartTime(), 0);
    client.startSync();
    const std::time_t first = client.getStartTime();
    EXPECT_NE(first, 0);
    client.stopSync();
    client.startSync();
    EXPECT_EQ(client.getStartTime(), first);
    client.stopSync();
    EXPECT_EQ(SyncArg::instance().client(), &client);
}

TEST_F(SyncClientCoreTest, TheDebugLogStartsOnlyForTrue) {
    // "yes" leaves the debug log off and "TRUE" turns it on along with its writer. The switch is
    // process-wide, so it is turned off again at the end.
    const std::string ini = GetSiteIniPath();
    ASSERT_TRUE(tavlo::test::WriteFile(ini, "[system]\r\noutputDebugInfo=yes\r\n"));
    core.startSync();
    EXPECT_FALSE(DebugLogSwitch());
    core.stopSync();

    ASSERT_TRUE(tavlo::test::WriteFile(ini, "[system]\r\noutputDebugInfo=TRUE\r\n"));
    core.startSync();
    EXPECT_TRUE(DebugLogSwitch());
    EXPECT_TRUE(DebugLogWriter::Instance().IsRunning());
    core.stopSync();
    SetDebugLogSwitch(false);
}

TEST_F(SyncClientCoreTest, AQueuedDownloadKeepsItsTargetAndRejectsUnsafePaths) {
    core.setSyncRoot(synctest::programRoot());
    // The queued task keeps the local source, the separate target path and the size, and gets
    // version "0" and type `TASK_DOWNLOAD_NOTIFY`.
    EXPECT_EQ(core.queueDownload("/tmp/x/a.txt", "/docs/a.txt", "/tmp/target.txt", 42), 0);
    ASSERT_EQ(core.downloadQueue().size(), 1u);
    const Task* task = core.downloadQueue().front();
    EXPECT_EQ(task->type(), TASK_DOWNLOAD_NOTIFY);
    EXPECT_EQ(task->source().localPath, "/tmp/x/a.txt");
    EXPECT_EQ(task->targetPath(), "/tmp/target.txt");
    EXPECT_EQ(task->version(), "0");
    EXPECT_EQ(task->size(), 42);

    // A server path whose ".." parts climb above the root is refused with −1 and adds nothing to
    // the queue.
    EXPECT_EQ(core.queueDownload("/tmp/x/b", "/docs/../../etc/passwd", "/tmp/t2", 1), -1);
    EXPECT_EQ(core.downloadQueue().size(), 1u);
}

}  // namespace
