// Speed limits: how a limit is stored, how it sizes the blocks, when a full
// window pauses, and the rate a limited transfer really reaches, measured on
// the far side of the connection (kept short: a few hundred KiB).
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <string>

#include "NetTestSupport.h"
#include "net/CSpeedLimitation.h"
#include "net/HttpClient.h"
#include "net/TransferInfo.h"

namespace {

using nettest::patternBytes;
using nettest::ServerTest;
using Clock = std::chrono::steady_clock;

class SpeedLimitTest : public ServerTest {
protected:
    void TearDown() override {
        CSpeedLimitation::instance().setUploadLimit(0);
        CSpeedLimitation::instance().setDownloadLimit(0);
    }
};

TEST(SpeedLimitation, StoresBytesPerSecondWithoutWrapping) {
    CSpeedLimitation& limits = CSpeedLimitation::instance();
    struct Case {
        int kb;
        int bytes;
    };
    const std::vector<Case> cases = {
        {100, 102400}, {0, 0}, {-5, 0}, {1, 1024}, {2097151, 2147482624},
        // 2,097,152 KB/s and more do not fit in bytes per second: the largest
        // value, never a wrap into "no limit" or a negative number.
        {2097152, INT_MAX}, {INT_MAX, INT_MAX},
    };
    for (const Case& c : cases) {
        limits.setUploadLimit(c.kb);
        limits.setDownloadLimit(c.kb);
        EXPECT_EQ(limits.getUploadLimit(), c.bytes) << c.kb;
        EXPECT_EQ(limits.getDownloadLimit(), c.bytes) << c.kb;
    }
    limits.setUploadLimit(0);
    limits.setDownloadLimit(0);
}

TEST(SpeedLimitation, BlockSizesAndDirections) {
    CSpeedLimitation& limits = CSpeedLimitation::instance();
    EXPECT_EQ(limits.blockSizeFor(TRANSFER_DOWNLOAD), 65536);
    limits.setDownloadLimit(32);
    EXPECT_EQ(limits.blockSizeFor(TRANSFER_DOWNLOAD), 32768);
    limits.setUploadLimit(200);
    const auto start = Clock::now();
    EXPECT_EQ(limits.blockSizeFor(TRANSFER_UPLOAD), 51200);  // two halvings
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
    // Other types have no limit.
    for (int type : {TRANSFER_NOTICE, TRANSFER_GROUP_DOWNLOAD, TRANSFER_GROUP_UPLOAD}) {
        EXPECT_EQ(limits.limitFor(type), 0) << type;
        EXPECT_EQ(limits.blockSizeFor(type), 65536) << type;
    }
    limits.setUploadLimit(0);
    limits.setDownloadLimit(0);
}

TEST(SpeedLimitation, WindowChecks) {
    CSpeedLimitation& limits = CSpeedLimitation::instance();
    EXPECT_FALSE(limits.check(nullptr, 1, 0));
    TransferInfo info;
    info.type = TRANSFER_DOWNLOAD;
    EXPECT_TRUE(limits.check(&info, 1, CSpeedLimitation::tickCount()));  // no limit: new window
    limits.setDownloadLimit(32);
    EXPECT_FALSE(limits.check(&info, 32767, CSpeedLimitation::tickCount()));
    // A window filled 200 ms ago pauses 1000 - 200 / 2 = 900 ms.
    const auto start = Clock::now();
    EXPECT_TRUE(limits.check(&info, 32768, CSpeedLimitation::tickCount() - 200));
    const auto paused = Clock::now() - start;
    EXPECT_GE(paused, std::chrono::milliseconds(890));
    EXPECT_LT(paused, std::chrono::milliseconds(1500));
    // A window that took more than a second goes on without a pause.
    const auto again = Clock::now();
    EXPECT_TRUE(limits.check(&info, 40000, CSpeedLimitation::tickCount() - 1500));
    EXPECT_LT(Clock::now() - again, std::chrono::milliseconds(200));
    info.type = TRANSFER_NOTICE;
    EXPECT_TRUE(limits.check(&info, 1 << 30, CSpeedLimitation::tickCount()));
    limits.setDownloadLimit(0);
}

// 300 KiB at 100 KB/s: blocks of 51,200 bytes, windows of 102,400 bytes, each
// full window followed by a pause of 1000 - t/2 ms (t = the few ms the window
// took). Three windows arrive about a second apart: the first to the last
// byte takes two pauses, each between 500 and 1000 ms.
TEST_F(SpeedLimitTest, UploadArrivesAtTheLimitedRate) {
    CSpeedLimitation::instance().setUploadLimit(100);
    const std::string content = patternBytes(300 * 1024);
    tavlo::test::WriteFile(dir.file("up.bin"), content);
    auto client = fileClient();
    // Progress comes at most every 2000 ms, and once at the end.
    struct Reports : nettest::RecordingCallback {
        void onProgress(TransferInfo* info) override {
            times.push_back(Clock::now());
            RecordingCallback::onProgress(info);
        }
        std::vector<Clock::time_point> times;
    } reports;
    client->setCallback(&reports);
    std::string version;
    const auto start = Clock::now();
    ASSERT_EQ(client->uploadFile(dir.file("up.bin"), "/up.bin", version, 0, content.size(), ""), 0);
    const auto sent = this->sent(1, "uploadFile");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bodyBytes, content.size());
    EXPECT_GE(sent[0].bodySeconds, 2 * 0.5);
    EXPECT_LE(sent[0].bodySeconds, 2 * 1.0 + 1.0);  // plus the time to move the bytes on a busy machine

    ASSERT_FALSE(reports.progress.empty());
    EXPECT_EQ(reports.progress.back().position, content.size());
    for (std::size_t i = 0; i + 1 < reports.progress.size(); ++i) {
        EXPECT_LT(reports.progress[i].position, content.size());
        const auto since = reports.times[i] - (i == 0 ? start : reports.times[i - 1]);
        EXPECT_GE(since, std::chrono::milliseconds(2000)) << "report " << i;
        EXPECT_GT(reports.progress[i].speed, 0);
    }
}

TEST_F(SpeedLimitTest, DownloadArrivesAtTheLimitedRate) {
    CSpeedLimitation::instance().setDownloadLimit(100);
    const std::string content = patternBytes(300 * 1024);
    server.putFile("alice", "/d.bin", content);
    auto client = fileClient();
    // The server writes into the socket buffers at once; the arrival is
    // timed where the bytes are taken, by the data callback.
    struct Timing : nettest::RecordingCallback {
        void onData(const char* data, int length, bool last) override {
            if (data && length > 0) {
                if (first == Clock::time_point{}) first = Clock::now();
                lastData = Clock::now();
            }
            RecordingCallback::onData(data, length, last);
        }
        Clock::time_point first, lastData;
    } timing;
    client->setCallback(&timing);
    ASSERT_EQ(client->downloadFile(dir.file("d.bin"), "/d.bin", server.currentVersion("alice", "/d.bin"),
                                   content.size(), 0, ""),
              0);
    const double seconds = std::chrono::duration<double>(timing.lastData - timing.first).count();
    EXPECT_GE(seconds, 2 * 0.5);
    EXPECT_LE(seconds, 2 * 1.0 + 1.0);
}

}  // namespace
