// The three queue services on their own threads with their real pauses, as
// the engine runs them: mixed work in all three queues ends with every
// queue empty, both trees in step, the idle notice reaching the
// window, and every loop ended by stop before its service goes.
#include <chrono>
#include <thread>

#include "sync/DownloadService.h"
#include "sync/OperationService.h"
#include "sync/ServiceTestFixture.h"
#include "sync/UploadService.h"

namespace {

using tavlo::test::ReadFile;
using tavlo::test::WriteFile;
namespace fs = std::filesystem;

class QueueServicesTogetherTest : public tavlo::test::ServiceTest {};

TEST_F(QueueServicesTogetherTest, MixedWorkDrainsAndTheIdleNoticeReachesTheWindow) {
    SyncArg::instance().setStateLoaded(false);
    for (int i = 0; i < 3; ++i) {
        const std::string up = "/up" + std::to_string(i) + ".txt";
        WriteFile(local(up), "up " + std::to_string(i));
        AddRow(up, 1);
        Push(uploads, TASK_UPLOAD, Item(up));
        const std::string down = "/down" + std::to_string(i) + ".txt";
        const std::string version = server.putFile("alice", down, "down " + std::to_string(i));
        AddRow(down, 2, version);
        Push(downloads, TASK_DOWNLOAD, Item(down), PathInfo::none(), version)->setSize(6);
    }
    fs::create_directories(local("/folder"));
    AddRow("/folder", 1, "", "", "", true);
    Push(operations, TASK_MAKEDIR, Item("/folder"));

    UploadService upload(&SyncArg::instance(), token);
    DownloadService download(&SyncArg::instance(), token);
    OperationService operation(&SyncArg::instance(), token);
    std::vector<std::thread> loops;
    loops.emplace_back([&] { upload.run(); });
    loops.emplace_back([&] { download.run(); });
    loops.emplace_back([&] { operation.run(); });

    auto idleNotices = [&] {
        std::lock_guard<std::mutex> lock(listener.mutex);
        int n = 0;
        for (const auto& s : listener.statuses) n += (s.type == 4 && s.noticeCode == 0) ? 1 : 0;
        return n;
    };
    for (int i = 0; i < 1000 && (!SyncArg::instance().allWorkQueuesEmpty() || idleNotices() == 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a later pass may not repeat it
    operation.stop();
    upload.stop();
    download.stop();
    operation.waitUntilStopped();
    upload.waitUntilStopped();
    download.waitUntilStopped();
    for (auto& loop : loops) loop.join();

    EXPECT_TRUE(SyncArg::instance().allWorkQueuesEmpty());
    EXPECT_TRUE(failed.empty());
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(server.readFile("alice", "/up" + n + ".txt"), "up " + n);
        EXPECT_EQ(ReadFile(local("/down" + n + ".txt")), "down " + n);
        EXPECT_EQ(StateOf("/up" + n + ".txt"), 0);
        EXPECT_EQ(StateOf("/down" + n + ".txt"), 0);
    }
    EXPECT_TRUE(server.exists("alice", "/folder"));
    EXPECT_EQ(StateOf("/folder"), 0);
    EXPECT_GE(idleNotices(), 1);
    EXPECT_LE(idleNotices(), 3);  // at most one per service's busy period, only once all queues are empty
}

}  // namespace
