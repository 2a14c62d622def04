// The one place a state row changes its state: the transitions store the
// state's fixed integer, report whether the row was saved, and trace one
// line per change naming the path, the old and new state and why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Trace.h"
#include "store/CLocalDb.h"
#include "store/StoreNames.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "sync/FileInfoMap.h"
#include "sync/RowTransition.h"

namespace fs = std::filesystem;
using tavlo::test::TempDir;

namespace {

// Runs `body` with standard error sent to a file and returns what it wrote.
template <class Body>
std::string CapturedStderr(const TempDir& dir, Body body) {
    const std::string file = dir.file("stderr.txt");
    // Output buffered before the swap is flushed first, so it goes to the real standard error and
    // not into the file.
    std::fflush(stderr);
    // The original descriptor is duplicated so it can be put back after the body runs.
    const int saved = dup(STDERR_FILENO);
    std::FILE* out = std::fopen(file.c_str(), "w");
    dup2(fileno(out), STDERR_FILENO);
    body();
    // This second flush pushes everything the body wrote into the file before the descriptor is
    // restored.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(out);
    // The file is read only after fclose, so all of its content is on disk.
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RowTransitionTest, StatesKeepTheirStoredNumbersAndNames) {
    const struct {
        SyncState state;
        int stored;
        const char* name;
    } cases[] = {
        {SyncState::InSync, 0, "in sync"},
        {SyncState::LocalNew, 1, "local new"},
        {SyncState::RemoteNew, 2, "remote new"},
        {SyncState::Uploading, 3, "uploading"},
        {SyncState::Downloading, 4, "downloading"},
        {SyncState::UploadFailed, 5, "upload failed"},
        {SyncState::DownloadFailed, 6, "download failed"},
        {SyncState::Pending, 7, "pending"},
        {SyncState::OperationRunning, 8, "operation running"},
    };
    // For each state, the stored integer is checked, its text is the decimal of that integer, and
    // looking up that integer gives the state's name.
    for (const auto& c : cases) {
        EXPECT_EQ(toInt(c.state), c.stored) << c.name;
        EXPECT_EQ(toText(c.state), std::to_string(c.stored)) << c.name;
        EXPECT_STREQ(syncStateName(c.stored), c.name);
    }
    // Numbers outside 0 to 8 in either direction map to the same fallback name.
    EXPECT_STREQ(syncStateName(9), "unknown state");
    EXPECT_STREQ(syncStateName(-1), "unknown state");
}

TEST(RowTransitionTest, AFileRoadIsSavedAndTracedOneLinePerChange) {
    tavlo::test::ScopedEnv trace("TAVLO_TRACE", "1");
    // The transitions trace only when tracing is on; this stops the test if the variable did not
    // turn it on.
    ASSERT_TRUE(platform::TraceEnabled());
    TempDir root;
    fs::create_directories(root.path() / kHiddenDataFolder);
    FileInfoMap map(root.str());
    GetSyncRootDb(root.str()).EnsureSchema();

    FileState row;
    row.path = "/docs/a.txt";
    row.setSyncState(SyncState::LocalNew);
    ASSERT_TRUE(map.addFileInfo(row));

    bool uploading = false;
    bool inSync = false;
    // Both transitions run inside the capture, so the text holds both trace lines in order.
    const std::string text = CapturedStderr(root, [&] {
        uploading = RowTransition::uploading(map, row, "upload starts");
        inSync = RowTransition::inSyncAt(map, row, "v7", "uploaded");
    });
    EXPECT_TRUE(uploading);
    EXPECT_TRUE(inSync);
    const auto stored = map.getFileInfo("/docs/a.txt");
    ASSERT_NE(stored, nullptr);
    // State 0 is InSync, and inSyncAt stores the given version as both the server version and the
    // local version.
    EXPECT_EQ(stored->state, 0);
    EXPECT_EQ(stored->svrVer, "v7");
    EXPECT_EQ(stored->locVer, "v7");
    // Each trace line takes the form "row <path>: <old name> -> <new name> (<reason>)".
    EXPECT_NE(text.find("row /docs/a.txt: local new -> uploading (upload starts)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("row /docs/a.txt: uploading -> in sync (uploaded)\n"), std::string::npos) << text;

    // A map without a database saves nothing, and says so.
    FileInfoMap none;
    // The call returns false because nothing is saved, yet the row in memory still takes the new
    // state (5).
    EXPECT_FALSE(RowTransition::uploadRefused(none, row, "refused"));
    EXPECT_EQ(row.state, toInt(SyncState::UploadFailed));
}

}  // namespace
