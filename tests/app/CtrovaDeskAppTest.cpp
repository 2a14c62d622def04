#include "app/start/CtrovaDeskApp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "platform/SingleInstanceLock.h"
#include "store/SiteConfig.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using std::chrono::milliseconds;
using Start = CtrovaDeskApp::Start;
using platform::SingleInstanceLock;

// A data folder and runtime folder of their own, so that every test has its
// own site.ini and lock.
struct StartFixture {
    tavlo::test::TempDir dir;
    tavlo::test::ScopedEnv env{"XDG_RUNTIME_DIR", dir.file("run").c_str()};
    std::string ini = dir.file("site.ini");

    void Write(const char* section, const char* key, const std::string& value) {
        ASSERT_TRUE(platform::WriteProfileString(section, key, value, ini));
    }
    std::string Read(const char* section, const char* key) const { return ReadSiteString(ini, section, key); }
};

// Records every wait instead of sleeping; `onPoll` runs at each wait.
struct RecordedWaits {
    std::vector<milliseconds> waits;
    std::function<void()> onPoll;
    CtrovaDeskApp::Sleeper Sleeper() {
        return [this](milliseconds step) {
            waits.push_back(step);
            if (onPoll) onPoll();
        };
    }
    milliseconds Total() const {
        milliseconds sum{0};
        for (milliseconds w : waits) sum += w;
        return sum;
    }
};

TEST(CtrovaDeskAppStart, RestartKeysPauseOnlyWhenExactlyOneAndEndAsZero) {
    struct Case {
        const char* logout;  // nullptr: key missing
        const char* folderRestart;
        milliseconds pause;
    };
    const Case cases[] = {
        {"1", nullptr, milliseconds(5000)}, {nullptr, "1", milliseconds(5000)}, {"1", "1", milliseconds(10000)},
        {"0", "0", milliseconds(0)},        {"", nullptr, milliseconds(0)},     {nullptr, nullptr, milliseconds(0)},
        {"11", "yes", milliseconds(0)},     {"true", "1", milliseconds(5000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("logout=") + (c.logout ? c.logout : "(none)") +
                     " set_folder_restart=" + (c.folderRestart ? c.folderRestart : "(none)"));
        StartFixture f;
        if (c.logout) f.Write("system", "logout", c.logout);
        if (c.folderRestart) f.Write("system", "set_folder_restart", c.folderRestart);
        RecordedWaits waits;
        CtrovaDeskApp app(f.ini, "start-keys");
        app.SetSleeper(waits.Sleeper());
        EXPECT_EQ(app.TakeInstance(), Start::First);
        EXPECT_TRUE(app.HoldsLock());
        EXPECT_EQ(waits.Total(), c.pause);
        for (milliseconds w : waits.waits) EXPECT_LE(w, CtrovaDeskApp::kLockPollStep);
        // A key that asked for a wait is cleared; any other value stays as it was.
        if (c.logout) {
            EXPECT_EQ(f.Read("system", "logout"), std::string(c.logout) == "1" ? "0" : c.logout);
        }
        if (c.folderRestart) {
            EXPECT_EQ(f.Read("system", "set_folder_restart"),
                      std::string(c.folderRestart) == "1" ? "0" : c.folderRestart);
        }
    }
}

TEST(CtrovaDeskAppStart, RestartWaitsUntilThePreviousProcessLetsGoThenPauses) {
    StartFixture f;
    f.Write("system", "logout", "1");
    SingleInstanceLock previous("restart-wait");
    ASSERT_EQ(previous.TryAcquire(), SingleInstanceLock::Result::Acquired);

    RecordedWaits waits;
    int polls = 0;
    std::size_t waitsWhenFree = 0;
    waits.onPoll = [&] {
        // The previous program takes 3 s (30 polls) to stop sync and end.
        if (++polls == 30) {
            previous.Release();
            waitsWhenFree = waits.waits.size();
        }
    };
    CtrovaDeskApp app(f.ini, "restart-wait");
    app.SetSleeper(waits.Sleeper());
    ASSERT_EQ(app.TakeInstance(), Start::First);
    EXPECT_EQ(waitsWhenFree, 30u);
    // 3 s of polling in 100 ms steps, then the 5 s pause once the lock is ours.
    EXPECT_EQ(waits.Total(), milliseconds(3000) + CtrovaDeskApp::kRestartPause);
    EXPECT_EQ(f.Read("system", "logout"), "0");
    EXPECT_EQ(previous.TryAcquire(), SingleInstanceLock::Result::HeldElsewhere);
}

TEST(CtrovaDeskAppStart, AWaitingStartThatSeesAnotherTakeOverIsASecondStart) {
    StartFixture f;
    f.Write("system", "logout", "1");
    SingleInstanceLock other("restart-race");
    ASSERT_EQ(other.TryAcquire(), SingleInstanceLock::Result::Acquired);
    RecordedWaits waits;
    int polls = 0;
    // The other restarted program got the lock first and cleared the key.
    waits.onPoll = [&] {
        if (++polls == 5) f.Write("system", "logout", "0");
    };
    CtrovaDeskApp app(f.ini, "restart-race");
    app.SetSleeper(waits.Sleeper());
    EXPECT_EQ(app.TakeInstance(), Start::Second);
    EXPECT_FALSE(app.HoldsLock());
    EXPECT_EQ(waits.Total(), milliseconds(500));
}

TEST(CtrovaDeskAppStart, SecondStartOpensTheSyncFolderAndTouchesNothingElse) {
    StartFixture f;
    tavlo::test::ScopedEnv home("TAVLO_HOME", f.dir.file("home").c_str());
    const std::string folder = f.dir.file("Tavlo #1 a b");
    f.Write("current", "cache_dir", folder);
    SingleInstanceLock first("second-start");
    ASSERT_EQ(first.TryAcquire(), SingleInstanceLock::Result::Acquired);

    std::vector<std::string> opened;
    CtrovaDeskApp app(f.ini, "second-start");
    app.SetFolderOpener([&](const std::string& path) {
        opened.push_back(path);
        return true;
    });
    EXPECT_EQ(app.InitInstance(), 0);
    EXPECT_EQ(opened, std::vector<std::string>{folder});
    EXPECT_FALSE(app.HoldsLock());
    // No database, no data folder: nothing was made.
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("home")));
}

TEST(CtrovaDeskAppStart, OnlyAnAbsoluteSavedFolderIsOpened) {
    for (const char* saved : {"", "relative/Tavlo"}) {
        StartFixture f;
        if (*saved) f.Write("current", "cache_dir", saved);
        bool called = false;
        EXPECT_FALSE(CtrovaDeskApp::ActivateRunningInstance(f.ini, [&](const std::string&) {
            called = true;
            return true;
        })) << saved;
        EXPECT_FALSE(called) << saved;
    }
}

// The test runs twice: here, where it restarts its own program with a
// filter for itself, and in that program, which sees the marker's name in
// the environment it inherited and writes its executable's path there.
TEST(CtrovaDeskAppRestart, StartsTheRunningExecutableAgainDetached) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    if (const char* started = std::getenv("TAVLO_TEST_RESTART_MARKER")) {
        ASSERT_TRUE(tavlo::test::WriteFile(std::string(started) + ".tmp", self));
        std::filesystem::rename(std::string(started) + ".tmp", started);
        return;
    }
    tavlo::test::TempDir dir;
    const std::string marker = dir.file("started");
    tavlo::test::ScopedEnv env("TAVLO_TEST_RESTART_MARKER", marker.c_str());
    ASSERT_TRUE(CtrovaDeskApp::RestartProgram({"--gtest_filter=CtrovaDeskAppRestart.*"}));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(tavlo::test::ReadFile(marker), self);
}

}  // namespace
